#include "app/support_report.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "app/backup.hpp"
#include "app/report.hpp"
#include "app/version.hpp"
#include "core/backup.hpp"
#include "core/json.hpp"
#include "core/obs_settings.hpp"
#include "core/paths.hpp"
#include "core/partial_files.hpp"
#include "core/redact.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "media/ffmpeg.hpp"
#include "obs/client.hpp"
#include "platform/disk.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/tree.hpp"

namespace app::report {
namespace {

namespace tree = platform::tree;

// Where the secrets the report must not show are kept.
struct SecretPlace {
  std::string_view file;
  std::string_view pointer;
};
constexpr SecretPlace secret_places[] = {
    {"obs.json", "/password"},  {"relay.json", "/destinations/*/key"}, {"relay.json", "/ingestKey"},
    {"deck.json", "/token"},    {"titler.json", "/token"},             {"chat.json", "/token"},
};

#if defined(__x86_64__)
constexpr std::string_view architecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view architecture = "aarch64";
#else
constexpr std::string_view architecture = "unknown";
#endif

// One value of an os-release text, unquoted; none when the key is absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  for (std::string_view line : core::text::split(text, '\n')) {
    line = core::text::trim(line);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::vector<SettingsFileStatus> settings_files(const Path& data_dir) {
  std::vector<SettingsFileStatus> out;
  auto root = tree::open_root(data_dir);
  if (!root) return out;
  auto listing = tree::open_listing(*root);
  if (!listing) return out;
  std::error_code ec;
  while (auto entry = listing->next(ec)) {
    if (entry->kind != tree::Kind::file || !entry->name.ends_with(".json")) continue;
    SettingsFileStatus status;
    status.name = core::text::lossy_utf8(entry->name);
    status.size = entry->size;
    if (status.size > max_checked_settings_bytes) {
      status.problem = "larger than 16 MiB";
    } else {
      auto text = core::storage::read_file(data_dir / entry->name, max_checked_settings_bytes);
      if (!text) {
        status.problem = text.error().kind == core::storage::ReadFailure::too_large
                             ? std::string("larger than 16 MiB")
                             : platform::files::message(text.error().code);
        if (text.error().kind == core::storage::ReadFailure::not_regular) status.problem = "not a regular file";
      } else if (auto parsed = core::json::parse(*text); !parsed) {
        status.problem = parsed.error();
      }
    }
    out.push_back(std::move(status));
  }
  return out;
}

std::string system_text(const platform::system::HostFacts& host) {
  const std::string name = os_release_value(host.os_release, "NAME").value_or("Linux");
  const std::string version = os_release_value(host.os_release, "VERSION_ID").value_or("");
  return name + " " + version + ", kernel " + host.kernel;
}

std::string build_report_text(const ReportInputs& in) {
  std::string t;
  auto line = [&t](std::string_view text) {
    t += text;
    t += '\n';
  };
  line("kivo-tools support report");
  line(fmt::format("Made {}. Passwords, keys, tokens and your user folder are replaced with [redacted] and ~.", in.made));
  line("");
  line(fmt::format("Version: {} (linux, {})", kVersion, architecture));
  line("System: " + system_text(in.host));
  line(fmt::format("Processor: {}, {} threads", in.host.cpu_model.empty() ? "processor" : in.host.cpu_model,
                   in.host.cpu_threads));
  if (in.host.memory_bytes) line("Memory: " + core::storage::size_text(*in.host.memory_bytes));
  line(std::string("Portable: ") + (in.portable ? "yes" : "no"));
  line("Data folder: " + in.data_dir.string());
  if (in.free_bytes) line("Free space on its drive: " + core::storage::size_text(*in.free_bytes));
  {
    std::string modules = "Modules: ";
    for (std::size_t i = 0; i < in.facts.modules.size(); ++i) modules += (i ? ", " : "") + in.facts.modules[i];
    line(modules);
  }
  line("");
  line("FFmpeg: " + in.ffmpeg_line);
  line("OBS: " + in.obs_line);
  line("");
  line("Connections:");
  if (in.facts.connections.empty()) line("  none in this build");
  for (const Account& account : in.facts.connections)
    line("  " + account.label + ": " + (account.signed_in ? "signed in" : "not signed in"));
  if (!in.facts.unsaved.empty()) {
    std::string unsaved = "Unsaved changes in: ";
    for (std::size_t i = 0; i < in.facts.unsaved.size(); ++i) unsaved += (i ? ", " : "") + in.facts.unsaved[i];
    line(unsaved);
  }
  line("");
  line(fmt::format("Recent failures ({}):", in.facts.failures.size()));
  for (const std::string& failure : in.facts.failures) line("  " + failure);
  line("");
  line("Settings files:");
  std::vector<SettingsFileStatus> files = settings_files(in.data_dir);
  std::sort(files.begin(), files.end(), [](const SettingsFileStatus& a, const SettingsFileStatus& b) {
    return std::tie(a.name, a.size, a.problem) < std::tie(b.name, b.size, b.problem);
  });
  for (const SettingsFileStatus& file : files)
    line("  " + file.name + "  " + core::storage::size_text(file.size) + "  " +
         (file.problem ? "does not read: " + *file.problem : std::string("reads")));
  line("");
  {
    auto note = core::storage::read_file(in.data_dir / "crash.txt", 4 * max_crash_bytes);
    const std::vector<std::string> notes =
        note && core::text::is_valid_utf8(*note) ? crash_entries(*note) : std::vector<std::string>{};
    line(fmt::format("Crash notes ({}):", notes.size()));
    const std::size_t shown = std::min<std::size_t>(3, notes.size());
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string& entry = notes[notes.size() - 1 - i];
      std::string_view rest = entry;
      while (!rest.empty()) {
        const auto eol = rest.find('\n');
        std::string_view piece = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        line("  " + std::string(piece));
      }
    }
  }
  line("");
  line("A crash note covers only failures inside kivo-tools' own code. A crash inside FFmpeg, a driver or the "
       "operating system leaves none.");

