// kivo_relay beside nginx-rtmp (push) in the same run: one 6 Mb/s 1080p
// stream fanned out to N = 1, 4 and 8 local sinks. Reported per N: CPU
// seconds of each server over the 20 s stream and their ratio, the latency
// each adds (stamped by this program's own publisher and sink, p50 and p99),
// and the video frames a sink missed. A second case holds one of two sinks
// stalled for 60 s and reports each server's peak memory.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/process.hpp"
#include "relay/config.hpp"
#include "relay/relay_support.hpp"
#include "relay/rtmp_session.hpp"
#include "support/nginx_rtmp.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSeconds = 20;
constexpr std::string_view kIngestKey = "bench-ingest-key-0123";

struct Tag {
  std::uint8_t type = 0;  // 8 audio, 9 video
  std::uint32_t timestamp = 0;
  std::string payload;
};

std::uint32_t be24(const unsigned char* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

std::vector<Tag> read_flv(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Tag> tags;
  std::size_t at = 13;
  while (at + 11 <= data.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(data.data() + at);
    const std::uint32_t size = be24(h + 1);
    const std::uint32_t ts = be24(h + 4) | (std::uint32_t{h[7]} << 24);
    if (at + 11 + size + 4 > data.size()) break;
    if (h[0] == 8 || h[0] == 9) tags.push_back({h[0], ts, data.substr(at + 11, size)});
    at += 11 + size + 4;
  }
  return tags;
}

// The 20 s source, made once per run.
const std::vector<Tag>& source() {
  static test_support::TempDir dir;
  static const std::vector<Tag> tags = [] {
    const auto file = dir / "source.flv";
    auto made = test_support::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", std::to_string(kSeconds), "-map", "0:v", "-map", "1:a", "-c:v",
         "libx264", "-preset", "ultrafast", "-b:v", "6M", "-maxrate", "6M", "-bufsize", "12M", "-g", "60", "-pix_fmt",
         "yuv420p", "-c:a", "aac", "-b:a", "160k", "-f", "flv", file.string()},
        600s);
    return made.ok ? read_flv(file) : std::vector<Tag>{};
  }();
  return tags;
}

// When each video frame left the publisher, by its timestamp.
struct Stamps {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Clock::time_point> sent;
};

