// The Relay tab's page: the destinations editor with its save bar, the
// status of a running relay, the upload estimate, the server settings with
// "Export server config", the relay's log, and the toolbar's Start / Stop.
// It edits a working copy of relay.json (`draft`); Save, or Start with
// unsaved edits, writes it. UI thread only; the relay itself runs on its own
// threads behind the shared handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "relay/handle.hpp"
#include "ui/job.hpp"

namespace ui {
class Context;
}

namespace relay::tab {

inline constexpr std::string_view tool_title = "Relay";
inline constexpr std::string_view module_description =
    "RTMP relay that sends one stream to several platforms without re-encoding.";
inline constexpr app::SearchSection search_sections[] = {
    {"Destination settings", "server URL stream key connection"},
    {"Re-encoding", "encoder bitrate resize audio"},
    {"Destinations", "RTMP streaming platforms"},
    {"Streaming app setup", "OBS server stream key"},
    {"Server settings", "network listen address deployment"},
    {"Log", "diagnostics retries"},
};

inline constexpr std::size_t MAX_DESTINATIONS = 16;

struct Preset {
  std::string_view label;
  std::string_view url;
};
inline constexpr Preset PRESETS[] = {
    {"Twitch", "rtmp://live.twitch.tv/app"},
    {"YouTube", "rtmp://a.rtmp.youtube.com/live2"},
    {"YouTube (RTMPS)", "rtmps://a.rtmps.youtube.com:443/live2"},
    {"Custom", ""},
};

// A notice or an error line under a section.
struct Outcome {
  bool error = false;
  std::string text;
};

// Equal as the save bar and Start compare settings: byte for byte.
bool same_destinations(const std::vector<Destination>& a, const std::vector<Destination>& b);
bool same_settings(const Config& a, const Config& b);

// The six texts of a status row: name, state, bitrate, uptime, dropped
// frames, reconnects.
std::vector<std::string> status_texts(const DestinationStatus& status);
// The dimmed upload line under the status.
std::string upload_summary(const Snapshot& snapshot, const Config& draft);
// The name a destination added from `label` gets among `existing`.
std::string preset_name(std::string_view label, const std::vector<Destination>& existing);
// The name of a duplicate of `source` among `existing`.
std::string duplicate_name(std::string_view source, const std::vector<Destination>& existing);
// The TCP port the export's help text names.
std::uint16_t export_port(const Config& draft);

class RelayPage {
 public:
  // Reads `data_folder`'s relay.json; a readable file without an ingest key
  // gets one and is written at once. The relay is not started.
  explicit RelayPage(const std::filesystem::path& data_folder);
  ~RelayPage();
  RelayPage(const RelayPage&) = delete;
  RelayPage& operator=(const RelayPage&) = delete;

  void ui(ui::Context& ctx);
  void toolbar(ui::Context& ctx);
  // The window is closing: ends the streams once when the relay runs.
  void stop_on_exit(ui::Context& ctx);

  // The save bar's Save; nothing or "Could not save <path>: <reason>".
  std::optional<std::string> save();
  void revert();
  // What a click on Start does; `message` holds a refusal.
  void start();
  // Starts the Stop job unless one runs.
  void stop(ui::Context& ctx);
  void add_preset(const Preset& preset);
  void duplicate(std::size_t index);
  void remove(std::size_t index);
  // Writes the server form of `draft` to `path`; sets the export message.
  void export_to(const std::filesystem::path& path);

  bool has_unsaved_changes() const { return !same_settings(draft_, saved_); }
  Config& draft() { return draft_; }
  const Config& saved() const { return saved_; }
  const std::vector<bool>& show_keys() const { return show_keys_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  const std::optional<std::string>& save_error() const { return save_error_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<Outcome>& export_message() const { return export_message_; }
  const std::shared_ptr<RelayHandle>& relay() const { return relay_; }
  bool stopping() const { return stop_job_.is_running(); }
  const std::filesystem::path& settings_path() const { return settings_path_; }

 private:
  void destinations_editor(ui::Context& ctx);
  void destination_card(ui::Context& ctx, std::size_t index, std::optional<std::size_t>& duplicate_request,
                        std::optional<std::size_t>& remove_request);
  void destination_body(ui::Context& ctx, std::size_t index, std::optional<std::size_t>& duplicate_request,
                        std::optional<std::size_t>& remove_request);
  void server_settings(ui::Context& ctx);
  void log_section(ui::Context& ctx);
  void status_display(ui::Context& ctx, const Snapshot& snapshot);
  void save_bar(ui::Context& ctx);
  void collect_export();

  std::filesystem::path settings_path_;
  Config draft_;
  Config saved_;
  std::vector<bool> show_keys_;
  std::optional<std::string> load_error_;
  std::optional<std::string> save_error_;
  std::optional<std::string> message_;
  std::optional<Outcome> export_message_;
  // The save dialog's answer, while one is open.
  std::optional<std::future<std::optional<std::filesystem::path>>> export_dialog_;
  bool keep_bad_file_ = false;  // the unreadable relay.json is kept before the first write
  std::shared_ptr<RelayHandle> relay_;
  ui::job::JobHandle<void> stop_job_{"Stop relay"};
  bool waker_installed_ = false;
};

}  // namespace relay::tab
