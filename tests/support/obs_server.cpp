#include "support/obs_server.hpp"

#include "support/xvfb.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

using namespace std::chrono_literals;

// A port free on every interface (OBS listens on all of them).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  ::close(fd);
  return port;
}

bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string random_password() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[20];
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(raw), sizeof raw);
  std::string out;
  for (unsigned char c : raw) out += kAlphabet[c % (sizeof kAlphabet - 1)];
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

ObsServer::ObsServer(ObsServerOptions options) : options_(options) {
  if (!platform::process::find_program("obs") || !platform::process::find_program("Xvfb")) {
    error_ = "not installed: OBS Studio or Xvfb is missing (run scripts/install-deps)";
    return;
  }
  if (options_.auth) password_ = random_password();
  write_config();
  if (!start_display()) return;
  for (int attempt = 0; attempt < 4 && !obs_; ++attempt) {
    port_ = free_port();
    error_.clear();
    if (start_obs()) break;
  }
}

ObsServer::~ObsServer() {
  stop();
  if (xvfb_) {
    xvfb_->signal(SIGTERM);
    auto ended = xvfb_->wait_for(5s);
    if (!ended || !*ended) xvfb_->terminate();
    xvfb_.reset();
  }
}

// OBS's output as it arrives: kept for the start-up checks, and copied to
// obs.log for whoever looks at a failed run.
struct ObsServer::LogCopy {
  std::mutex mutex;
  std::string text;
};

std::string ObsServer::log() const {
  if (!log_) return {};
  std::lock_guard lock(log_->mutex);
  return log_->text;
}

void ObsServer::write_config() {
  const auto cfg = dir_.path() / "config" / "obs-studio";
  std::filesystem::create_directories(dir_.path() / "recordings");
  std::filesystem::create_directories(dir_.path() / "home");
  std::filesystem::create_directories(dir_.path() / "cache");
  std::filesystem::create_directories(dir_.path() / "run");
  std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  write_file(cfg / "basic" / "profiles" / "obs-test" / "basic.ini",
             "[General]\nName=obs-test\n\n[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nFPSType=1\n"
             "FPSInt=" + std::to_string(options_.fps) +
                 "\n\n[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n\n[Output]\nMode=Simple\n\n[SimpleOutput]\n"
                 "FilePath=" + (dir_.path() / "recordings").string() +
                 "\nRecFormat=mkv\nRecFormat2=mkv\nRecQuality=Stream\nStreamEncoder=x264\nRecEncoder=x264\n"
                 "VBitrate=500\nABitrate=128\nPreset=ultrafast\nRecRB=true\nRecRBTime=5\nRecRBSize=64\n");
  write_file(cfg / "basic" / "scenes" / "obs-test.json",
             options_.scene_collection ? *options_.scene_collection : R"({"name": "obs-test", "current_scene": "Scene", "current_program_scene": "Scene",
 "scene_order": [{"name": "Scene"}],
 "sources": [{"id": "scene", "versioned_id": "scene", "name": "Scene", "enabled": true,
              "flags": 0, "mixers": 0, "muted": false, "volume": 1.0,
              "settings": {"custom_size": false, "id_counter": 0, "items": []}}],
 "groups": [], "transitions": [], "current_transition": "Fade",
 "transition_duration": 300, "quick_transitions": [], "modules": {}}
)");
}

bool ObsServer::start_display() {
  auto started = start_xvfb("1280x720x24");
  if (!started) {
    error_ = started.error();
    return false;
  }
  xvfb_ = std::move(started->xvfb);
  display_ = started->name;
  return true;
}