// RTMP sinks on one port: every publish is accepted; video frames are
// counted per stream name and timed against the publisher's stamps. A sink
// named in `stall` stops reading once it is publishing.
class Sinks {
 public:
  Sinks(Stamps& stamps, std::string stall = {}) : stamps_(stamps), stall_(std::move(stall)) {
    port_ = test_support::free_loopback_port();
    if (auto l = relay::test::listen_tcp(port_)) listener_ = std::move(*l);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~Sinks() {
    done_ = true;
    accept_thread_.join();
    for (auto& t : peers_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t frames(const std::string& key) {
    std::lock_guard lock(mutex_);
    return frames_[key];
  }
  std::vector<double> latencies_ms() {
    std::lock_guard lock(mutex_);
    return latencies_;
  }

 private:
  void accept_loop() {
    while (!done_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      peers_.emplace_back([this, s = relay::Socket(fd)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(relay::Socket socket) {
    socket.set_timeouts(5s, 100ms);
    relay::rtmp::Handshake handshake(relay::rtmp::Handshake::Side::server);
    relay::rtmp::ServerSession session;
    bool shaken = false;
    std::string key;
    char buffer[65536];
    while (!done_) {
      if (!key.empty() && key == stall_) {
        std::this_thread::sleep_for(20ms);  // a stalled platform: nothing is read any more
        continue;
      }
      auto n = socket.receive(buffer, sizeof buffer);
      if (!n) {
        if (relay::is_timeout(n.error())) continue;
        return;
      }
      if (*n == 0) return;
      std::string_view bytes(buffer, *n);
      std::string reply;
      if (!shaken) {
        auto state = handshake.feed(bytes, reply);
        if (!state) return;
        if (!reply.empty() && socket.send_all(reply)) return;
        if (*state != relay::rtmp::Handshake::State::done) continue;
        shaken = true;
        if (socket.send_all(session.take_output())) return;
        bytes = handshake.rest();
      }
      const auto arrived = Clock::now();
      auto events = session.feed(bytes);
      if (!events) return;
      for (const auto& e : *events) {
        using K = relay::rtmp::ServerEvent::Kind;
        if (e.kind == K::connect) session.accept(e.request);
        if (e.kind == K::publish) {
          session.accept(e.request);
          key = e.stream_key;
        }
        if (e.kind == K::video) record(key, e.timestamp, arrived);
      }
      const std::string out = session.take_output();
      if (!out.empty() && socket.send_all(out)) return;
    }
  }

  void record(const std::string& key, std::uint32_t timestamp, Clock::time_point arrived) {
    std::optional<Clock::time_point> sent;
    {
      std::lock_guard lock(stamps_.mutex);
      auto it = stamps_.sent.find(timestamp);
      if (it != stamps_.sent.end()) sent = it->second;
    }
    std::lock_guard lock(mutex_);
    ++frames_[key];
    if (sent) latencies_.push_back(std::chrono::duration<double, std::milli>(arrived - *sent).count());
  }

  Stamps& stamps_;
  std::string stall_;
  std::uint16_t port_ = 0;
  relay::Socket listener_;
  std::atomic<bool> done_{false};
  std::thread accept_thread_;
  std::vector<std::thread> peers_;
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> frames_;
  std::vector<double> latencies_;
};

// Publishes the source `loops` times in real time to port/app/key; the
// number of video frames sent.
std::uint64_t publish(std::uint16_t port, const std::string& app, const std::string& key, Stamps& stamps, int loops) {
  relay::test::ScriptedPublisher publisher(port);
  if (!publisher.connected()) {
    std::fprintf(stderr, "publisher: no connection to port %u\n", static_cast<unsigned>(port));
    return 0;
  }
  if (const std::string answer = publisher.publish(app, key); answer != "accepted") {
    std::fprintf(stderr, "publisher: publish answered %s\n", answer.c_str());
    return 0;
  }
  const auto& tags = source();
  const auto start = Clock::now();
  std::uint64_t video = 0;
  for (int loop = 0; loop < loops; ++loop) {
    for (const Tag& tag : tags) {
      const std::uint32_t ts = tag.timestamp + static_cast<std::uint32_t>(loop * kSeconds * 1000);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ts));
      if (tag.type == 9) {
        // Sequence headers go out again each loop; only frames are timed.
        {
          std::lock_guard lock(stamps.mutex);
          stamps.sent[ts] = Clock::now();
        }
        if (auto sent = publisher.send_video(tag.payload, ts); !sent) {
          std::fprintf(stderr, "publisher: %s\n", sent.error().c_str());
          return video;
        }
        ++video;
      } else {
        if (auto sent = publisher.send_audio(tag.payload, ts); !sent) {
          std::fprintf(stderr, "publisher: %s\n", sent.error().c_str());
          return video;
        }
      }
    }
  }
  publisher.unpublish();
  return video;
}

// CPU seconds (user and system) and peak resident memory of a process.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double peak_rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

bool wait_accepting(std::uint16_t port) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (relay::test::connect_tcp(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

struct Figures {
  double cpu = 0, p50 = 0, p99 = 0, rss = 0;
  std::uint64_t lost = 0;
  bool ok = false;
};

// One server under test: kivo_relay (nginx false) or nginx with push.
Figures run(bool nginx, int sinks, int loops, bool stall_last) {
  Stamps stamps;
  std::vector<std::string> keys;
  for (int i = 0; i < sinks; ++i) keys.push_back("s" + std::to_string(i));
  Sinks sink(stamps, stall_last ? keys.back() : std::string());
  test_support::TempDir dir;
  std::optional<test_support::NginxRtmp> nginx_server;
  std::optional<platform::process::Child> relay_child;
  pid_t pid = -1;
  std::uint16_t port = 0;
  const std::string sink_url = "rtmp://127.0.0.1:" + std::to_string(sink.port()) + "/app";
  if (nginx) {
    test_support::NginxOptions options;
    options.app = "live";
    options.record = false;
    for (const auto& k : keys) options.push.push_back(sink_url + "/" + k);
    nginx_server.emplace(options);
    if (!nginx_server->running()) return {};
    pid = nginx_server->pid();
    port = nginx_server->port();
  } else {
    relay::Config config;
    port = test_support::free_loopback_port();
    config.listen = "127.0.0.1:" + std::to_string(port);
    config.ingest_key = std::string(kIngestKey);
    for (const auto& k : keys) config.destinations.push_back({k, sink_url, k, true, std::nullopt});
    if (!config.save(dir / "relay.json")) return {};
    platform::process::Command command;
    command.program = KIVO_RELAY_PROGRAM;
    command.args = {"--config", (dir / "relay.json").string()};
    auto child = platform::process::spawn(std::move(command));
    if (!child) return {};
    relay_child = std::move(*child);
    pid = relay_child->pid();
    if (!wait_accepting(port)) return {};
  }
  const double cpu_before = cpu_seconds(pid);
  const std::uint64_t sent = publish(port, "live", nginx ? "bench" : std::string(kIngestKey), stamps, loops);
  // Let the last frames drain to the sinks that keep up.
  const auto deadline = Clock::now() + 5s;
  const auto healthy = static_cast<std::size_t>(stall_last ? sinks - 1 : sinks);
  while (Clock::now() < deadline) {
    bool all = true;
    for (std::size_t i = 0; i < healthy; ++i) all = all && sink.frames(keys[i]) >= sent;
    if (all) break;
    std::this_thread::sleep_for(20ms);
  }
  Figures f;
  f.cpu = cpu_seconds(pid) - cpu_before;
  f.rss = peak_rss_mb(pid);
  for (std::size_t i = 0; i < healthy; ++i) {
    f.lost = std::max(f.lost, sent - std::min(sent, sink.frames(keys[i])));
    if (std::getenv("KIVO_BENCH_VERBOSE"))
      std::fprintf(stderr, "%s %s: sent %llu, received %llu\n", nginx ? "nginx" : "relay", keys[i].c_str(),
                   static_cast<unsigned long long>(sent), static_cast<unsigned long long>(sink.frames(keys[i])));
  }
  const auto latencies = sink.latencies_ms();
  f.p50 = percentile(latencies, 0.50);
  f.p99 = percentile(latencies, 0.99);
  f.ok = sent > 0;
  if (relay_child) {
    relay_child->signal(SIGINT);
    auto ended = relay_child->wait_for(10s);
    if (!ended || !*ended) relay_child->terminate();
  }
  return f;
}

void BM_RelayFanOut(benchmark::State& state) {
  const int sinks = static_cast<int>(state.range(0));
  if (source().empty()) {
    state.SkipWithError("ffmpeg could not make the 1080p source");
    return;
  }
  for (auto _ : state) {
    const Figures ours = run(false, sinks, 1, false);
    const Figures peer = run(true, sinks, 1, false);
    if (!ours.ok || !peer.ok) {
      state.SkipWithError(ours.ok ? "nginx-rtmp did not take the stream (installed?)" : "kivo_relay did not take the stream");
      return;
    }
    state.counters["relay_cpu_s"] = ours.cpu;
    state.counters["nginx_cpu_s"] = peer.cpu;
    state.counters["cpu_ratio"] = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
    state.counters["relay_p50_ms"] = ours.p50;
    state.counters["relay_p99_ms"] = ours.p99;
    state.counters["nginx_p50_ms"] = peer.p50;
    state.counters["nginx_p99_ms"] = peer.p99;
    state.counters["relay_lost"] = static_cast<double>(ours.lost);
    state.counters["nginx_lost"] = static_cast<double>(peer.lost);
  }
}
BENCHMARK(BM_RelayFanOut)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RelayStalledSink(benchmark::State& state) {
  if (source().empty()) {
    state.SkipWithError("ffmpeg could not make the 1080p source");
    return;
  }
  for (auto _ : state) {
    const Figures ours = run(false, 2, 3, true);
    const Figures peer = run(true, 2, 3, true);
    if (!ours.ok || !peer.ok) {
      state.SkipWithError("kivo_relay or nginx-rtmp did not take the stream (nginx-rtmp installed?)");
      return;
    }
    state.counters["relay_peak_rss_mb"] = ours.rss;
    state.counters["nginx_peak_rss_mb"] = peer.rss;
    state.counters["rss_ratio"] = peer.rss > 0 ? ours.rss / peer.rss : 0;
    state.counters["relay_lost_healthy"] = static_cast<double>(ours.lost);
    state.counters["nginx_lost_healthy"] = static_cast<double>(peer.lost);
  }
}
BENCHMARK(BM_RelayStalledSink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
