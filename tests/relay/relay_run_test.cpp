// The relay against real peers: ffmpeg publishes to it, nginx with its RTMP
// module receives the copies and records them, ffprobe reads them back.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "relay/relay_support.hpp"
#include "relay/handle.hpp"
#include "relay/publisher.hpp"
#include "relay/start.hpp"
#include "relay/transport.hpp"
#include "support/eventually.hpp"
#include "support/file_mode.hpp"
#include "support/nginx_rtmp.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace relay {
namespace {

using namespace std::chrono_literals;
using test_support::NginxOptions;
using test_support::NginxRtmp;
using test_support::TempDir;

// ffmpeg's arguments for a `seconds`-long live stream (H.264 and AAC) sent
// to `url` and, through the tee muxer, to the reference file `reference`.
std::vector<std::string> live_stream(const std::string& url, const std::filesystem::path& reference, int seconds) {
  return {"-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-map", "0:v", "-map", "1:a",
          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "30", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "96k", "-flags", "+global_header", "-f", "tee",
          "[f=flv:onfail=abort]" + url + "|[f=flv]" + reference.string()};
}

// "<width>x<height>" of a file's first video stream.
std::string video_size(const std::filesystem::path& file) {
  platform::process::Command command;
  command.program = "ffprobe";
  command.args = {"-hide_banner", "-loglevel", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height", "-of", "csv=p=0:s=x", file.string()};
  command.out = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(command));
  if (!child) return "ffprobe could not start";
  auto text = platform::process::read_all(child->out).value_or("");
  (void)child->wait_for(30s);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct Packet {
  long pts = 0;
  std::string size_and_flags;
};

std::vector<Packet> parse_packets(const std::vector<std::string>& lines) {
  std::vector<Packet> packets;
  for (std::string line : lines) {
    while (!line.empty() && line.back() == ',') line.pop_back();  // empty side-data column
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    packets.push_back({std::stol(line.substr(0, comma)), line.substr(comma + 1)});
  }
  return packets;
}

// The copy must be the reference packet for packet (sizes, key flags and
// the spacing of timestamps; the recorder starts each track at 0, to the
// millisecond). A copy may begin at the first video key frame, so only
// audio from before it may be missing at the start.
void expect_same_track(const std::vector<std::string>& copy_lines, const std::vector<std::string>& reference_lines,
                       long first_key_frame, const std::string& what) {
  const auto copy = parse_packets(copy_lines);
  const auto reference = parse_packets(reference_lines);
  ASSERT_FALSE(copy.empty()) << what << ": nothing recorded";
  ASSERT_LE(copy.size(), reference.size()) << what;
  const std::size_t skipped = reference.size() - copy.size();
  if (skipped > 0) {
    EXPECT_LT(reference[skipped - 1].pts, first_key_frame) << what << ": lost " << skipped << " packets";
  }
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const Packet& r = reference[skipped + i];
    ASSERT_EQ(copy[i].size_and_flags, r.size_and_flags) << what << ": packet " << i;
    ASSERT_NEAR(copy[i].pts - copy[0].pts, r.pts - reference[skipped].pts, 1) << what << ": packet " << i;
  }
}

// Waits until the recording of `key` holds every video packet of the
// reference and every audio packet from the first video key frame on.
struct Copy {
  std::vector<std::string> video, audio, reference_video, reference_audio;
};
Copy wait_for_copy(const NginxRtmp& sink, const std::string& key, const std::filesystem::path& reference) {
  Copy copy;
  copy.reference_video = test_support::probe_packets(reference, "v:0");
  copy.reference_audio = test_support::probe_packets(reference, "a:0");
  const auto video = parse_packets(copy.reference_video);
  std::size_t audio_needed = 0;
  for (const Packet& p : parse_packets(copy.reference_audio))
    audio_needed += !video.empty() && p.pts >= video.front().pts ? 1 : 0;
  test_support::eventually(
      [&] {
        copy.video = test_support::probe_packets(sink.recording(key), "v:0");
        copy.audio = test_support::probe_packets(sink.recording(key), "a:0");
        return copy.video.size() >= video.size() && copy.audio.size() >= audio_needed;
      },
      30s);
  return copy;
}

void expect_same_packets(const Copy& copy, const std::string& what) {
  ASSERT_GT(copy.reference_video.size(), 100u) << "the reference of " << what << " is too short";
  const auto first_key_frame = parse_packets(copy.reference_video).front().pts;
  expect_same_track(copy.video, copy.reference_video, first_key_frame, what + " (video)");
  EXPECT_EQ(copy.video.size(), copy.reference_video.size()) << what << ": video packets lost";
  expect_same_track(copy.audio, copy.reference_audio, first_key_frame, what + " (audio)");
}

Destination copy_to(const NginxRtmp& sink, const std::string& name, const std::string& key) {
  return Destination{name, sink.url(), key, true, std::nullopt};
}

// --- kivo_relay as a process ----------------------------------------------

// The program with its standard output and error collected as they come.
class RelayProgram {
 public:
  explicit RelayProgram(std::vector<std::string> args) {
    platform::process::Command command;
    command.program = KIVO_RELAY_PROGRAM;
    command.args = std::move(args);
    command.out = platform::process::Stream::pipe;
    command.err = platform::process::Stream::pipe;
    auto child = platform::process::spawn(std::move(command));
    if (!child) return;
    child_ = std::move(*child);
    out_reader_ = std::thread([this] { collect(child_->out, out_); });
    err_reader_ = std::thread([this] { collect(child_->err, err_); });
  }
  ~RelayProgram() {
    if (child_) {
      child_->terminate();
      (void)child_->wait();
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }
  bool started() const { return child_.has_value(); }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  bool wait_for_output(const std::string& part, std::chrono::milliseconds limit = 30s) const {
    return test_support::eventually([&] { return out().find(part) != std::string::npos; }, limit);
  }
  // The exit code, or -1 when it did not end within `limit`.
  int wait_exit(std::chrono::milliseconds limit = 20s) {
    auto status = child_->wait_for(limit);
    if (!status || !*status) return -1;
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return (*status)->code;
  }
  void signal(int s) { child_->signal(s); }

 private:
  void collect(platform::process::Pipe& pipe, std::string& into) {
    char buffer[4096];
    for (;;) {
      auto n = pipe.read(buffer);
      if (!n || *n == 0) return;
      std::lock_guard lock(mutex_);
      into.append(buffer, *n);
    }
  }
  std::optional<platform::process::Child> child_;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

TEST(RelayProgramTest, MakesAKeyRelaysAnExactCopyStopsOnSigintAndNeverPrintsAKey) {
  NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  TempDir dir;
  const std::uint16_t port = test_support::free_loopback_port();
  const std::string destination_key = "live_dest_key_secret_42";
  Config config;
  config.listen = "127.0.0.1:" + std::to_string(port);
  config.destinations = {copy_to(sink, "Sink", destination_key)};
  ASSERT_TRUE(config.save(dir / "relay.json"));

  RelayProgram program({"--config", (dir / "relay.json").string()});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for_output("listening on")) << program.out() << program.err();
  auto saved = Config::load(dir / "relay.json");
  ASSERT_TRUE(saved) << saved.error();
  const std::string ingest_key = saved->ingest_key;
  EXPECT_EQ(ingest_key.size(), 32u);
  EXPECT_EQ(test_support::mode_of(dir / "relay.json"), 0600u);

  // A publisher with a wrong key is turned away; the stream goes on.
  {
    test::ScriptedPublisher wrong(port);
    ASSERT_TRUE(wrong.connected());
    EXPECT_EQ(wrong.publish("live", "not-the-key"), "NetStream.Publish.BadName");
  }

  const auto reference = dir / "reference.flv";
  auto run = test_support::run_ffmpeg(
      live_stream("rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + ingest_key, reference, 10), 60s);
  ASSERT_TRUE(run.ok) << run.errors << program.out();
  expect_same_packets(wait_for_copy(sink, destination_key, reference), "the copy");
  EXPECT_TRUE(program.wait_for_output("Sink: live on")) << program.out();

  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0) << program.out() << program.err();
  const std::string out = program.out();
  EXPECT_NE(out.find(" stopping\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" stopped\n"), std::string::npos) << out;
  for (const std::string& text : {out, program.err()}) {
    EXPECT_EQ(text.find(ingest_key), std::string::npos) << text;
    EXPECT_EQ(text.find(destination_key), std::string::npos) << text;
  }
}

TEST(RelayProgramTest, ATakenPortEndsTheProgramWithTheReason) {
  TempDir dir;
  const std::uint16_t port = test_support::free_loopback_port();
  auto holder = test::listen_tcp(port);  // someone else's server on the port
  ASSERT_TRUE(holder);
  Config config;
  config.listen = "127.0.0.1:" + std::to_string(port);
  config.ingest_key = "ingest-key-0123456789";
  config.destinations = {Destination{"Any", "rtmp://127.0.0.1:1/app", "k", true, std::nullopt}};
  ASSERT_TRUE(config.save(dir / "relay.json"));

  RelayProgram program({"--config", (dir / "relay.json").string()});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_NE(program.err().find("port " + std::to_string(port) + " is already in use on 127.0.0.1"),
            std::string::npos)
      << program.err();
}

// --- fan-out in one run -----------------------------------------------------

TEST(RelayFanOutTest, CopiesAreExactEqualProfilesShareOneEncoderAndDisabledGetsNothing) {
  NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  TempDir dir;
  const Profile hd{.width = 1280, .height = 720, .fps = 30, .bitrate_kbps = 2500, .encoder = "libx264", .crop = false};
  Config config = test::relay_config({
      copy_to(sink, "Copy A", "copy-a"),
      copy_to(sink, "Copy B", "copy-b"),
      Destination{"HD A", sink.url(), "hd-a", true, hd},
      Destination{"HD B", sink.url(), "hd-b", true, hd},
      Destination{"Off", sink.url(), "off", false, std::nullopt},
  });
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  const std::uint16_t port = (*relay)->listen_address().port;

  const auto reference = dir / "reference.flv";
  auto run = test_support::run_ffmpeg(
      live_stream("rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + config.ingest_key, reference, 6), 60s);
  ASSERT_TRUE(run.ok) << run.errors << lines.text();

  expect_same_packets(wait_for_copy(sink, "copy-a", reference), "Copy A");
  expect_same_packets(wait_for_copy(sink, "copy-b", reference), "Copy B");
  for (const std::string key : {"hd-a", "hd-b"}) {
    EXPECT_TRUE(test_support::eventually([&] { return video_size(sink.recording(key)) == "1280x720"; }, 30s))
        << key << ": " << video_size(sink.recording(key)) << "\n"
        << lines.text();
  }
  EXPECT_EQ(lines.count("Started shared encoder 1280x720"), 1u) << lines.text();
  EXPECT_FALSE(std::filesystem::exists(sink.recording("off")));
  EXPECT_FALSE(lines.has("Off:")) << lines.text();
  (*relay)->stop(3s);
  EXPECT_TRUE(lines.has("stopped"));
}

// --- failing destinations ---------------------------------------------------

// A source stream of `seconds` into the relay on `port`, in the background.
std::optional<platform::process::Child> background_stream(std::uint16_t port, const std::string& key,
                                                          const std::filesystem::path& reference, int seconds) {
  return test_support::start_ffmpeg(
      live_stream("rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + key, reference, seconds));
}

TEST(RelayFailureTest, ADestinationThatIsDownIsRetriedAfterOneTwoAndFourSecondsAndThenGoesLive) {
  // The sink's port is known before it runs, so it can come up later.
  const std::uint16_t sink_port = test_support::free_loopback_port();
  TempDir dir;
  Config config = test::relay_config(
      {Destination{"Late", "rtmp://127.0.0.1:" + std::to_string(sink_port) + "/app", "late", true, std::nullopt}});
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  auto source = background_stream((*relay)->listen_address().port, config.ingest_key, dir / "reference.flv", 40);
  ASSERT_TRUE(source);

  // Three refusals: waits of 1, 2 and 4 s between them.
  // The log line comes just before the output records its wait.
  ASSERT_TRUE(test_support::eventually([&] {
    if (lines.count("Late: ") < 3) return false;
    std::lock_guard lock((*relay)->outputs().front()->mutex);
    return (*relay)->outputs().front()->status.phase == OutputPhase::retrying;
  }, 30s)) << lines.text();
  const auto third_failure = Clock::now();
  {
    std::lock_guard lock((*relay)->outputs().front()->mutex);
    const auto& s = (*relay)->outputs().front()->status;
    EXPECT_EQ(s.phase, OutputPhase::retrying);
    const auto wait = s.phase_at - third_failure;
    EXPECT_GT(wait, 2500ms);
    EXPECT_LE(wait, 4100ms);
  }
  NginxRtmp sink(NginxOptions{.port = sink_port});
  KIVO_REQUIRE_NGINX(sink);
  EXPECT_TRUE(lines.wait_for("Late: live on", 30s)) << lines.text();
  EXPECT_GE(build_status(**relay).destinations.front().reconnects, 1u);
  (*relay)->stop(3s);
}

// Forwards one connection to `target_port` both ways until `freeze` is set;
// then it stops reading from the relay, as a stalled ingest server would.
class FreezingProxy {
 public:
  explicit FreezingProxy(std::uint16_t target_port)
      : target_port_(target_port), port_(test_support::free_loopback_port()) {
    if (auto listening = test::listen_tcp(port_)) {
      listener_ = std::move(*listening);
      thread_ = std::thread([this] { run(); });
    }
  }
  ~FreezingProxy() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  void freeze() { frozen_ = true; }

 private:
  void run() {
    pollfd p{listener_.fd(), POLLIN, 0};
    while (!done_.load() && ::poll(&p, 1, 50) == 0) {
    }
    if (done_.load()) return;
    Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    int small = 4096;
    ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::optional<Socket> server = test::connect_tcp(target_port_);
    if (!server) return;
    char buffer[16384];
    while (!done_.load()) {
      pollfd fds[2] = {{client.fd(), static_cast<short>(frozen_.load() ? 0 : POLLIN), 0}, {server->fd(), POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (server->send_all(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::recv(server->fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (client.send_all(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
      }
    }
  }
  std::uint16_t target_port_;
  std::uint16_t port_;
  Socket listener_;
  std::atomic<bool> done_{false}, frozen_{false};
  std::thread thread_;
};

TEST(RelayFailureTest, AStalledDestinationIsDroppedAfterTenSecondsWhileTheOthersLoseNothing) {
  NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  FreezingProxy proxy(sink.port());
  TempDir dir;
  Config config = test::relay_config({
      copy_to(sink, "Good", "good"),
      Destination{"Stuck", "rtmp://127.0.0.1:" + std::to_string(proxy.port()) + "/app", "stuck", true, std::nullopt},
  });
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  const auto reference = dir / "reference.flv";
  auto source = background_stream((*relay)->listen_address().port, config.ingest_key, reference, 20);
  ASSERT_TRUE(source);
  ASSERT_TRUE(lines.wait_for("Stuck: live on", 30s)) << lines.text();
  proxy.freeze();
  EXPECT_TRUE(test_support::eventually(
      [&] { return build_status(**relay).destinations[1].dropped_frames > 0; }, 20s))
      << lines.text();
  EXPECT_TRUE(lines.wait_for("Stuck: upload stalled for 10 s", 30s)) << lines.text();
  auto ended = source->wait_for(60s);
  ASSERT_TRUE(ended && *ended && (*ended)->success()) << lines.text();
  expect_same_packets(wait_for_copy(sink, "good", reference), "the healthy destination");
  EXPECT_EQ(build_status(**relay).destinations[0].dropped_frames, 0u);
  EXPECT_FALSE(lines.has("Good: upload")) << lines.text();
  (*relay)->stop(3s);
}

// A destination server that answers connect with a refusal whose text has
// line breaks and runs on for 500 characters (`close_only`: it hangs up
// right after the handshake instead).
class RefusingServer {
 public:
  RefusingServer(std::string description, bool close_only)
      : description_(std::move(description)), close_only_(close_only), port_(test_support::free_loopback_port()) {
    if (auto l = test::listen_tcp(port_)) listener_ = std::move(*l);
    thread_ = std::thread([this] { run(); });
  }
  ~RefusingServer() {
    done_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void run() {
    while (!done_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      Socket peer(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      ++connections_;
      peer.set_timeouts(2s, 2s);
      rtmp::Handshake handshake(rtmp::Handshake::Side::server);
      rtmp::ServerSession session;
      bool shaken = false;
      char buffer[8192];
      for (int reads = 0; reads < 50 && !done_; ++reads) {
        auto n = peer.receive(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        std::string_view bytes(buffer, *n);
        std::string reply;
        if (!shaken) {
          auto state = handshake.feed(bytes, reply);
          if (!state) break;
          if (!reply.empty()) (void)peer.send_all(reply);
          if (*state != rtmp::Handshake::State::done) continue;
          if (close_only_) break;
          shaken = true;
          (void)peer.send_all(session.take_output());
          bytes = handshake.rest();
        }
        auto events = session.feed(bytes);
        if (!events) break;
        for (const auto& e : *events) {
          if (e.kind == rtmp::ServerEvent::Kind::connect)
            session.reject(e.request, "NetConnection.Connect.Rejected", description_);
        }
        (void)peer.send_all(session.take_output());
      }
    }
  }
  std::string description_;
  bool close_only_;
  std::uint16_t port_;
  Socket listener_;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(RelayFailureTest, RefusalsReachTheLogAsOneCleanBoundedLineAndOthersStayLive) {
  NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  const std::string hostile = "Denied\r\nrelay: injected line\n" + std::string(500, 'x');
  RefusingServer refusing(hostile, false);
  RefusingServer closing("", true);
  TempDir dir;
  Config config = test::relay_config({
      copy_to(sink, "Good", "good"),
      Destination{"Refusing", "rtmp://127.0.0.1:" + std::to_string(refusing.port()) + "/app", "refusing-key-1", true, std::nullopt},
      Destination{"Closing", "rtmp://127.0.0.1:" + std::to_string(closing.port()) + "/app", "closing-key-2", true, std::nullopt},
  });
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  auto source = background_stream((*relay)->listen_address().port, config.ingest_key, dir / "reference.flv", 30);
  ASSERT_TRUE(source);
  EXPECT_TRUE(lines.wait_for("Good: live on", 30s)) << lines.text();
  EXPECT_TRUE(lines.wait_for("Refusing: the server refused the connection: Denied", 30s)) << lines.text();
  EXPECT_TRUE(lines.wait_for("Closing: ", 30s)) << lines.text();
  for (const std::string& line : lines.all()) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_LT(line.size(), 300u) << line;
  }
  EXPECT_FALSE(lines.has("\nrelay: injected"));
  const Status status = build_status(**relay);
  EXPECT_EQ(status.destinations[0].state, DestinationState::live);
  ASSERT_TRUE(status.destinations[1].last_error);
  EXPECT_EQ(status.destinations[1].last_error->find('\n'), std::string::npos);
  (*relay)->stop(3s);
  source->terminate();
  (void)source->wait();

  // An error reply to publish is cleaned the same way.
  const auto refusal = refusal_of({amf0::Value::null(),
                                   amf0::Value::object({{"level", amf0::Value::str("error")},
                                                        {"code", amf0::Value::str("NetStream.Publish.Denied\r\n")},
                                                        {"description", amf0::Value::str(hostile)}})});
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->find_first_of("\r\n"), std::string::npos) << *refusal;
  EXPECT_LT(refusal->size(), 300u);
}

// A re-encoder whose FFmpeg cannot run its encoder here is started again
// after 1, 2, 4 ... seconds, not every second.
TEST(RelayFailureTest, AFailingReencoderBacksOff) {
  NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  TempDir dir;
  const Profile broken{.width = 640, .height = 360, .fps = 30, .bitrate_kbps = 1000, .encoder = "h264_nvenc", .crop = false};
  Config config = test::relay_config({Destination{"Broken", sink.url(), "broken", true, broken}});
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  auto source = background_stream((*relay)->listen_address().port, config.ingest_key, dir / "reference.flv", 30);
  ASSERT_TRUE(source);
  ASSERT_TRUE(lines.wait_for("Encoder 640x360: ", 30s)) << lines.text();
  const auto first = std::chrono::steady_clock::now();
  // Within the next 6.5 s: tries after 1, 2 (and maybe 4) seconds, never six.
  test_support::eventually([&] { return std::chrono::steady_clock::now() - first > 6500ms; }, 10s);
  const std::size_t failures = lines.count("Encoder 640x360: ");
  EXPECT_GE(failures, 2u) << lines.text();
  EXPECT_LE(failures, 4u) << lines.text();
  (*relay)->stop(3s);
  source->terminate();
  (void)source->wait();
}

// What the ingest refuses, each with its answer and log line, while the
// stream that is live goes on.
TEST(RelayIngestTest, RefusesWrongAppsSecondPublishersAndANinthConnection) {
  TempDir dir;
  Config config = test::relay_config({Destination{"Nowhere", "rtmp://127.0.0.1:1/app", "nowhere-key", true, std::nullopt}});
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  const std::uint16_t port = (*relay)->listen_address().port;

  test::ScriptedPublisher wrong_app(port);
  EXPECT_EQ(wrong_app.publish("other", config.ingest_key), "rejected: Unknown application");
  test::ScriptedPublisher wrong_key(port);
  EXPECT_EQ(wrong_key.publish("live", "wrong-key-0000"), "NetStream.Publish.BadName");
  EXPECT_TRUE(lines.wait_for("refused publisher: wrong stream key")) << lines.text();

  test::ScriptedPublisher first(port);
  ASSERT_EQ(first.publish("live", config.ingest_key), "accepted");
  test::ScriptedPublisher second(port);
  EXPECT_EQ(second.publish("live", config.ingest_key), "NetStream.Publish.BadName");
  EXPECT_TRUE(lines.wait_for("refused publisher: another publisher is live")) << lines.text();
  EXPECT_TRUE(build_status(**relay).publisher.has_value());

  // Eight connections at once at most: the ninth is turned away at once.
  std::vector<Socket> silent;
  for (int i = 0; i < 8; ++i) {
    auto s = test::connect_tcp(port);
    ASSERT_TRUE(s);
    silent.push_back(std::move(*s));
  }
  EXPECT_TRUE(lines.wait_for("too many connections", 20s)) << lines.text();
  EXPECT_TRUE(first.send_video(std::string("\x17\x01\0\0\0", 5) + "frame", 40));  // the live stream is unharmed
  (*relay)->stop(3s);
  EXPECT_EQ(lines.text().find(config.ingest_key), std::string::npos);
}

// --- RTMPS --------------------------------------------------------------------

TEST(RelayTlsTest, RtmpsNeedsATrustedCertificateForTheAddressItReaches) {
  test_support::TestCa ca;
  TempDir dir;
  test_support::write_text(dir / "ca.pem", ca.certificate_pem());
  struct Case {
    const char* what;
    std::vector<std::string> ips;
    bool trust;
    bool live;
  };
  const Case cases[] = {
      {"trusted CA and the right address", {"127.0.0.1"}, true, true},
      {"a CA the system does not know", {"127.0.0.1"}, false, false},
      {"a certificate for another address", {"127.0.0.2"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto leaf = ca.issue({}, c.ips);
    NginxRtmp sink(NginxOptions{.tls_certificate_pem = leaf.certificate_pem, .tls_key_pem = leaf.private_key_pem});
    KIVO_REQUIRE_NGINX(sink);
    ASSERT_TRUE(net::trust_test_ca(c.trust ? dir / "ca.pem" : std::filesystem::path()));
    Config config = test::relay_config({Destination{
        "Secure", "rtmps://127.0.0.1:" + std::to_string(sink.tls_port()) + "/app", "secure", true, std::nullopt}});
    test::Lines lines;
    auto relay = start_relay(config, lines.sink(), dir.path());
    ASSERT_TRUE(relay) << relay.error();
    auto source = background_stream((*relay)->listen_address().port, config.ingest_key, dir / "reference.flv", 30);
    ASSERT_TRUE(source);
    if (c.live) {
      EXPECT_TRUE(lines.wait_for("Secure: live on rtmps://", 30s)) << lines.text();
    } else {
      EXPECT_TRUE(lines.wait_for("Secure: ", 30s)) << lines.text();
      EXPECT_FALSE(lines.has("Secure: live")) << lines.text();
      EXPECT_TRUE(lines.has("certificate")) << lines.text();
    }
    (*relay)->stop(3s);
    source->terminate();
    (void)source->wait();
  }
  ASSERT_TRUE(net::trust_test_ca({}));
}

// --- stopping -----------------------------------------------------------------

TEST(RelayStopTest, StopsPromptlyWhileADestinationRetriesOrAPeerIsMidHandshake) {
  TempDir dir;
  const std::uint16_t closed_port = test_support::free_loopback_port();
  Config config = test::relay_config(
      {Destination{"Down", "rtmp://127.0.0.1:" + std::to_string(closed_port) + "/app", "down", true, std::nullopt}});
  test::Lines lines;
  auto relay = start_relay(config, lines.sink(), dir.path());
  ASSERT_TRUE(relay) << relay.error();
  const std::uint16_t port = (*relay)->listen_address().port;
  auto source = background_stream(port, config.ingest_key, dir / "reference.flv", 30);
  ASSERT_TRUE(source);
  ASSERT_TRUE(lines.wait_for("Down: ", 30s)) << lines.text();
  // A peer that sends half a handshake and waits.
  auto half = test::connect_tcp(port);
  ASSERT_TRUE(half);
  ASSERT_FALSE(half->send_all(std::string(100, '\x03')));
  const auto before = std::chrono::steady_clock::now();
  (*relay)->stop(3s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 6s);
  EXPECT_TRUE(lines.has("stopped"));
  source->terminate();
  (void)source->wait();
}

}  // namespace
}  // namespace relay
