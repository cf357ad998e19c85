#include "support/nginx_rtmp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/eventually.hpp"

namespace test_support {
namespace {

constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
constexpr const char* kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

NginxRtmp::NginxRtmp(NginxOptions options) : options_(std::move(options)) {
  if (!platform::process::find_program("nginx") && !std::filesystem::exists("/usr/sbin/nginx")) {
    error_ = "not installed: nginx is missing (run scripts/install-deps)";
    return;
  }
  if (!std::filesystem::exists(kRtmpModule)) {
    error_ = "not installed: libnginx-mod-rtmp is missing (run scripts/install-deps)";
    return;
  }
  port_ = options_.port ? options_.port : free_loopback_port();
  if (options_.tls_certificate_pem) tls_port_ = free_loopback_port();
  std::filesystem::create_directories(dir_.path() / "rec");
  std::ostringstream conf;
  conf << "load_module " << kRtmpModule << ";\n";
  if (tls_port_) conf << "load_module " << kStreamModule << ";\n";
  conf << "daemon off;\nmaster_process off;\n"
       << "pid " << (dir_.path() / "nginx.pid").string() << ";\n"
       << "error_log " << (dir_.path() / "error.log").string() << " info;\n"
       << "events { worker_connections 128; }\n"
       << "rtmp {\n  server {\n    listen 127.0.0.1:" << port_ << ";\n"
       << "    application " << options_.app << " {\n      live on;\n";
  if (options_.record)
    conf << "      record all;\n      record_path " << (dir_.path() / "rec").string() << ";\n      record_unique off;\n";
  for (const std::string& url : options_.push) conf << "      push " << url << ";\n";
  conf << "    }\n  }\n}\n";
  if (tls_port_) {
    write_text(dir_.path() / "server.crt", *options_.tls_certificate_pem);
    write_text(dir_.path() / "server.key", options_.tls_key_pem.value_or(""));
    conf << "stream {\n  server {\n    listen 127.0.0.1:" << tls_port_ << " ssl;\n"
         << "    ssl_certificate " << (dir_.path() / "server.crt").string() << ";\n"
         << "    ssl_certificate_key " << (dir_.path() / "server.key").string() << ";\n"
         << "    proxy_pass 127.0.0.1:" << port_ << ";\n  }\n}\n";
  }
  write_text(dir_.path() / "nginx.conf", conf.str());
  start();
}

NginxRtmp::~NginxRtmp() { stop(); }

bool NginxRtmp::start() {
  if (child_) return true;
  platform::process::Command command;
  command.program = platform::process::find_program("nginx").value_or("/usr/sbin/nginx");
  command.args = {"-c", (dir_.path() / "nginx.conf").string(), "-p", dir_.path().string(), "-e",
                  (dir_.path() / "error.log").string()};
  auto child = platform::process::spawn(std::move(command));
  if (!child) {
    error_ = child.error().message();
    return false;
  }
  child_ = std::move(*child);
  const bool up = eventually([&] { return accepts(port_) && (!tls_port_ || accepts(tls_port_)); },
                             std::chrono::seconds(10));
  if (!up) {
    error_ = "nginx did not start listening within 10 s: " + error_log();
    stop();
    return false;
  }
  error_.clear();
  return true;
}

void NginxRtmp::stop() {
  if (!child_) return;
  child_->signal(SIGQUIT);
  auto ended = child_->wait_for(std::chrono::seconds(5));
  if (!ended || !*ended) {
    child_->terminate();
    (void)child_->wait();
  }
  child_.reset();
}

std::string NginxRtmp::error_log() const { return read_text(dir_.path() / "error.log"); }

std::optional<platform::process::Child> start_ffmpeg(const std::vector<std::string>& args) {
  platform::process::Command command;
  command.program = "ffmpeg";
  command.args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(command));
  if (!child) return std::nullopt;
  return std::move(*child);
}

FfmpegRun run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds limit) {
  FfmpegRun run;
  auto child = start_ffmpeg(args);
  if (!child) {
    run.errors = "ffmpeg could not start";
    return run;
  }
  std::string errors;
  std::thread reader([&] {
    auto text = platform::process::read_all(child->err);
    if (text) errors = *text;
  });
  auto status = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  if (!status || !*status) {
    child->terminate();
    (void)child->wait();
    reader.join();
    run.errors = "ffmpeg did not finish within the limit: " + errors;
    return run;
  }
  reader.join();
  run.ok = (*status)->success();
  run.errors = errors;
  return run;
}

std::vector<std::string> probe_packets(const std::filesystem::path& file, const std::string& stream) {
  platform::process::Command command;
  command.program = "ffprobe";
  command.args = {"-hide_banner", "-loglevel", "error", "-select_streams", stream, "-show_entries",
                  "packet=pts,size,flags", "-of", "csv=p=0", file.string()};
  command.out = platform::process::Stream::pipe;
  auto child = platform::process::spawn(std::move(command));
  std::vector<std::string> lines;
  if (!child) return lines;
  auto text = platform::process::read_all(child->out);
  (void)child->wait_for(std::chrono::seconds(30));
  std::istringstream in(text.value_or(""));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace test_support
