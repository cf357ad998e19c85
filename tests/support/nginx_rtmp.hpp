// A real nginx with its RTMP module on loopback, for relay tests: a fresh
// folder with its own nginx.conf (no daemon, no master process, its own pid
// and error log), a free 127.0.0.1 port, every stream published to the
// application recorded to <key>.flv, and optionally an RTMPS front
// (`stream { listen ... ssl; proxy_pass ...; }`) with a certificate the test
// gives. Started through the program's child-process layer; stopped with
// SIGQUIT, SIGKILL 5 s later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct NginxOptions {
  std::string app = "app";
  std::uint16_t port = 0;  // 0: a free one
  // RTMPS front: PEM certificate and key of the server (none: plain RTMP only).
  std::optional<std::string> tls_certificate_pem = std::nullopt;
  std::optional<std::string> tls_key_pem = std::nullopt;
  bool record = true;  // false: streams are only passed on, never written
  // Every stream published to the application is also pushed to these URLs.
  std::vector<std::string> push = {};
};

class NginxRtmp {
 public:
  explicit NginxRtmp(NginxOptions options = {});
  ~NginxRtmp();
  NginxRtmp(const NginxRtmp&) = delete;
  NginxRtmp& operator=(const NginxRtmp&) = delete;

  // Empty when it runs; else why not ("not installed: ..." when nginx or
  // its RTMP module is missing).
  const std::string& error() const { return error_; }
  bool running() const { return child_.has_value(); }
  // The nginx process (one, without a master), while it runs.
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  std::uint16_t port() const { return port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + options_.app; }
  // The recording of the stream published under `key`.
  std::filesystem::path recording(const std::string& key) const { return dir_.path() / "rec" / (key + ".flv"); }
  std::string error_log() const;

  // Stops (SIGQUIT, then SIGKILL after 5 s); `start` runs it again on the same ports.
  void stop();
  bool start();

 private:
  NginxOptions options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::optional<platform::process::Child> child_;
  std::string error_;
};

#define KIVO_REQUIRE_NGINX(server)                                                              \
  do {                                                                                          \
    if (!(server).running()) {                                                                  \
      if ((server).error().rfind("not installed", 0) == 0) GTEST_SKIP() << (server).error();    \
      FAIL() << (server).error();                                                               \
    }                                                                                           \
  } while (false)

// Runs ffmpeg with `args` (after -hide_banner -loglevel error -nostdin) to
// its end within `limit`; the exit status or why it failed, and its error
// output.
struct FfmpegRun {
  bool ok = false;
  std::string errors;
};
FfmpegRun run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds limit);
// Starts ffmpeg in the background.
std::optional<platform::process::Child> start_ffmpeg(const std::vector<std::string>& args);

// ffprobe's packets of one stream ("v:0" or "a:0") of a file: "pts,size,flags" lines.
std::vector<std::string> probe_packets(const std::filesystem::path& file, const std::string& stream);

}  // namespace test_support