  core::redact::RedactSet redact;
  for (const SecretPlace& place : secret_places) {
    auto value = backup::read_json_file(in.data_dir / std::string(place.file));
    if (!value || !*value) continue;
    std::vector<std::string_view> texts;
    core::backup::collect_texts(**value, core::backup::pattern_segments(place.pointer), texts);
    for (std::string_view secret : texts) redact.add(secret);
  }
  if (in.obs_password_env && core::text::is_valid_utf8(*in.obs_password_env)) redact.add(*in.obs_password_env);
  if (in.home && core::text::is_valid_utf8(*in.home)) redact.set_profile(*in.home);
  return core::redact::redact_text(redact, t);
}

std::string ffmpeg_line(const Path& data_dir, const core::blocking::CancelToken& cancel) {
  auto tools = media::ffmpeg::locate(data_dir, cancel);
  if (!tools) return "not found: " + tools.error();
  return tools->ffmpeg_path.string() + "\n  " + tools->version_line;
}

std::string obs_line(const Path& data_dir, bool obs_in_use) {
  if (!obs_in_use) return "turned off in kivo-tools (No OBS mode)";
  auto settings = core::obs_settings::ObsSettings::for_connection(data_dir);
  if (!settings) return "settings do not read: " + settings.error();
  const std::string& url = settings->url;
  const bool here = url.find("127.0.0.1") != std::string::npos || url.find("localhost") != std::string::npos ||
                    url.find("[::1]") != std::string::npos;
  const std::string where = here ? "on this computer" : "on another computer";
  obs::ConnectOptions options = obs::ConnectOptions::from_settings(*settings);
  options.timeout = std::chrono::seconds(3);
  options.event_subscriptions = 0;
  auto client = obs::client::connect(options);
  if (!client) return "not reached " + where + ": " + client.error().user_text(url);
  return fmt::format("connected {}: OBS {}, obs-websocket {}", where, obs::client::studio_version(**client),
                     (*client)->obs_websocket_version);
}

std::string make_report(const Path& data_dir, ReportFacts facts, bool obs_in_use, core::blocking::JobState& job,
                        const core::blocking::CancelToken& cancel) {
  ReportInputs in;
  in.data_dir = data_dir;
  in.facts = std::move(facts);
  job.set_progress(std::nullopt, "Reading the FFmpeg version");
  in.ffmpeg_line = ffmpeg_line(data_dir, cancel);
  job.set_progress(std::nullopt, "Connecting to OBS");
  in.obs_line = obs_line(data_dir, obs_in_use);
  job.set_progress(std::nullopt, "Reading settings files");
  in.made = core::time::format_file_time(core::time::now_file_time());
  in.host = platform::system::host_facts();
  in.portable = core::paths::portable_data_dir().has_value();
  in.free_bytes = platform::disk::free_bytes(data_dir);
  in.home = platform::env::get("HOME");
  in.obs_password_env = platform::env::get("KIVO_OBS_PASSWORD");
  return build_report_text(in);
}

std::string note_stamp(std::string_view note) {
  if (!note.starts_with("---- ")) return {};
  std::string_view rest = note.substr(5);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !space(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

std::optional<std::string> check_crash_notice(const Path& data_dir) {
  auto note = core::storage::read_file(data_dir / "crash.txt", 4 * max_crash_bytes);
  if (!note || !core::text::is_valid_utf8(*note)) return std::nullopt;
  const std::vector<std::string> notes = crash_entries(*note);
  if (notes.empty() || notes.back().size() <= 4 || !notes.back().starts_with("---- ")) return std::nullopt;
  const std::string stamp = note_stamp(notes.back());
  auto seen = core::storage::read_file(data_dir / "crash-seen.txt", 4096);
  const std::string_view seen_text = seen && core::text::is_valid_utf8(*seen) ? std::string_view(*seen) : "";
  if (core::text::trim(seen_text) == stamp) return std::nullopt;
  (void)core::storage::write_file_atomic(data_dir / "crash-seen.txt", stamp);
  if (auto ms = core::time::parse_rfc3339(stamp)) {
    const core::time::FileTime ticks = core::time::kUnixEpochTicks + *ms * 10'000;
    const core::time::LocalDateTime t = core::time::local_date_time(ticks);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
  }
  return stamp;
}

}  // namespace app::report
