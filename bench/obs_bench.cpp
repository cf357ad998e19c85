// Round trips to a real OBS Studio (headless, started once for these
// benchmarks): connect to Identified, one request, a batch of 100, and the
// client CPU time per request beside obs-websocket-js (Node) on the same OBS,
// sequential and 100 at once, printed as a ratio.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <expected>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>

#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "obs/client.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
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

// [SECTION] beside obs-websocket-js

// User plus system CPU time of a whole process (every thread), from
// /proc/<pid>/stat, so ours and Node's are measured the same way.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

constexpr int kSequential = 4000;  // requests one after the other
constexpr int kRounds = 80;        // rounds of kWidth requests in flight at once
constexpr int kWidth = 100;

// obs-websocket-js in a Node child, driven line by line (see
// obs_websocket_js_driver.cjs).
class JsClient {
 public:
  static std::expected<std::unique_ptr<JsClient>, std::string> start() {
    if (!platform::process::find_program("node") || !platform::process::find_program("npm")) {
      return std::unexpected("node and npm are not installed; no obs-websocket-js figures");
    }
    const std::filesystem::path dir = KIVO_BENCH_NODE_DIR;
    if (!std::filesystem::exists(dir / "node_modules" / "obs-websocket-js" / "package.json")) {
      std::filesystem::create_directories(dir);
      platform::process::Command install;
      install.program = "npm";
      install.args = {"install", "--no-audit", "--no-fund", "--prefix", dir.string(), "obs-websocket-js@5.0.8"};
      install.err = platform::process::Stream::inherit;
      auto child = platform::process::spawn(std::move(install));
      if (!child) return std::unexpected("cannot run npm: " + child.error().message());
      auto ended = child->wait_for(std::chrono::minutes(5));
      if (!ended || !*ended || !(*ended)->success()) return std::unexpected("npm could not install obs-websocket-js");
    }
    std::filesystem::copy_file(KIVO_BENCH_JS_DRIVER, dir / "driver.cjs", std::filesystem::copy_options::overwrite_existing);
    platform::process::Command node;
    node.program = "node";
    node.args = {(dir / "driver.cjs").string()};
    node.in = platform::process::Stream::pipe;
    node.out = platform::process::Stream::pipe;
    node.err = platform::process::Stream::inherit;
    auto child = platform::process::spawn(std::move(node));
    if (!child) return std::unexpected("cannot run node: " + child.error().message());
    return std::unique_ptr<JsClient>(new JsClient(std::move(*child)));
  }

  ~JsClient() {
    (void)command("quit", std::chrono::seconds(5));
    (void)child_.wait_for(std::chrono::seconds(5));
  }

  pid_t pid() const { return child_.pid(); }

  // Sends one command and waits for its answer line.
  std::expected<void, std::string> command(const std::string& line, std::chrono::seconds limit) {
    const std::string text = line + "\n";
    if (child_.in.write_all(std::span<const char>(text.data(), text.size()))) return std::unexpected("node went away");
    if (line == "quit") return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        const std::string answer = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (answer == "ready" || answer == "done") return {};
        return std::unexpected("obs-websocket-js: " + answer);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected("obs-websocket-js did not answer \"" + line.substr(0, 8) + "\" in time");
      pollfd p{child_.out.fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      auto got = child_.out.read(chunk);
      if (!got || *got == 0) return std::unexpected("node ended");
      buffer_.append(chunk, *got);
    }
  }

 private:
  explicit JsClient(platform::process::Child child) : child_(std::move(child)) {}
  platform::process::Child child_;
  std::string buffer_;
};

// Microseconds of client CPU per request for one phase run by `work`.
template <class Work>
std::expected<double, std::string> cpu_per_request(pid_t pid, int requests, Work work) {
  const auto before = cpu_seconds(pid);
  if (auto done = work(); !done) return std::unexpected(done.error());
  const auto after = cpu_seconds(pid);
  if (!before || !after) return std::unexpected("cannot read /proc/<pid>/stat");
  return (*after - *before) * 1e6 / requests;
}

std::expected<void, std::string> ours_sequential(const obs::Client& client, int n, const std::string& type) {
  for (int i = 0; i < n; ++i) {
    auto answer = client.request(type, std::nullopt, 5);
    if (!answer) return std::unexpected(answer.error().display());
  }
  return {};
}

