#include "support/obs_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

using namespace std::chrono_literals;

bool program_exists(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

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

bool alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Waits for `pid` (our child) up to `limit`; true when it ended.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

ObsServer::ObsServer(ObsServerOptions options) : options_(options) {
  if (!program_exists("obs") || !program_exists("Xvfb")) {
    error_ = "not installed: OBS Studio or Xvfb is missing (run scripts/install-deps)";
    return;
  }
  if (options_.auth) password_ = random_password();
  write_config();
  if (!start_display()) return;
  for (int attempt = 0; attempt < 4 && obs_pid_ < 0; ++attempt) {
    port_ = free_port();
    error_.clear();
    if (start_obs()) break;
  }
}

ObsServer::~ObsServer() {
  stop();
  if (xvfb_pid_ > 0) {
    ::kill(xvfb_pid_, SIGTERM);
    if (!reap(xvfb_pid_, 5s)) {
      ::kill(xvfb_pid_, SIGKILL);
      ::waitpid(xvfb_pid_, nullptr, 0);
    }
    xvfb_pid_ = -1;
  }
}

std::string ObsServer::log() const {
  std::ifstream in(dir_.path() / "obs.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
             R"({"name": "obs-test", "current_scene": "Scene", "current_program_scene": "Scene",
 "scene_order": [{"name": "Scene"}],
 "sources": [{"id": "scene", "versioned_id": "scene", "name": "Scene", "enabled": true,
              "flags": 0, "mixers": 0, "muted": false, "volume": 1.0,
              "settings": {"custom_size": false, "id_counter": 0, "items": []}}],
 "groups": [], "transitions": [], "current_transition": "Fade",
 "transition_duration": 300, "quick_transitions": [], "modules": {}}
)");
}

bool ObsServer::start_display() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "cannot create a pipe";
    return false;
  }
  xvfb_pid_ = ::fork();
  if (xvfb_pid_ == 0) {
    ::setsid();
    ::dup2(fds[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start";
    return false;
  }
  display_ = ":" + number;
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

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    static constexpr std::string_view kReplaced[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                     "XDG_RUNTIME_DIR", "DISPLAY", "QT_QPA_PLATFORM",
                                                     "LIBGL_ALWAYS_SOFTWARE", "DBUS_SESSION_BUS_ADDRESS",
                                                     "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                                     "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "LD_PRELOAD",
                                                     "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    bool replaced = false;
    for (auto r : kReplaced) replaced = replaced || name == r;
    if (!replaced) env.emplace_back(entry);
  }
  const std::string d = dir_.path().string();
  for (const std::string& e :
       {"HOME=" + d + "/home", "XDG_CONFIG_HOME=" + d + "/config", "XDG_CACHE_HOME=" + d + "/cache",
        "XDG_DATA_HOME=" + d + "/home/.local/share", "XDG_RUNTIME_DIR=" + d + "/run", "DISPLAY=" + display_,
        std::string("QT_QPA_PLATFORM=xcb"), std::string("LIBGL_ALWAYS_SOFTWARE=1"),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + d + "/run/no-session-bus",
        // A proxy on a closed loopback port: OBS's own web look-ups fail at once.
        std::string("http_proxy=http://127.0.0.1:9"), std::string("https_proxy=http://127.0.0.1:9"),
        std::string("HTTP_PROXY=http://127.0.0.1:9"), std::string("HTTPS_PROXY=http://127.0.0.1:9"),
        std::string("all_proxy=http://127.0.0.1:9"), std::string("ALL_PROXY=http://127.0.0.1:9"),
        std::string("no_proxy="), std::string("NO_PROXY=")}) {
    env.push_back(e);
  }
  const std::string port_text = std::to_string(port_);
  std::vector<std::string> args = {"obs", "--multi", "--minimize-to-tray", "--disable-updater",
                                   "--disable-missing-files-check", "--disable-shutdown-check", "--profile",
                                   "obs-test", "--collection", "obs-test", "--websocket_port", port_text};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  obs_pid_ = ::fork();
  if (obs_pid_ == 0) {
    ::setsid();
    if (::chdir(d.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvpe("obs", argv.data(), envp.data());
    ::_exit(127);
  }
  if (obs_pid_ < 0) {
    error_ = "cannot fork OBS";
    return false;
  }
  const std::string ready = "Server started successfully on port " + port_text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(obs_pid_, nullptr, WNOHANG);
    if (r == obs_pid_) {
      obs_pid_ = -1;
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

void ObsServer::stop() {
  if (obs_pid_ <= 0) return;
  // OBS quits cleanly on SIGINT (a recording is finished); SIGTERM kills it.
  ::kill(obs_pid_, SIGINT);
  if (!reap(obs_pid_, 10s)) {
    ::kill(-obs_pid_, SIGKILL);
    ::waitpid(obs_pid_, nullptr, 0);
  }
  ::kill(-obs_pid_, SIGKILL);  // helpers left in its group
  obs_pid_ = -1;
}

void ObsServer::kill() {
  if (obs_pid_ <= 0) return;
  ::kill(-obs_pid_, SIGKILL);
  ::waitpid(obs_pid_, nullptr, 0);
  obs_pid_ = -1;
}

bool ObsServer::restart() {
  if (obs_pid_ > 0) return true;
  if (xvfb_pid_ <= 0 || !alive(xvfb_pid_)) return false;
  error_.clear();
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (port_free(port_)) return start_obs();
    std::this_thread::sleep_for(100ms);
  }
  port_ = free_port();
  return start_obs();
}

}  // namespace test_support
