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
#include "core/obs_settings.hpp"
#include "media/panel/ffmpeg_setup.hpp"
#include "obs/shared.hpp"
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
// What the streaming app puts in its Server field: "rtmp://<host:port>/<app>",
// with an unspecified listen address replaced by this computer's loopback.
std::string server_address(std::string_view listen, std::string_view app);

struct Encoder {
  std::string_view id;
  std::string_view label;
};
// In the order the encoder test tries them.
inline constexpr Encoder ENCODERS[] = {
    {"h264_nvenc", "NVIDIA NVENC"},
    {"h264_qsv", "Intel Quick Sync"},
    {"h264_amf", "AMD AMF"},
    {"libx264", "x264 (CPU)"},
};
// The encoder's display text: its label, "<label> (failed test)" when a
// finished test did not pass it, and the id itself outside the catalogue.
std::string encoder_label(const std::optional<std::vector<std::string>>& working, std::string_view id);
// The profile "Re-encode" starts from.
Profile default_profile();
// Pulls every field of a profile into the range its control offers.
void clamp_profile(Profile& profile);

class RelayPage {
 public:
  // Reads `data_folder`'s relay.json; a readable file without an ingest key
  // gets one and is written at once. The relay is not started.
  // `obs_use` is the window's "Use OBS" switch (none: OBS always in use).
  explicit RelayPage(const std::filesystem::path& data_folder,
                     std::shared_ptr<core::obs_settings::ObsUse> obs_use = nullptr);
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
  // "Export server config": the save dialog on its own thread; the page
  // writes the file when it sees the answer.
  void ask_export(ui::Context& ctx);
  bool export_dialog_open() const { return export_dialog_.has_value(); }
  // Writes the server form of `draft` to `path`; sets the export message.
  void export_to(const std::filesystem::path& path);
  // "Replace" after "Configure OBS": points OBS's stream at this relay.
  void configure_obs(ui::Context& ctx);
  // "New key".
  void new_ingest_key() { draft_.ingest_key = config::new_ingest_key(); }
  // The encoder test's upkeep, once per frame while a destination re-encodes:
  // takes a finished result and starts a test when none is known. A failed
  // test is tried again only when FFmpeg's location changes or after 60 s.
  void poll_encoder_test(ui::Context& ctx);
  void set_working_encoders(std::vector<std::string> working) { working_encoders_ = std::move(working); }
  const std::optional<std::vector<std::string>>& working_encoders() const { return working_encoders_; }
  const std::optional<Outcome>& setup_message() const { return setup_message_; }
  bool configuring_obs() const { return obs_job_.is_running(); }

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
  void streaming_app_setup(ui::Context& ctx);
  void reencode_section(ui::Context& ctx, Destination& destination);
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

  std::shared_ptr<core::obs_settings::ObsUse> obs_use_;
  std::shared_ptr<obs::SharedClient> obs_;
  bool show_ingest_key_ = false;
  bool confirm_obs_setup_ = false;
  ui::job::JobHandle<std::string> obs_job_{"Configure OBS for relay"};
  std::optional<Outcome> setup_message_;

  media::panel::FfmpegStatus ffmpeg_;
  ui::job::JobHandle<std::vector<std::string>> encoder_job_{"Test H.264 encoders"};
  std::optional<std::vector<std::string>> working_encoders_;
  struct FailedTest {
    std::filesystem::path ffmpeg;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<FailedTest> failed_test_;
};

}  // namespace relay::tab
