// The "fewest viewers" listing of Discover over 4100 live streams: 40 pages
// of 100, gathered and sorted by viewers.
//   OverLoopback: the whole walk against the fake service over HTTP (the
//                 process's CPU time, the fake's share included);
//   Replayed:     the walk's own work (decoding, cards, the sort) on the
//                 recorded answers, without the network.
// "requests" is the number of stream pages asked for per walk.
//
//   build/test/bench/discover_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "discover/discover.h"
#include "fake-service/fake_service.h"
#include "support/fake_config.h"

namespace {

constexpr int kStreams = 4100;

struct Setup {
  fake::FakeService svc;
  std::shared_ptr<app::App> app;

  Setup() {
    if (!svc.start()) std::abort();
    testsupport::install_fake_config(svc);
    svc.clear_channels();
    for (int i = 0; i < kStreams; ++i) {
      fake::Channel c;
      c.id = std::to_string(300000 + i);
      c.login = "stream_" + c.id;
      c.name = "Stream " + c.id;
      c.live = true;
      c.viewers = static_cast<uint64_t>((i * 7919) % 5000);
      c.title = "A title of a stream that is about as long as most are";
      c.game = "Chess";
      svc.put_channel(c);
    }
    app::AppState state;
    app::Auth auth;
    auth.access_token = fake::kAccessToken;
    auth.refresh_token = fake::kRefreshToken;
    auth.user_id = fake::kUserId;
    auth.login = fake::kUserLogin;
    state.settings.auth = auth;
    app = std::make_shared<app::App>("/nonexistent", *http::Client::create(), std::move(state));
  }
};

const discover::StreamQuery kFewest{std::string("743"), std::nullopt, true, std::nullopt};

void BM_FewestWalkOverLoopback(benchmark::State& state) {
  Setup s;
  size_t walks = 0;
  s.svc.clear_requests();
  for (auto _ : state) {
    auto out = discover::streams(*s.app, kFewest);
    if (!out) state.SkipWithError(out.error().c_str());
    ++walks;
  }
  state.counters["requests"] = static_cast<double>(s.svc.requests_to("/helix/streams").size()) / walks;
}

void BM_FewestWalkReplayed(benchmark::State& state) {
  Setup s;
  std::vector<std::string> answers;
  twitch::ServiceFor recorder = [&](const twitch::Credentials& creds) -> std::unique_ptr<twitch::Service> {
    twitch::Fetch real = twitch::helix_fetch(*s.app->client, creds.access_token);
    return std::make_unique<twitch::HelixService>([real, &answers](std::string_view path, const http::Pairs& query) {
      auto answer = real(path, query);
      if (answer) answers.push_back(answer->dump());
      return answer;
    });
  };
  if (!discover::streams(*s.app, kFewest, recorder)) std::abort();
  size_t next = 0;
  twitch::ServiceFor replay = [&](const twitch::Credentials&) -> std::unique_ptr<twitch::Service> {
    return std::make_unique<twitch::HelixService>(
        [&](std::string_view, const http::Pairs&) -> twitch::TwitchResult<json> {
          return json::parse(answers[next++ % answers.size()]);
        });
  };
  for (auto _ : state) {
    next = 0;
    auto out = discover::streams(*s.app, kFewest, replay);
    if (!out) state.SkipWithError(out.error().c_str());
  }
  state.counters["requests"] = static_cast<double>(answers.size());
}

BENCHMARK(BM_FewestWalkOverLoopback)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FewestWalkReplayed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
