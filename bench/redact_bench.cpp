// Redaction of a support-report-sized text (about 1 MiB) holding known
// secrets, the profile folder, authorization headers, query parameters and
// key-like words among ordinary log lines.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/redact.hpp"

namespace {

std::string synthetic_report(std::size_t min_bytes) {
  std::string report;
  report.reserve(min_bytes + 4096);
  for (unsigned i = 0; report.size() < min_bytes; ++i) {
    switch (i % 8) {
      case 0:
        report += fmt::format("[{:08}] INFO relay: destination {} connected after {} ms, bitrate 6000 kbps\n", i,
                              i % 5, i % 997);
        break;
      case 1:
        report += fmt::format("[{:08}] DEBUG settings: loaded /home/ana/.config/kivo-tools/relay-{}.json\n", i, i % 3);
        break;
      case 2:
        report += fmt::format(
            "[{:08}] DEBUG http: GET https://api.example.test/helix/streams?user_id={}&client_id=abc{}"
            "&access_token=tok{:06}x#page\n",
            i, i, i % 100, i);
        break;
      case 3:
        report += fmt::format("[{:08}] DEBUG http: Authorization: Bearer eyJhbGciOi.{:08x}.sig{}\n", i, i, i % 10);
        break;
      case 4:
        report += fmt::format("[{:08}] WARN obs: login with password obs-secret-pass failed, retry {}\n", i, i % 4);
        break;
      case 5:
        report += fmt::format("[{:08}] INFO rtmp: publishing with live_{:09}_AbCdEfGhIjKlMnOp to ingest\n", i, i);
        break;
      case 6:
        report += fmt::format("[{:08}] INFO job: {:08x}-{:04x}-4a5b-9c8d-0123456789ab finished in {:.2f} s\n", i,
                              i * 2654435761u, i % 65536, (i % 1000) / 10.0);
        break;
      default:
        report += fmt::format(
            "[{:08}] INFO ui: tab Clips opened; Größenänderung der Vorschau auf {}x{} gesetzt, "
            "ordinary words only here\n",
            i, 1280 + i % 640, 720 + i % 360);
        break;
    }
  }
  return report;
}

void BM_RedactSupportReport(benchmark::State& state) {
  core::redact::RedactSet set;
  for (const char* secret : {"obs-secret-pass", "client-secret-value-123", "refresh-abcdef", "webhook-key-zz9",
                             "chat-oauth-token-77"})
    set.add(secret);
  set.set_profile("/home/ana");
  const std::string report = synthetic_report(std::size_t{1} << 20);
  for (auto _ : state) {
    std::string redacted = core::redact::redact_text(set, report);
    benchmark::DoNotOptimize(redacted.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(report.size()));
}
BENCHMARK(BM_RedactSupportReport)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Text made only of query-like pieces: every "=" is judged, none may rescan
// the text after it.
void BM_RedactDenseQueryText(benchmark::State& state) {
  const core::redact::RedactSet none;
  std::string text = "?x=";
  while (text.size() < (std::size_t{1} << 20)) text += "a=b&c=?d==&token=t1";
  for (auto _ : state) {
    std::string redacted = core::redact::redact_text(none, text);
    benchmark::DoNotOptimize(redacted.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactDenseQueryText)->Unit(benchmark::kMillisecond);

}  // namespace
