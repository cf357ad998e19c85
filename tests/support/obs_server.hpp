// A real OBS Studio with its WebSocket server, headless under its own Xvfb,
// for tests that talk to OBS over loopback.
//
// Every server gets a fresh configuration folder, a free port and a random
// password. OBS's own web look-ups go through a proxy on a closed loopback
// port, so nothing leaves the machine; tests connect to 127.0.0.1 only (the
// server itself listens on every interface). `stop` is a clean quit (SIGINT),
// `kill` a crash; the destructor always stops both programs. Both run through
// the program's child-process layer, so nothing of them outlives a killed test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <thread>

#include "platform/process.hpp"

#include "support/temp_dir.hpp"

namespace test_support {

struct ObsServerOptions {
  bool auth = true;  // false: no password asked
  int fps = 30;
  // The scene collection file's JSON in place of the one empty "Scene", for
  // what obs-websocket cannot make (groups).
  std::optional<std::string> scene_collection;
};

class ObsServer {
 public:
  explicit ObsServer(ObsServerOptions options = {});
  ~ObsServer();
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  // Empty when the server runs; else why it could not start.
  const std::string& error() const { return error_; }
  bool running() const { return obs_.has_value(); }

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
  struct LogCopy;
  bool start_display();
  bool start_obs();
  void end_obs(bool politely);
  void write_config();

  ObsServerOptions options_;
  TempDir dir_;
  std::string password_;
  std::uint16_t port_ = 0;
  std::string display_;
  std::optional<platform::process::Child> xvfb_;
  std::optional<platform::process::Child> obs_;
  std::shared_ptr<LogCopy> log_;  // OBS's output, also copied to obs.log
  std::thread log_reader_;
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
