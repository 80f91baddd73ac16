/*
 * Reads and writes one secret through libsecret, whose synchronous calls can block for as long as
 * the keyring takes. Lookup and store each wrap their call in a lambda for run, which executes it
 * on a detached thread and waits for the answer on a one-shot channel. Nothing is cached between
 * calls, and a libsecret error comes back as a failure text starting with "keyring: ".
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <fmt/format.h>
#include <thread>

#include "platform/runtime.h"

namespace platform {
namespace {

const SecretSchema* schema() {
  // Value initialisation leaves the attribute after "application" with a null name, which ends the
  // list for libsecret. With SECRET_SCHEMA_NONE the schema name is matched too, so changing it
  // would hide secrets already stored.
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.morvikstead.vimble.TokenKey";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "application";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

class SecretKeyring : public Keyring {
 public:
  SecretKeyring(std::string identifier, std::string label, std::chrono::milliseconds timeout)
      : identifier_(std::move(identifier)), label_(std::move(label)), timeout_(timeout) {}

  Result<std::optional<std::string>> lookup() override {
    // Copied rather than reached through this: after a timeout the thread may still be running
    // when the object is gone.
    std::string id = identifier_;
    return run<std::optional<std::string>>([id](GCancellable* cancel) -> Result<std::optional<std::string>> {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "application", id.c_str(), nullptr);
      if (error) {
        std::string text = error->message;
        g_error_free(error);
        return fail(fmt::format("keyring: {}", text));
      }
      // Null without an error means no matching item: a success holding an empty optional.
      if (!secret) return std::optional<std::string>();
      std::string out = secret;
      secret_password_free(secret);
      return std::optional<std::string>(std::move(out));
    });
  }

  Result<> store(const std::string& secret) override {
    std::string id = identifier_, label = label_;
    auto r = run<bool>([id, label, secret](GCancellable* cancel) -> Result<bool> {
      GError* error = nullptr;
      gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                               cancel, &error, "application", id.c_str(), nullptr);
      if (error) {
        std::string text = error->message;
        g_error_free(error);
        return fail(fmt::format("keyring: {}", text));
      }
      if (!ok) return fail("keyring: not stored");
      return true;
    });
    if (!r) return fail(r.error());
    return {};
  }

 private:
  // Runs a blocking keyring call on a thread of its own and waits for it up
  // to the timeout; a late call is cancelled and its answer dropped.
  template <class T, class Fn>
  Result<T> run(Fn fn) {
    rt::OneShot<Result<T>> answer;
    GCancellable* cancel = g_cancellable_new();
    g_object_ref(cancel);  // one reference for the thread
    std::thread([fn, answer, cancel] {
      answer.send(fn(cancel));
      g_object_unref(cancel);
    }).detach();
    auto got = answer.recv_for(timeout_);
    // A late call still sends into the channel, which the thread's own copy keeps alive, just as
    // its reference keeps the cancellable.
    if (!got) g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (!got) return fail("keyring: no answer in time");
    return std::move(*got);
  }

  std::string identifier_, label_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<Keyring> system_keyring(std::string identifier, std::string label, std::chrono::milliseconds timeout) {
  return std::make_unique<SecretKeyring>(std::move(identifier), std::move(label), timeout);
}

}  // namespace platform
