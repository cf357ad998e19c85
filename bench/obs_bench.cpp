// Round trips to a real OBS Studio (headless, started once for these
// benchmarks): connect to Identified, one request, and a batch of 100.
#include <memory>

#include <benchmark/benchmark.h>

#include "obs/client.hpp"
#include "support/obs_server.hpp"

namespace {

test_support::ObsServer& server() {
  static auto instance = std::make_unique<test_support::ObsServer>();
  return *instance;
}

obs::ConnectOptions options() {
  obs::ConnectOptions o;
  o.url = server().url();
  o.password = server().password();
  o.event_subscriptions = 0;
  return o;
}

void BM_ObsConnectToIdentified(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError(server().error().c_str());
  for (auto _ : state) {
    auto client = obs::client::connect(options());
    if (!client) return state.SkipWithError(client.error().display().c_str());
    state.PauseTiming();
    client->reset();  // closing is not part of the figure
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ObsConnectToIdentified)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObsSingleRequest(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError(server().error().c_str());
  auto client = obs::client::connect(options());
  if (!client) return state.SkipWithError(client.error().display().c_str());
  for (auto _ : state) {
    auto answer = (*client)->request("GetVersion", std::nullopt, 5);
    if (!answer) return state.SkipWithError(answer.error().display().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ObsSingleRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ObsBatchOf100(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError(server().error().c_str());
  auto client = obs::client::connect(options());
  if (!client) return state.SkipWithError(client.error().display().c_str());
  const std::vector<obs::BatchRequest> requests(100, obs::BatchRequest{"GetVersion", std::nullopt});
  for (auto _ : state) {
    auto answers = (*client)->request_batch(requests, 0, false, std::chrono::seconds(5));
    if (!answers || answers->size() != 100) return state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(answers);
  }
}
BENCHMARK(BM_ObsBatchOf100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
