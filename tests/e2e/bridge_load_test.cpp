// The page bridge under a long day's load, in the real program: thousands of
// answers to the main page's calls and thousands of events sent to it, some
// of them large, and the program still alive and answering afterwards. A
// reply made in the wrong script engine used to bring the program down
// after a few hundred kilobytes of answers.
#include <gtest/gtest.h>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

// Long loops run inside the page; the test waits for their end marker.
constexpr auto kLoopLimit = 600s;

// Waits until the script is true in the main page; gives up at once when
// the program has ended.
Result<> page_until(Program& app, const std::string& script) {
  bool ended = false;
  bool seen = Program::wait_until(
      [&] {
        ended = app.wait_exit(0ms).has_value();
        if (ended) return true;
        auto r = app.eval("main-ui", script);
        return r && *r == true;
      },
      kLoopLimit);
  if (ended) return fail("the program ended: " + app.err());
  if (!seen) return fail("never true: " + script);
  return {};
}

std::unique_ptr<Program> launch(const fake::FakeService& svc) {
  return e2e::launch_ready({.args = {"--hidden"}, .env = e2e::fake_service_env(svc)});
}

// `count` followed channels with long titles and descriptions, so the
// state the page asks for is large.
void follow_many(fake::FakeService& svc, int count) {
  svc.clear_channels();
  for (int i = 0; i < count; i++) {
    fake::Channel c;
    c.id = std::to_string(10000 + i);
    c.login = "kanava" + std::to_string(i);
    c.name = "Kanava" + std::to_string(i);
    c.followed = true;
    c.live = i % 3 == 0;
    c.title = "Pitkä lähetys numero " + std::to_string(i) + " – tervetuloa katsomaan";
    c.game = "Chess";
    c.viewers = uint64_t(i);
    c.description = "Kanavan kuvaus " + std::to_string(i);
    svc.put_channel(c);
  }
}

// Signs in and waits until the state lists every followed channel.
bool signed_in_with(Program& app, fake::FakeService& svc, size_t channels) {
  if (!invoke(app, "start_login").is_null()) return false;
  if (!svc.approve()) return false;
  return Program::wait_until(
      [&] {
        json s = invoke(app, "get_state");
        return s["loaded"] == true && s["channels"].size() == channels;
      },
      120s);
}

// Calls get_state `calls` times in a row from the main page; the smallest
// answer's length, or the failure.
Result<size_t> call_get_state(Program& app, int calls) {
  std::string n = std::to_string(calls);
  auto started = app.eval("main-ui",
                          "window.__load = {done: 0, least: Infinity, failed: null};"
                          "(async () => {"
                          "  try {"
                          "    for (let i = 0; i < " +
                              n +
                              "; i++) {"
                              "      const s = await vimble.invoke('get_state');"
                              "      __load.least = Math.min(__load.least, JSON.stringify(s).length);"
                              "      __load.done++;"
                              "    }"
                              "  } catch (e) { __load.failed = String(e); }"
                              "})();"
                              "true");
  if (!started) return fail(started.error());
  auto ended = page_until(app, "__load.done === " + n + " || __load.failed !== null");
  if (!ended) return fail(ended.error());
  auto load = app.eval("main-ui", "__load");
  if (!load) return fail(load.error());
  if (!(*load)["failed"].is_null()) return fail((*load)["failed"].get<std::string>());
  return (*load)["least"].get<size_t>();
}

// The program answers a fresh call and has not ended.
void still_answers(Program& app) {
  json s = invoke(app, "get_state");
  EXPECT_TRUE(s.contains("channels")) << s.dump().substr(0, 200);
  EXPECT_FALSE(app.wait_exit(0ms).has_value()) << app.err();
}

}  // namespace

TEST(BridgeLoad, ThousandsOfMidSizedAnswersLeaveTheProgramAnswering) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  follow_many(svc, 18);
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(signed_in_with(*app, svc, 18));

  auto least = call_get_state(*app, 5000);
  ASSERT_TRUE(least) << least.error() << "\n" << app->err();
  EXPECT_GE(*least, 4000u);  // every answer was about 5 KB
  still_answers(*app);
}

TEST(BridgeLoad, TheStateOfAUserFollowingThousandsOfChannelsAnsweredManyTimes) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  follow_many(svc, 2500);
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(signed_in_with(*app, svc, 2500));

  auto least = call_get_state(*app, 200);
  ASSERT_TRUE(least) << least.error() << "\n" << app->err();
  EXPECT_GE(*least, 500000u);
  still_answers(*app);
}

TEST(BridgeLoad, ThousandsOfEventsWithPayloadsAllReachThePage) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->eval("main-ui",
                        "window.__events = {count: 0, sum: 0, bytes: 0};"
                        "vimble.listen('bridge-load', (e) => {"
                        "  __events.count++; __events.sum += e.payload.n; __events.bytes += e.payload.text.length;"
                        "});"
                        "true"));
  constexpr int kEvents = 5000;
  const std::string text(2000, 'x');
  int64_t sum = 0;
  for (int i = 0; i < kEvents; i++) {
    ASSERT_TRUE(app->emit("bridge-load", {{"n", i}, {"text", text}})) << i << "\n" << app->err();
    sum += i;
  }
  auto all = page_until(*app, "__events.count === " + std::to_string(kEvents));
  ASSERT_TRUE(all) << all.error() << "\n" << app->err();
  auto seen = app->eval("main-ui", "__events");
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["sum"], sum);
  EXPECT_EQ((*seen)["bytes"], int64_t(kEvents) * int64_t(text.size()));
  still_answers(*app);
}
