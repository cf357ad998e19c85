// OBS connection settings and the running program's "Use OBS" switch.
//
// The settings live in "obs.json" in the data folder, shared by every tool and
// by the OBS agent server program. The file holds the OBS WebSocket password in
// the clear (the agent server reads the same file), so it is written
// owner-only (0600). KIVO_OBS_URL and KIVO_OBS_PASSWORD override the stored
// address and password for a connection without changing the file.
//
// Nothing is cached: every read goes to the file. Reads and writes are
// whole-file operations on the calling thread; the atomic write keeps a
// concurrent reader from seeing half a file. Any thread may call.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::obs_settings {

inline constexpr const char* kDefaultUrl = "ws://127.0.0.1:4455";

struct ObsSettings {
  std::string url = kDefaultUrl;  // address of the OBS WebSocket server, used as stored
  std::string password;           // OBS WebSocket password; empty means none
  bool enabled = true;            // the user's "Use OBS" choice

  // Reads one settings file. Keys may come in any order, unknown keys are
  // ignored and missing ones take their defaults; a missing file gives the
  // defaults. Failure: "<path>: <reason>" for a read error, a file over
  // storage::kMaxSettingsBytes ("the file is too large"), a malformed
  // document, a key given twice or a value of the wrong type.
  static Result<ObsSettings> read_file(const std::filesystem::path& file);
  // The same rules for the text of such a file; `file` names it in messages.
  static Result<ObsSettings> parse(const std::filesystem::path& file, std::string_view text);

  // Reads "obs.json" in `folder`; only when that file's attributes cannot be
  // read and "obs-mcp.json" there can, reads that file instead (its own keys
  // are ignored). Failure as for `read_file`.
  static Result<ObsSettings> load_file(const std::filesystem::path& folder);

  // The settings of `folder` to connect with: the stored ones with the
  // environment overrides applied (each when set to valid UTF-8, even when
  // empty). Failure: the load error, or "OBS is turned off in kivo-tools. Turn
  // on Use OBS in Settings to use it." when the user turned OBS off.
  static Result<ObsSettings> for_connection(const std::filesystem::path& folder);

  // The file form: {"enabled", "url", "password"} in that order, two-space
  // indentation, one line feed at the end.
  std::string to_json_text() const;

  // Writes "obs.json" in `folder` atomically, owner-only. Failure:
  // "<path>: <reason>"; the old file stays.
  Status save_file(const std::filesystem::path& folder) const;

  bool operator==(const ObsSettings&) const = default;
};

// The running program's mirror of the stored "enabled" value, read without
// locking from any thread so tools can hide or refuse OBS work cheaply every
// frame. The window's application object owns one, set at start from the
// stored value (on when the file cannot be read), and hands it to everything
// that follows the switch. Any thread.
class ObsUse {
 public:
  explicit ObsUse(bool in_use = true) : in_use_(in_use) {}
  bool in_use() const { return in_use_.load(std::memory_order_relaxed); }
  void set(bool in_use) { in_use_.store(in_use, std::memory_order_relaxed); }

 private:
  std::atomic<bool> in_use_;
};

// Whether OBS may be used: always when there is no switch (console programs).
inline bool obs_in_use(const ObsUse* use) { return use == nullptr || use->in_use(); }

// Loads the settings of `folder`, sets "enabled" and saves them there (url and
// password as read); on success `use` (when given) follows. Failure: the load
// or save error text, and `use` stays as it was.
Status set_obs_enabled(const std::filesystem::path& folder, bool enabled, ObsUse* use = nullptr);

}  // namespace core::obs_settings
