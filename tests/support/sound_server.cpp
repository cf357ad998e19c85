#include "support/sound_server.hpp"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace test_support {

namespace proc = platform::process;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a short command and keeps its output; nullopt when it failed or did
// not end within `limit` (it is then ended).
std::optional<std::string> run_captured(proc::Command c, std::chrono::milliseconds limit) {
  c.out = proc::Stream::pipe;
  auto child = proc::spawn(std::move(c));
  if (!child) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  std::string output;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    auto n = child->out.read_for(buffer, left);
    if (!n || *n == 0) break;
    output.append(buffer, *n);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto ended = child->wait_for(std::max(left, 1ms));
  if (!ended || !*ended) {
    child->terminate();
    return std::nullopt;
  }
  if (!(*ended)->success()) return std::nullopt;
  return output;
}

}  // namespace

SoundServer::SoundServer() {
  if (!proc::find_program("pulseaudio")) {
    why_not_ = "pulseaudio is not installed (scripts/install-deps installs it)";
    return;
  }
  const auto run = dir_.path() / "run";
  const auto home = dir_.path() / "home";
  std::filesystem::create_directories(run);
  std::filesystem::create_directories(home);
  const auto socket = dir_.path() / "native";
  address_ = "unix:" + socket.string();

  proc::Command c;
  c.program = "pulseaudio";
  c.args = {"-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--log-target=stderr",
            "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
            std::string("--load=module-null-sink sink_name=") + sink + " rate=48000"};
  c.env = {{"XDG_RUNTIME_DIR", run.string()}, {"HOME", home.string()}, {"PULSE_SERVER", std::nullopt}};
  auto started = proc::spawn(std::move(c));
  if (!started) {
    why_not_ = "pulseaudio did not start: " + started.error().message();
    return;
  }
  server_ = std::move(*started);

  if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old;
  ::setenv("PULSE_SERVER", address_.c_str(), 1);

  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    auto ended = server_->try_wait();
    if (ended && *ended) {
      why_not_ = "pulseaudio ended at start: " + (*ended)->describe();
      server_.reset();
      return;
    }
    if (std::filesystem::exists(socket) && pactl({"info"})) return;
    std::this_thread::sleep_for(50ms);
  }
  why_not_ = "pulseaudio did not answer within 20 s";
  server_->terminate();
  server_.reset();
}

SoundServer::~SoundServer() {
  if (old_server_) {
    ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  if (!server_) return;
  server_->signal(SIGTERM);
  auto ended = server_->wait_for(5s);
  if (!ended || !*ended) server_->terminate();
}

std::optional<std::string> SoundServer::pactl(const std::vector<std::string>& args) {
  proc::Command c;
  c.program = "pactl";
  c.args = {"--server=" + address_};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_captured(std::move(c), 20s);
}

std::vector<std::string> SoundServer::play_args(const std::filesystem::path& file, const std::string& to) const {
  return {"--server=" + address_, "--device=" + to, file.string()};
}

proc::Child SoundServer::play(const std::filesystem::path& file, const std::string& to) {
  proc::Command c;
  c.program = "paplay";
  c.args = play_args(file, to);
  auto child = proc::spawn(std::move(c));
  if (!child) throw std::runtime_error("paplay did not start: " + child.error().message());
  return std::move(*child);
}

bool make_tone(const std::filesystem::path& file, double frequency, double seconds, double volume) {
  proc::Command c;
  c.program = proc::find_program("ffmpeg").value_or("/usr/bin/ffmpeg");
  c.args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds),
            "-af", "volume=" + std::to_string(volume * 8.0), "-ac", "2", "-c:a", "pcm_s16le", file.string()};
  return run_captured(std::move(c), 60s).has_value();
}

double strongest_of(const std::vector<float>& samples, const std::vector<double>& candidates) {
  double best = 0.0;
  double best_power = -1.0;
  for (double f : candidates) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / 16000.0;
      re += samples[i] * std::cos(phase);
      im += samples[i] * std::sin(phase);
    }
    const double power = re * re + im * im;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

double rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace test_support
