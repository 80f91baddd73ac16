// CPU time of one live poll pass for 100, 1000 and 5000 followed channels.
//
// The answers come from the fake service once, beforehand; the measured
// passes replay them, so the pass's own work is measured without the
// network. The plain variants get the answers decoded; the "Decoding" ones
// decode each answer's text inside the pass, as the REST helper does:
//   steady:  the channel list is fresh; the live reads and the bookkeeping
//   refetch: the list is stale; channels, images, sorting, live reads
// A fifth of the channels are live. The loopback variant runs the whole
// pass against the fake over HTTP, for comparison.
//
//   build/test/bench/poll_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "fake-service/fake_service.h"
#include "live/poll.h"
#include "live/sounds.h"
#include "main/setup.h"
#include "shell/fake/fake_shell.h"
#include "support/fake_config.h"
#include "viewer/viewer.h"

namespace {

struct Setup {
  fake::FakeService svc;
  shell::FakeShell shell;
  rt::FakeClock clock;
  std::shared_ptr<app::App> app;

  explicit Setup(int channels) {
    if (!svc.start()) std::abort();
    testsupport::install_fake_config(svc);
    svc.clear_channels();
    for (int i = 0; i < channels; ++i) {
      fake::Channel c;
      c.id = std::to_string(100000 + i);
      c.login = "channel_" + c.id;
      c.name = (i % 2 ? "Kanava " : "channel ") + c.id;
      c.followed = true;
      c.live = i % 5 == 0;
      c.viewers = static_cast<uint64_t>(i);
      c.title = "A title of a stream that is about as long as most are";
      c.game = "Just Chatting";
      svc.put_channel(c);
    }
    app::AppState state;
    app::Auth auth;
    auth.access_token = fake::kAccessToken;
    auth.refresh_token = fake::kRefreshToken;
    auth.user_id = fake::kUserId;
    auth.login = fake::kUserLogin;
    state.settings.auth = auth;
    for (int i = 0; i < channels; i += 3) state.settings.prefs[std::to_string(100000 + i)].enabled = true;
    auto client = http::Client::create();
    app = std::make_shared<app::App>("/nonexistent", *client, std::move(state), clock,
                                     [](const std::string&) {});  // heard by nobody
    shell.manage(app);
    app::wire_viewer(shell, app);
  }

  void stale() { app->state.lock()->followed_at.reset(); }
};

// Records the answers of one pass as text, in order.
live::FetchFor recorder(const http::Client& client, std::vector<std::string>& answers) {
  return [&client, &answers](const std::string& token) -> twitch::Fetch {
    twitch::Fetch real = twitch::helix_fetch(client, token);
    return [real, &answers](std::string_view path, const http::Pairs& query) {
      auto answer = real(path, query);
      if (answer) answers.push_back(answer->dump());
      return answer;
    };
  };
}

// Gives the recorded answers back in order, decoded afresh.
live::FetchFor replayer(const std::vector<std::string>& answers, size_t& next) {
  return [&answers, &next](const std::string&) -> twitch::Fetch {
    return [&answers, &next](std::string_view, const http::Pairs&) -> twitch::TwitchResult<json> {
      return json::parse(answers[next++ % answers.size()]);
    };
  };
}

// Hands out answers decoded beforehand, in order.
live::FetchFor handout(std::vector<json>& decoded, size_t& next) {
  return [&decoded, &next](const std::string&) -> twitch::Fetch {
    return [&decoded, &next](std::string_view, const http::Pairs&) -> twitch::TwitchResult<json> {
      return std::move(decoded[next++ % decoded.size()]);
    };
  };
}

void run(benchmark::State& state, bool refetch, bool decode) {
  Setup s(static_cast<int>(state.range(0)));
  std::vector<std::string> refetch_answers, steady_answers;
  // The first pass fills the state (and raises no card); the recorded passes
  // then find everything as it will be in the measured ones.
  if (!live::poll_once(*s.app, s.shell)) std::abort();
  s.stale();
  if (!live::poll_once(*s.app, s.shell, recorder(*s.app->client, refetch_answers))) std::abort();
  if (!live::poll_once(*s.app, s.shell, recorder(*s.app->client, steady_answers))) std::abort();
  const auto& answers = refetch ? refetch_answers : steady_answers;
  size_t next = 0;
  std::vector<json> decoded;
  auto replay = decode ? replayer(answers, next) : handout(decoded, next);
  for (auto _ : state) {
    if (!decode) {
      state.PauseTiming();
      decoded.clear();
      for (const std::string& text : answers) decoded.push_back(json::parse(text));
      state.ResumeTiming();
    }
    if (refetch) s.stale();
    next = 0;
    if (!live::poll_once(*s.app, s.shell, replay)) state.SkipWithError("pass failed");
  }
  state.counters["requests"] = static_cast<double>(answers.size());
  state.SetComplexityN(state.range(0));
}

// The pass's own work: the answers arrive decoded.
void BM_PollPassSteady(benchmark::State& state) { run(state, false, false); }
void BM_PollPassRefetch(benchmark::State& state) { run(state, true, false); }
// The same with each answer's text decoded inside the pass, as the REST
// helper does it.
void BM_PollPassSteadyDecoding(benchmark::State& state) { run(state, false, true); }
void BM_PollPassRefetchDecoding(benchmark::State& state) { run(state, true, true); }

void BM_PollPassOverLoopback(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  if (!live::poll_once(*s.app, s.shell)) std::abort();
  for (auto _ : state) {
    if (!live::poll_once(*s.app, s.shell)) state.SkipWithError("pass failed");
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_PollPassSteady)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_PollPassRefetch)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_PollPassSteadyDecoding)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PollPassRefetchDecoding)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PollPassOverLoopback)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
