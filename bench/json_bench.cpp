// The strict reader against plain nlohmann parsing of the same documents, in
// the same run: time per parse (the reported time is ours) and the most bytes
// allocated at once, each with its ratio ours / plain. The goal is at most 2
// for both.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "support/memory/alloc_count.hpp"
#include "support/memory/large_json.hpp"

namespace {

namespace memory = test_support::memory;
using Clock = std::chrono::steady_clock;

void BM_JsonParse(benchmark::State& state, const std::function<std::string()>& make) {
  const std::string text = make();
  double ours_s = 0;
  double plain_s = 0;
  std::size_t ours_peak = 0;
  std::size_t plain_peak = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      memory::PeakUsage usage;
      auto doc = core::json::parse(text);
      if (!doc) state.SkipWithError(doc.error().c_str());
      benchmark::DoNotOptimize(doc);
      ours_peak = std::max(ours_peak, usage.bytes());
    }
    const auto middle = Clock::now();
    {
      memory::PeakUsage usage;
      auto plain = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(plain);
      plain_peak = std::max(plain_peak, usage.bytes());
    }
    const auto end = Clock::now();
    const double ours = std::chrono::duration<double>(middle - start).count();
    ours_s += ours;
    plain_s += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(ours);
  }
  const auto iterations = static_cast<double>(state.iterations());
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["text_MiB"] = static_cast<double>(text.size()) / kMiB;
  state.counters["plain_ms"] = plain_s / iterations * 1000.0;
  state.counters["time_ratio"] = plain_s > 0 ? ours_s / plain_s : 0;
  state.counters["peak_MiB"] = static_cast<double>(ours_peak) / kMiB;
  state.counters["plain_peak_MiB"] = static_cast<double>(plain_peak) / kMiB;
  state.counters["memory_ratio"] = plain_peak > 0 ? static_cast<double>(ours_peak) / static_cast<double>(plain_peak) : 0;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

BENCHMARK_CAPTURE(BM_JsonParse, nested_1MiB, [] { return memory::nested_document(kMiB); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JsonParse, nested_16MiB, [] { return memory::nested_document(16 * kMiB); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JsonParse, number_array_4MiB, [] { return memory::number_array(4 * kMiB); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JsonParse, settings_file, [] { return memory::settings_document(); })
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_JsonParse, probe_8MiB, [] { return memory::probe_document(8 * kMiB); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
