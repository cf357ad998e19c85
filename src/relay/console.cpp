#include "relay/console.hpp"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "relay/start.hpp"
#include "relay/texts.hpp"

namespace relay::console {
namespace {

std::atomic<bool> g_stop_requested{false};

extern "C" void on_signal(int) { g_stop_requested.store(true); }

std::mutex g_out_mutex;

void write_out(std::FILE* stream, const std::string& text) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void log(std::string_view text) { write_out(stdout, log_line(text)); }

int exit_with(const std::string& message) {
  write_out(stderr, "kivo-relay: " + message + "\n");
  return 1;
}

std::string state_text(const DestinationStatus& d) {
  switch (d.state) {
    case DestinationState::waiting: return "waiting";
    case DestinationState::connecting: return "connecting";
    case DestinationState::live:
      return "live " + texts::rate(d.bitrate) + " for " + texts::duration(d.live_time.value_or(std::chrono::nanoseconds(0)));
    case DestinationState::retrying: return fmt::format("retrying in {} s", texts::retry_seconds(d.retry_in));
    case DestinationState::stopped: break;
  }
  return "stopped";
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &action, nullptr);
}

}  // namespace

std::string log_line(std::string_view text) {
  return core::time::format_file_time(core::time::now_file_time()) + " " + std::string(text) + "\n";
}

std::string usage(const std::filesystem::path& default_path) {
  return "Usage: kivo-relay [--config PATH]\n"
         "       kivo-relay --example-config\n"
         "\n"
         "RTMP relay. OBS streams to it once, and it sends a copy to every enabled destination\n"
         "without re-encoding. Logs go to standard output with stream keys masked. Ctrl+C ends\n"
         "the stream on every destination and exits.\n"
         "\n"
         "  --config PATH     settings file (default " +
         default_path.string() +
         ")\n"
         "  --example-config  print a settings template. Save it, add the destination keys\n"
         "                    and run with --config. The first run fills in ingestKey and\n"
         "                    saves it.\n"
         "  --version         print the version\n";
}

Config example_config() {
  Config c;
  c.listen = "0.0.0.0:1935";
  c.app = "live";
  c.destinations.push_back({"Twitch", "rtmp://live.twitch.tv/app", "", true, std::nullopt});
  c.destinations.push_back({"YouTube", "rtmps://a.rtmps.youtube.com:443/live2", "", true, std::nullopt});
  return c;
}

std::vector<std::string> status_lines(const Status& st) {
  if (!st.publisher || !st.stream_uptime) return {};
  std::vector<std::string> lines;
  lines.push_back("receiving " + texts::rate(st.ingest_bitrate) + " from " + st.publisher->to_string() + " for " +
                  texts::duration(*st.stream_uptime));
  for (const DestinationStatus& d : st.destinations) {
    lines.push_back(fmt::format("  {}: {}, dropped frames {}, reconnects {}", d.name, state_text(d), d.dropped_frames,
                                d.reconnects));
  }
  return lines;
}

std::string obs_server(const SocketAddress& bound, std::string_view app) {
  std::string host;
  if (bound.is_unspecified()) host = "<this computer's address>";
  else host = bound.v6 ? "[" + bound.ip_text() + "]" : bound.ip_text();
  return fmt::format("rtmp://{}:{}/{}", host, bound.port, core::text::trim(app));
}

int main(int argc, char** argv) {
  const std::filesystem::path default_path = core::paths::settings_file("relay.json");
  std::optional<std::filesystem::path> config_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config") {
      if (i + 1 >= argc) {
        write_out(stderr, "--config needs a path\n\n" + usage(core::paths::settings_file("relay.json")));
        return 2;
      }
      config_path = argv[++i];
    } else if (arg == "--example-config") {
      write_out(stdout, example_config().to_text());
      return 0;
    } else if (arg == "--version" || arg == "-V") {
      write_out(stdout, std::string(kVersion) + "\n");
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      write_out(stdout, usage(core::paths::settings_file("relay.json")));
      return 0;
    } else {
      write_out(stderr, "unknown argument " + arg + "\n\n" + usage(core::paths::settings_file("relay.json")));
      return 2;
    }
  }
  const std::filesystem::path path = config_path.value_or(default_path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec))
    return exit_with(path.string() + " not found. Create it with: kivo-relay --example-config > relay.json");
  auto config = Config::load(path);
  if (!config) return exit_with(config.error());
  if (core::text::trim(config->ingest_key).empty()) {
    config->ingest_key = config::new_ingest_key();
    if (auto saved = config->save(path); !saved)
      return exit_with("ingestKey is empty and the generated key could not be saved to " + path.string() + ": " +
                  saved.error());
    log("generated an ingest key and saved it to " + path.string());
  }
  install_signal_handlers();
  auto sink = std::make_shared<const std::function<void(const std::string&)>>([](const std::string& line) { log(line); });
  const std::filesystem::path data_dir = core::paths::data_dir();
  auto relay = start_relay(*config, sink, data_dir);
  if (!relay) return exit_with(relay.error());
  log("in OBS, open Settings > Stream, choose Custom and use server " +
      obs_server((*relay)->listen_address(), config->app));
  log("the stream key is ingestKey in " + path.string());
  auto last_status = Clock::now();
  while (!g_stop_requested.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Clock::now() - last_status < std::chrono::seconds(60)) continue;
    last_status = Clock::now();
    for (const std::string& line : status_lines(build_status(**relay))) log(line);
  }
  log("stopping");
  (*relay)->stop(std::chrono::seconds(3));
  relay->reset();
  return 0;
}

}  // namespace relay::console
