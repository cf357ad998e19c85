// The OBS agent server beside its yardsticks, in the same run:
// - `obs_request GetVersion` through kivo_obs_mcp's stdio loop against a raw
//   obs-websocket round trip on the same OBS (p50 of each, and the ratio);
// - a stdio "ping" round trip of kivo_obs_mcp against the agent-protocol
//   SDK's own stdio server (Node), p50 of each and the ratio;
// - redaction of a 10 MB tool result.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "obs-mcp/redact.hpp"
#include "obs/client.hpp"
#include "platform/process.hpp"
#include "support/agent_client.hpp"
#include "support/obs_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;

test_support::ObsServer& obs_server() {
  static auto instance = std::make_unique<test_support::ObsServer>();
  return *instance;
}

// A program speaking the agent protocol on its stdin/stdout, one line each way.
class StdioPeer {
 public:
  StdioPeer(platform::process::Command command) {
    command.in = platform::process::Stream::pipe;
    command.out = platform::process::Stream::pipe;
    auto child = platform::process::spawn(std::move(command));
    if (!child) {
      error_ = child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    const Json initialize = {{"jsonrpc", "2.0"},
                             {"id", 0},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", "2025-06-18"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}};
    if (!exchange(initialize.dump())) return;
    (void)child_->in.write_all(std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") + "\n");
  }
  ~StdioPeer() {
    if (!child_) return;
    child_->in.close();
    if (auto ended = child_->wait_for(std::chrono::seconds(5)); !ended || !*ended) child_->terminate();
  }
  const std::string& error() const { return error_; }

  // Sends one line and reads the next reply line (10 s at most).
  std::optional<std::string> exchange(const std::string& line) {
    if (child_->in.write_all(line + "\n")) {
      error_ = "the peer closed its input";
      return std::nullopt;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      std::array<char, 65536> buffer{};
      auto got = left.count() > 0 ? child_->out.read_for(buffer, left)
                                  : std::expected<std::size_t, std::error_code>(std::unexpected(std::make_error_code(std::errc::timed_out)));
      if (!got || *got == 0) {
        error_ = "no reply from the peer";
        return std::nullopt;
      }
      pending_.append(buffer.data(), *got);
    }
  }

 private:
  std::optional<platform::process::Child> child_;
  std::string pending_;
  std::string error_;
};

double p50_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

template <class F>
double time_us(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

platform::process::Command agent_command(const std::filesystem::path& data) {
  platform::process::Command command;
  command.program = test_support::built_program("kivo_obs_mcp");
  command.env = {{"KIVO_TOOLS_DATA_DIR", data.string()}, {"KIVO_OBS_URL", std::nullopt}, {"KIVO_OBS_PASSWORD", std::nullopt}};
  return command;
}

void BM_AgentGetVersionBesideRawObs(benchmark::State& state) {
  auto& obs = obs_server();
  if (!obs.running()) return state.SkipWithError(obs.error().c_str());
  test_support::DataFolder data;
  data.write("obs.json", Json{{"url", obs.url()}, {"password", obs.password()}}.dump());
  StdioPeer agent(agent_command(data.path()));
  if (!agent.error().empty()) return state.SkipWithError(agent.error().c_str());
  obs::ConnectOptions options;
  options.url = obs.url();
  options.password = obs.password();
  auto raw = obs::client::connect(options);
  if (!raw) return state.SkipWithError(raw.error().display().c_str());
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"obs_request","arguments":{"requestType":"GetVersion"}}})";
  if (!agent.exchange(call)) return state.SkipWithError(agent.error().c_str());  // connects
  for (auto _ : state) {
    std::vector<double> ours, direct;
    for (int i = 0; i < kRounds; ++i) {
      direct.push_back(time_us([&] { benchmark::DoNotOptimize((*raw)->request("GetVersion", std::nullopt, 5)); }));
      ours.push_back(time_us([&] { benchmark::DoNotOptimize(agent.exchange(call)); }));
    }
    const double a = p50_us(ours), r = p50_us(direct);
    state.counters["agent_p50_us"] = a;
    state.counters["raw_p50_us"] = r;
    state.counters["ratio"] = a / r;
    fmt::print("obs_request GetVersion p50 {:.0f} us, raw obs-websocket p50 {:.0f} us: {:.2f}x (goal at most 1.5x)\n", a,
               r, a / r);
  }
}
BENCHMARK(BM_AgentGetVersionBesideRawObs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdioPingBesideTheSdkServer(benchmark::State& state) {
  test_support::DataFolder data;
  StdioPeer ours(agent_command(data.path()));
  platform::process::Command sdk_command;
  sdk_command.program = "node";
  sdk_command.args = {(test_support::agent_sdk_dir() / "sdk_stdio_server.mjs").string()};
  StdioPeer sdk(std::move(sdk_command));
  if (!ours.error().empty()) return state.SkipWithError(ours.error().c_str());
  if (!sdk.error().empty()) return state.SkipWithError(("SDK server: " + sdk.error()).c_str());
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int i = 0; i < kRounds * 3; ++i) {
      a.push_back(time_us([&] { benchmark::DoNotOptimize(ours.exchange(ping)); }));
      b.push_back(time_us([&] { benchmark::DoNotOptimize(sdk.exchange(ping)); }));
    }
    const double o = p50_us(a), s = p50_us(b);
    state.counters["ours_p50_us"] = o;
    state.counters["sdk_p50_us"] = s;
    state.counters["ratio"] = o / s;
    fmt::print("stdio ping p50 {:.1f} us, SDK McpServer p50 {:.1f} us: {:.2f}x (goal at most 1x)\n", o, s, o / s);
  }
}
BENCHMARK(BM_StdioPingBesideTheSdkServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inputs and settings as OBS lists them, with stream keys, tokens in URLs and
// plenty of ordinary text, about 10 MB in all.
Json ten_megabyte_result() {
  Json inputs = Json::array();
  std::size_t bytes = 0;
  for (int i = 0; bytes < 10'000'000; ++i) {
    Json input = {{"inputName", fmt::format("Camera {}", i)},
                  {"inputKind", "ffmpeg_source"},
                  {"inputSettings",
                   {{"input", fmt::format("rtmp://ingest.example.test/live/live_{:09}_AbCdEfGhIjKlMnOp", i)},
                    {"stream_key", fmt::format("sk-{:016x}", i * 7919u)},
                    {"url", fmt::format("https://user:pw{}@cdn.example.test/p/{}?token=t{:08}&q=ok#frag", i, i, i)},
                    {"text", std::string(200, 'a' + i % 26)},
                    {"volume", i % 100},
                    {"filters", {{"one", true}, {"two", "plain words here"}}}}}};
    bytes += input.dump().size();
    inputs.push_back(std::move(input));
  }
  return {{"inputs", std::move(inputs)}};
}

void BM_RedactTenMegabyteResult(benchmark::State& state) {
  const Json original = ten_megabyte_result();
  const std::size_t size = original.dump().size();
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = original;
    state.ResumeTiming();
    obs_mcp::redact::redact_value(copy);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RedactTenMegabyteResult)->Unit(benchmark::kMillisecond);

}  // namespace
