// The support report: a plain-text description of this computer's setup that
// the user copies or saves for a bug report, made on this computer and never
// sent anywhere; and the crash notice that the next start shows once after an
// unhandled failure left a crash note.
//
// No drawing here. `make_report` is the body of the report job (any thread);
// `build_report_text` only formats what it is given, so the whole text is
// tested from fixed inputs. Passwords, stream keys, page tokens and the
// user's home folder never appear in the text: it is redacted as a whole
// after it is assembled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "platform/system.hpp"

namespace app::report {

using Path = std::filesystem::path;

inline constexpr std::uint64_t max_checked_settings_bytes = 16ULL << 20;

// One .json file directly in the data folder.
struct SettingsFileStatus {
  std::string name;   // invalid UTF-8 replaced
  std::uint64_t size = 0;
  std::optional<std::string> problem;  // absent when it reads as one JSON value
  bool operator==(const SettingsFileStatus&) const = default;
};

// Every regular file (no folder, no link) directly in `data_dir` whose name
// ends in ".json", in listing order; over 16 MiB is "larger than 16 MiB"
// without being read. Never fails: a folder that cannot be listed gives none.
std::vector<SettingsFileStatus> settings_files(const Path& data_dir);

// The facts only the window knows, gathered on the UI thread.
struct Account {
  std::string label;
  bool signed_in = false;
};
struct ReportFacts {
  std::vector<std::string> modules;   // every tool's title, in tab order
  std::vector<Account> connections;   // provider accounts, in the registry's order
  std::vector<std::string> failures;  // at most 20, newest first
  std::vector<std::string> unsaved;   // titles of tools with unsaved changes
};

// Everything the text is made of.
struct ReportInputs {
  Path data_dir;
  ReportFacts facts;
  std::string made;         // UTC time text of "Made"
  std::string ffmpeg_line;  // after "FFmpeg: "
  std::string obs_line;     // after "OBS: "
  platform::system::HostFacts host;
  bool portable = false;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::string> home;               // the user folder, replaced by "~"
  std::optional<std::string> obs_password_env;   // KIVO_OBS_PASSWORD, replaced as a secret
};

// "Debian GNU/Linux 12, kernel 6.1.0-9-amd64" from /etc/os-release's NAME
// ("Linux" when missing) and VERSION_ID (empty when missing) and the kernel.
std::string system_text(const platform::system::HostFacts& host);

// The report, redacted; lines end with one line feed.
std::string build_report_text(const ReportInputs& inputs);

// The FFmpeg line: its path and, on the next line, its version; else "not found: <why>".
std::string ffmpeg_line(const Path& data_dir, const core::blocking::CancelToken& cancel);
// The OBS line: connects once with a 3 second limit; nothing when OBS use is off.
std::string obs_line(const Path& data_dir, bool obs_in_use);

// The report job: FFmpeg, OBS, then the text.
std::string make_report(const Path& data_dir, ReportFacts facts, bool obs_in_use, core::blocking::JobState& job,
                        const core::blocking::CancelToken& cancel);

// The first word after "---- " of a crash note: its time stamp.
std::string note_stamp(std::string_view note);

// The start's one look at the crash note: when its newest note was not
// announced yet (its stamp differs from crash-seen.txt), records it there and
// gives the local time to show ("2025-01-31 16:05", or the stamp itself when
// it is no time). None otherwise.
std::optional<std::string> check_crash_notice(const Path& data_dir);

}  // namespace app::report