bool ObsServer::start_obs() {
  const auto cfg = dir_.path() / "config" / "obs-studio";
  const std::string auth = options_.auth ? "true" : "false";
  write_file(cfg / "global.ini",
             "[General]\nPre19Defaults=false\nPre21Defaults=false\nPre23Defaults=false\nPre24.1Defaults=false\n"
             "FirstRun=true\nConfirmOnExit=false\nEnableAutoUpdates=false\nWarnBeforeStartingStream=false\n"
             "WarnBeforeStoppingStream=false\nWarnBeforeStoppingRecord=false\n\n[Basic]\nProfile=obs-test\n"
             "ProfileDir=obs-test\nSceneCollection=obs-test\nSceneCollectionFile=obs-test\nConfigOnNewProfile=false\n\n"
             "[BasicWindow]\nPreviewEnabled=false\nSysTrayEnabled=false\nSysTrayWhenStarted=false\n\n"
             "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=" +
                 std::to_string(port_) + "\nAlertsEnabled=false\nAuthRequired=" + auth + "\nServerPassword=" +
                 password_ + "\n");
  write_file(cfg / "plugin_config" / "obs-websocket" / "config.json",
             "{\"first_load\": false, \"server_enabled\": true, \"server_port\": " + std::to_string(port_) +
                 ", \"alerts_enabled\": false, \"auth_required\": " + auth + ", \"server_password\": \"" + password_ +
                 "\"}\n");
  const std::filesystem::path log_path = dir_.path() / "obs.log";
  std::filesystem::remove(log_path);

  platform::process::Command c;
  c.program = "obs";
  const std::string port_text = std::to_string(port_);
  c.args = {"--multi", "--minimize-to-tray", "--disable-updater", "--disable-missing-files-check",
            "--disable-shutdown-check", "--profile", "obs-test", "--collection", "obs-test", "--websocket_port",
            port_text};
  c.cwd = dir_.path();
  c.out = platform::process::Stream::pipe;
  c.err = platform::process::Stream::pipe;
  const std::string d = dir_.path().string();
  c.env = {{"HOME", d + "/home"},
           {"XDG_CONFIG_HOME", d + "/config"},
           {"XDG_CACHE_HOME", d + "/cache"},
           {"XDG_DATA_HOME", d + "/home/.local/share"},
           {"XDG_RUNTIME_DIR", d + "/run"},
           {"DISPLAY", display_},
           {"QT_QPA_PLATFORM", "xcb"},
           {"LIBGL_ALWAYS_SOFTWARE", "1"},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + d + "/run/no-session-bus"},
           // A proxy on a closed loopback port: OBS's own web look-ups fail at once.
           {"http_proxy", "http://127.0.0.1:9"},
           {"https_proxy", "http://127.0.0.1:9"},
           {"HTTP_PROXY", "http://127.0.0.1:9"},
           {"HTTPS_PROXY", "http://127.0.0.1:9"},
           {"all_proxy", "http://127.0.0.1:9"},
           {"ALL_PROXY", "http://127.0.0.1:9"},
           {"no_proxy", ""},
           {"NO_PROXY", ""},
           // Our sanitizers are not OBS's.
           {"LD_PRELOAD", std::nullopt},
           {"ASAN_OPTIONS", std::nullopt},
           {"UBSAN_OPTIONS", std::nullopt},
           {"LSAN_OPTIONS", std::nullopt}};
  auto started = platform::process::spawn(c);
  if (!started) {
    error_ = "OBS did not start: " + started.error().message();
    return false;
  }
  obs_ = std::move(*started);
  log_ = std::make_shared<LogCopy>();
  // One reader for both streams, so the copy keeps their order closely enough.
  log_reader_ = std::thread([log = log_, out = std::move(obs_->out), err = std::move(obs_->err),
                             file = dir_.path() / "obs.log"]() mutable {
    std::ofstream copy(file, std::ios::binary | std::ios::trunc);
    platform::process::Pipe* pipes[2] = {&out, &err};
    char buffer[4096];
    while (out.is_open() || err.is_open()) {
      for (auto* pipe : pipes) {
        if (!pipe->is_open()) continue;
        auto n = pipe->read_for(buffer, 20ms);
        if (!n && n.error() == std::errc::timed_out) continue;
        if (!n || *n == 0) {
          pipe->close();
          continue;
        }
        copy.write(buffer, static_cast<std::streamsize>(*n));
        copy.flush();
        std::lock_guard lock(log->mutex);
        log->text.append(buffer, *n);
      }
    }
  });
  const std::string ready = "Server started successfully on port " + port_text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = obs_->try_wait();
    if (!ended || *ended) {
      end_obs(false);
      error_ = "OBS exited during start-up:\n" + log();
      return false;
    }
    const std::string text = log();
    if (text.find("Listen failed") != std::string::npos) {
      error_ = "OBS could not listen on port " + port_text;
      stop();
      return false;
    }
    if (text.find(ready) != std::string::npos && !port_free(port_)) return true;
    std::this_thread::sleep_for(50ms);
  }
  error_ = "OBS did not start its WebSocket server in time:\n" + log();
  stop();
  return false;
}

void ObsServer::end_obs(bool politely) {
  if (!obs_) return;
  if (politely) {
    // OBS quits cleanly on SIGINT (a recording is finished); SIGTERM kills it.
    obs_->signal(SIGINT);
    auto ended = obs_->wait_for(10s);
    if (!ended || !*ended) obs_->terminate();
  } else {
    obs_->terminate();
  }
  (void)obs_->wait();  // its helpers (obs-ffmpeg-mux) end with it
  obs_.reset();
  if (log_reader_.joinable()) log_reader_.join();
}

void ObsServer::stop() { end_obs(true); }

void ObsServer::kill() { end_obs(false); }

bool ObsServer::restart() {
  if (obs_) return true;
  if (!xvfb_) return false;
  auto xvfb_ended = xvfb_->try_wait();
  if (!xvfb_ended || *xvfb_ended) return false;
  error_.clear();
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (port_free(port_)) return start_obs();
    std::this_thread::sleep_for(100ms);
  }
  port_ = free_port();
  return start_obs();
}

}  // namespace test_support
