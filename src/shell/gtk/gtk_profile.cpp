// The shared browser profile: the web context, its data folders and
// cookies, the browser options, and the GL renderer question.
#include "shell/gtk/gtk_shell_impl.h"

#include <fmt/format.h>

#include "log/log.h"
#include "shell/gtk/gl_probe.h"

namespace shell {

using Impl = GtkShell::Impl;

namespace {

std::vector<std::string> languages_for(const std::string& language) {
  if (language == "en") return {"en-US", "en"};
  if (language == "fi") return {"fi-FI", "fi", "en"};
  return {language};
}

std::string data_dir(const char* base, const std::string& id) { return std::string(base) + "/" + id + "/webview"; }

// At most one log line about cancelled downloads in this span: a page can
// start thousands.
constexpr gint64 kDownloadLogGapUs = 60 * G_USEC_PER_SEC;

// No page saves a file: the program shows the service's pages and its own,
// and none has anything to download. A download is cancelled before it has
// a place on disk.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  static gint64 last_logged = 0;
  static int unlogged = 0;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = raw ? std::string(raw).substr(0, 200) : "";
  webkit_download_cancel(download);
  gint64 now = g_get_monotonic_time();
  if (last_logged != 0 && now - last_logged < kDownloadLogGapUs) {
    ++unlogged;
    return;
  }
  std::string more = unlogged ? fmt::format(" ({} more since the last line)", unlogged) : "";
  vlog::warn(fmt::format("a page's download was cancelled: {}{}", uri, more));
  last_logged = now;
  unlogged = 0;
}

// Under memory pressure the pages' memory caches are dropped at most this
// often: the kernel reports pressure every two seconds while it lasts, and
// a cache refilled in between is all there is to drop again.
constexpr gint64 kMemoryReleaseGapUs = 30 * G_USEC_PER_SEC;

void release_memory(Impl& impl) {
  gint64 now = g_get_monotonic_time();
  if (impl.memory_released_at != 0 && now - impl.memory_released_at < kMemoryReleaseGapUs) return;
  impl.memory_released_at = now;
  vlog::info("memory is short: the pages' memory caches are dropped");
  webkit_website_data_manager_clear(impl.data_manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

// The engine's own memory monitor reads the system's memory figures every
// few seconds, a byte per system call, and has every page process measure
// itself every half minute (some tenths of a second of work each time): an
// idle program would wake for it all day. Where the kernel can report
// pressure by itself, the program listens for that instead and turns the
// engine's polling off; the variable must be set before the first web
// context exists. A user who set the variable keeps their value.
void watch_memory(Impl& impl) {
  auto watch = platform::MemoryPressureWatch::start([&impl] { impl.post([&impl] { release_memory(impl); }); });
  if (!watch) {
    vlog::info("no memory pressure reports from the kernel (" + watch.error() + "); the engine watches memory");
    return;
  }
  impl.memory_watch = std::move(*watch);
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

}  // namespace

void make_web_context(Impl& impl) {
  watch_memory(impl);
  const std::string& id = impl.app_id;
  std::string data = data_dir(g_get_user_data_dir(), id);
  std::string cache = data_dir(g_get_user_cache_dir(), id);
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  impl.data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl.data_manager);
  std::string cookie_file = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_signal_connect(cookies, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (auto handler = impl->cookies_changed_handler) handler();
                   }),
                   &impl);

  impl.context = webkit_web_context_new_with_website_data_manager(impl.data_manager);
  // The page processes run in the bubblewrap sandbox: they show the
  // service's pages, which carry third-party code.
  webkit_web_context_set_sandbox_enabled(impl.context, TRUE);
  // No favicon database: the program shows no site icons, and the engine's
  // default place for one is a folder of its own outside the program's.
  webkit_web_context_register_uri_scheme(impl.context, kOwnScheme, serve_own_scheme, &impl, nullptr);
  g_signal_connect(impl.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Secure: the pages get a secure context and their local storage. Display
  // isolated: no page of another scheme may show or load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kOwnScheme);
}

// --- the shared browser profile ------------------------------------------------------

namespace {

struct CookieQuery {
  std::function<void(Result<std::vector<Cookie>>)> done;
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieQuery> query(static_cast<CookieQuery*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (query->done) query->done(fail(message));
    return;
  }
  std::vector<Cookie> out;
  for (GList* item = list; item; item = item->next) {
    auto* c = static_cast<SoupCookie*>(item->data);
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    out.push_back(Cookie{text(soup_cookie_get_name(c)), text(soup_cookie_get_value(c)), text(soup_cookie_get_domain(c)),
                         text(soup_cookie_get_path(c))});
    soup_cookie_free(c);
  }
  g_list_free(list);
  if (query->done) query->done(std::move(out));
}

struct Cleared {
  std::function<void()> done;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Cleared> cleared(static_cast<Cleared*>(data));
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
  if (cleared->done) cleared->done();
}

}  // namespace

void GtkShell::cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  auto run = [this, url, done = std::move(done)]() mutable {
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(impl_->data_manager);
    webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, on_cookies, new CookieQuery{std::move(done)});
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

void GtkShell::delete_all_cookies(std::function<void()> done) {
  auto run = [this, done = std::move(done)]() mutable {
    webkit_website_data_manager_clear(impl_->data_manager, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, on_cleared,
                                      new Cleared{std::move(done)});
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

void GtkShell::set_browser_options(const std::string& language, bool hardware_acceleration) {
  auto run = [this, language, hardware_acceleration] {
    impl_->hardware_acceleration = hardware_acceleration;
    impl_->language = language;
    // Languages belong to the shared context: they reach every page's next
    // request.
    std::vector<std::string> languages = languages_for(language);
    std::vector<const char*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(impl_->context, list.data());
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

std::optional<std::string> GtkShell::software_renderer() {
  using R = std::optional<std::string>;
  return ask<R>(*impl_, std::nullopt, []() -> R {
    static const R renderer = gl_renderer();
    if (renderer && is_software_renderer(*renderer)) return renderer;
    return std::nullopt;
  });
}

}  // namespace shell
