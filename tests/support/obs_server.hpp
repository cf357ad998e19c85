// A real OBS Studio with its WebSocket server, headless under its own Xvfb,
// for tests that talk to OBS over loopback.
//
// Every server gets a fresh configuration folder, a free port and a random
// password. OBS's own web look-ups go through a proxy on a closed loopback
// port, so nothing leaves the machine; tests connect to 127.0.0.1 only (the
// server itself listens on every interface). `stop` is a clean quit (SIGINT),
// `kill` a crash; the destructor always stops both programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace test_support {

struct ObsServerOptions {
  bool auth = true;  // false: no password asked
  int fps = 30;
};

class ObsServer {
 public:
  explicit ObsServer(ObsServerOptions options = {});
  ~ObsServer();
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  // Empty when the server runs; else why it could not start.
  const std::string& error() const { return error_; }
  bool running() const { return obs_pid_ > 0; }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  const std::string& password() const { return password_; }
  std::filesystem::path recordings() const { return dir_.path() / "recordings"; }
  std::string log() const;

  // Quits OBS cleanly (SIGINT; SIGKILL after 10 s).
  void stop();
  // Kills OBS and its helpers at once, as a crash would.
  void kill();
  // Starts OBS again (same folder and password; the port too when it is free).
  bool restart();

 private:
  bool start_display();
  bool start_obs();
  void write_config();

  ObsServerOptions options_;
  TempDir dir_;
  std::string password_;
  std::uint16_t port_ = 0;
  std::string display_;
  pid_t xvfb_pid_ = -1;
  pid_t obs_pid_ = -1;
  std::string error_;
};

// Skips the current test when OBS is not installed; fails it when OBS is
// installed but would not start.
#define KIVO_REQUIRE_OBS(server)                                                   \
  do {                                                                             \
    if (!(server).running()) {                                                     \
      if ((server).error().rfind("not installed", 0) == 0) GTEST_SKIP() << (server).error(); \
      FAIL() << (server).error();                                                  \
    }                                                                              \
  } while (false)

}  // namespace test_support