std::expected<void, std::string> ours_concurrent(const obs::Client& client, int rounds, int width,
                                                 const std::string& type) {
  std::atomic<int> failures{0};
  for (int r = 0; r < rounds; ++r) {
    std::latch all(width);
    for (int i = 0; i < width; ++i) {
      client.request_async(type, std::nullopt, std::chrono::seconds(5), [&](obs::Result<obs::Json> answer) {
        if (!answer) ++failures;
        all.count_down();
      });
    }
    all.wait();
  }
  if (failures.load() > 0) return std::unexpected(fmt::format("{} requests failed", failures.load()));
  return {};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ObsClientCpuBesideObsWebSocketJs(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError(server().error().c_str());
  auto js = JsClient::start();
  if (!js) {
    std::fprintf(stderr, "skipped: %s\n", js.error().c_str());
    return state.SkipWithError(js.error().c_str());
  }
  auto client = obs::client::connect(options());
  if (!client) return state.SkipWithError(client.error().display().c_str());
  const nlohmann::json login = {{"url", server().url()}, {"password", server().password()}};
  if (auto ready = (*js)->command("connect " + login.dump(), std::chrono::seconds(30)); !ready) {
    return state.SkipWithError(ready.error().c_str());
  }
  const obs::Client& ours = **client;
  const pid_t self = ::getpid();
  const pid_t node = (*js)->pid();
  // Warm both up (Node compiles its hot paths first).
  for (const char* warm : {"seq 500 GetVersion", "conc 5 100 GetVersion"}) {
    if (auto done = (*js)->command(warm, std::chrono::seconds(60)); !done) return state.SkipWithError(done.error().c_str());
  }
  if (auto warm = ours_sequential(ours, 500, "GetVersion"); !warm) return state.SkipWithError(warm.error().c_str());

  // GetVersion answers with 3 KB of JSON; GetStudioModeEnabled with a few
  // bytes, which leaves mostly the transport's own cost.
  struct Row {
    std::string label, type;
    bool concurrent;
    std::vector<double> ours, js;
  };
  std::vector<Row> rows = {{"GetVersion, sequential", "GetVersion", false, {}, {}},
                           {"GetVersion, 100 at once", "GetVersion", true, {}, {}},
                           {"GetStudioModeEnabled, sequential", "GetStudioModeEnabled", false, {}, {}},
                           {"GetStudioModeEnabled, 100 at once", "GetStudioModeEnabled", true, {}, {}}};
  for (auto _ : state) {
    // Three alternating runs of each row; the medians are reported.
    for (int run = 0; run < 3; ++run) {
      for (Row& row : rows) {
        const int requests = row.concurrent ? kRounds * kWidth : kSequential;
        auto a = cpu_per_request(self, requests, [&] {
          return row.concurrent ? ours_concurrent(ours, kRounds, kWidth, row.type) : ours_sequential(ours, kSequential, row.type);
        });
        auto b = cpu_per_request(node, requests, [&] {
          const std::string line = row.concurrent ? fmt::format("conc {} {} {}", kRounds, kWidth, row.type)
                                                  : fmt::format("seq {} {}", kSequential, row.type);
          return (*js)->command(line, std::chrono::seconds(120));
        });
        if (!a) return state.SkipWithError(a.error().c_str());
        if (!b) return state.SkipWithError(b.error().c_str());
        row.ours.push_back(*a);
        row.js.push_back(*b);
      }
    }
  }
  std::printf("client CPU per request (us): kivo vs obs-websocket-js 5.0.8 (JSON), same OBS, %d sequential / %d x %d\n",
              kSequential, kRounds, kWidth);
  const char* keys[] = {"version_seq", "version_100", "small_seq", "small_100"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double ours_us = median(rows[i].ours), js_us = median(rows[i].js);
    std::printf("  %-34s %8.1f  vs %8.1f   ratio %.2f\n", rows[i].label.c_str(), ours_us, js_us, ours_us / js_us);
    state.counters[std::string(keys[i]) + "_ratio"] = ours_us / js_us;
    state.counters[std::string(keys[i]) + "_ours_us"] = ours_us;
    state.counters[std::string(keys[i]) + "_js_us"] = js_us;
  }
}
BENCHMARK(BM_ObsClientCpuBesideObsWebSocketJs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
