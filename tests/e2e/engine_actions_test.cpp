// What the web engine would do for a hostile page by itself, refused in the
// real program: a download, the print dialog, a sign-in window sent to a
// look-alike form elsewhere, and a page whose process dies on every load.
// Each page comes from the fake service's web origin, as the service's own
// would; through each attack the program answers, the stand-in system
// browser is never started, and nothing is written into HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A system browser of the profile's own: the desktop's default for web
// addresses, which only notes each address it is started with.
std::shared_ptr<e2e::Profile> profile_with_browser() {
  auto profile = std::make_shared<e2e::Profile>();
  fs::path apps = fs::path(profile->root()) / "data" / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "standin-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
      << "Exec=sh -c 'echo \"$1\" >> " << profile->root() << "/browser.log' standin %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(fs::path(profile->root()) / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=standin-browser.desktop\n"
      << "x-scheme-handler/https=standin-browser.desktop\n";
  return profile;
}

std::string browser_log(Program& app) { return read(fs::path(app.profile()->root()) / "browser.log"); }

std::string program_log(Program& app) {
  return read(fs::path(app.profile()->env().at("XDG_CONFIG_HOME")) / "com.morvikstead.vimble" / "vimble.log");
}

// Every file under HOME, by path.
std::vector<std::string> home_files(Program& app) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(app.profile()->env().at("HOME"), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

testsupport::Reply html(const std::string& body) {
  return testsupport::Reply::text(200, "<!doctype html><html><body>" + body + "</body></html>",
                                  "text/html; charset=utf-8");
}

testsupport::Reply redirect(const std::string& to) {
  testsupport::Reply r = testsupport::Reply::empty(302);
  r.headers.emplace_back("Location", to);
  return r;
}

std::string other_host(const fake::FakeService& svc) {
  // The same server under another name: a site that is not the service.
  return "http://localhost:" + std::to_string(svc.port());
}

// The program answers a command from its main page.
bool answers(Program& app) {
  json state = invoke(app, "viewer_state");
  return state.contains("tabs");
}

}  // namespace

TEST(EngineActions, AHostilePageGetsNothingTheEngineWouldDoByItself) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto profile = profile_with_browser();
  auto app = e2e::launch_ready({.env = e2e::fake_service_env(svc), .profile = profile});
  ASSERT_TRUE(app);
  ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
  const std::vector<std::string> home_before = home_files(*app);

  struct Case {
    const char* name;
    std::function<void()> attack;  // sets the pages up and starts the attack
    std::function<bool()> held;    // the attack was met: waited for
  };
  testsupport::Reply payload = testsupport::Reply::text(200, std::string(4096, 'x'), "application/octet-stream");
  payload.headers.emplace_back("Content-Disposition", "attachment; filename=\"payload.bin\"");
  uint32_t tabs = 0;
  auto refused = [&] {
    return app->stats().value_or(json{{"navigations_refused", 0}})["navigations_refused"].get<int>();
  };
  int refused_before = 0;
  const Case cases[] = {
      {"download",
       [&] {
         svc.script("GET", "/fixture/payload.bin", payload, -1);
         // A link with "download", and the page itself sent to an attachment.
         svc.script("GET", "/saver",
                    html("<a id='a' href='/fixture/payload.bin' download='x.bin'>x</a>"
                         "<script>document.getElementById('a').click();"
                         "setTimeout(() => { location.href = '/fixture/payload.bin'; }, 200);</script>"),
                    -1);
         ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "saver"}}).is_null());
         ++tabs;
       },
       [&] {
         return svc.requests_to("/fixture/payload.bin").size() >= 2 &&
                program_log(*app).find("a page's download was cancelled") != std::string::npos;
       }},
      {"print",
       [&] {
         // Each call would open the print dialog and stop the page's scripts.
         svc.script("GET", "/printer",
                    html("<script>window.printed = 0;"
                         "for (let i = 0; i < 5; i++) { window.print(); window.printed++; }</script>"),
                    -1);
         ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "printer"}}).is_null());
         ++tabs;
       },
       [&] {
         auto printed = app->eval("s" + std::to_string(tabs), "window.printed");
         return printed && *printed == 5;
       }},
      {"sign-in window sent elsewhere",
       [&] {
         // The service's sign-in page redirects to a look-alike form on another
         // site, and a script of the form's page sends itself elsewhere too.
         svc.script("GET", "/login", redirect(other_host(svc) + "/fixture/lookalike"), -1);
         svc.script("GET", "/fixture/lookalike",
                    html("<form>Password <input type=password></form>"
                         "<script>fetch('/fixture/click?what=lookalike', {method: 'POST'});"
                         "location.href = 'https://outside.example/';</script>"),
                    -1);
         refused_before = refused();
         ASSERT_TRUE(invoke(*app, "viewer_twitch_login").is_null());
       },
       [&] { return !svc.requests_to("/fixture/lookalike").empty() && refused() > refused_before; }},
      {"page process that dies on every load",
       [&] {
         svc.script("GET", "/crasher", redirect("file:///etc/passwd"), -1);
         ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "crasher"}}).is_null());
         ++tabs;
       },
       [&] {
         auto v = app->webview("s" + std::to_string(tabs));
         return v && (*v)["url"].get<std::string>().starts_with("data:text/html");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.attack();
    EXPECT_TRUE(Program::wait_until(c.held, 60s));
    EXPECT_TRUE(answers(*app)) << app->err();
  }

  // The look-alike form never showed: its page's script never ran.
  EXPECT_TRUE(svc.requests_to("/fixture/click").empty());
  auto login = app->webview("twlogin-ui");
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ((*login)["url"].get<std::string>().find("localhost"), std::string::npos) << login->dump();
  // The dying page was loaded again three times, then given up on, with a
  // line in the log for each end.
  EXPECT_EQ(svc.requests_to("/crasher").size(), 4u);
  const std::string log = program_log(*app);
  EXPECT_EQ(count(log, "its page process ended; loading crasher's page again"), 3u) << log;
  EXPECT_EQ(count(log, "its page process ended 4 times within a minute"), 1u) << log;

  EXPECT_EQ(browser_log(*app), "");
  EXPECT_EQ(home_files(*app), home_before);
  EXPECT_EQ(invoke(*app, "viewer_state")["tabs"].size(), tabs);
  EXPECT_EQ(app->stop(), 0) << app->err();
}
