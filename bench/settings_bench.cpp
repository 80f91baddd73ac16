// Time of encoding and decoding the settings file with 1,000, 50,000 and
// 300,000 channel preferences, the work of one save and of the start's read.
// Both grow in step with the count; a save of 50,000 takes well under a
// second.
//
//   build/test/bench/settings_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "app/settings.h"
#include "app/tokens.h"

namespace {

class NoVault : public app::TokenVault {
 public:
  Result<std::string> seal(std::string_view token) override { return std::string(token); }
  Result<std::optional<std::string>> open(std::string_view stored) override {
    return std::optional<std::string>(std::string(stored));
  }
};

app::Settings with_prefs(int64_t count) {
  app::Settings s;
  for (int64_t i = 0; i < count; ++i) s.prefs[std::to_string(100000000 + i * 13)] = app::Pref{i % 2 == 0, "", false};
  return s;
}

void Encode(benchmark::State& state) {
  app::Settings s = with_prefs(state.range(0));
  NoVault vault;
  for (auto _ : state) benchmark::DoNotOptimize(app::encode_settings(s, vault));
  state.SetComplexityN(state.range(0));
}

void Decode(benchmark::State& state) {
  NoVault vault;
  std::string text = *app::encode_settings(with_prefs(state.range(0)), vault);
  for (auto _ : state) benchmark::DoNotOptimize(app::decode_settings(text));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(Encode)->Arg(1000)->Arg(50000)->Arg(300000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(Decode)->Arg(1000)->Arg(50000)->Arg(300000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();
