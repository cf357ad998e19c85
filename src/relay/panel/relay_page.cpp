#include "relay/panel/relay_page.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <fmt/format.h>

#include "core/naming.hpp"
#include "core/text.hpp"
#include "relay/address.hpp"
#include "relay/start.hpp"
#include "relay/target.hpp"
#include "relay/texts.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/job_progress.hpp"
#include "ui/section_links.hpp"
#include "ui/widgets.hpp"

namespace relay::tab {
namespace {

constexpr std::string_view kLoopbackExport = "0.0.0.0:1935";

void dimmed(ui::Context& ctx, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void coloured(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void show_outcome(ui::Context& ctx, const std::optional<Outcome>& outcome) {
  if (!outcome) return;
  if (outcome->error) ui::widgets::error_area(ctx, outcome->text);
  else ImGui::TextUnformatted(outcome->text.c_str());
}

// A collapsible task section that a navigation target (its title or one of
// its further names) opens.
bool task_section(ui::Context& ctx, std::string_view title, std::initializer_list<std::string_view> names) {
  std::optional<std::string_view> target;
  for (std::string_view name : names) {
    if (!target && ui::navigation::is_target(ctx, tool_title, name)) target = name;
  }
  if (target && *target == title) ui::navigation::section_heading(ctx, title);
  if (target) ImGui::SetNextItemOpen(true);
  const std::string label = std::string(title) + "###task-disclosure/" + std::string(tool_title) + "/" + std::string(title);
  const bool open = ImGui::CollapsingHeader(label.c_str());
  if (target) ui::navigation::take_target(ctx, *target, true);
  return open;
}

bool clashes(std::string_view name, const std::vector<Destination>& existing) {
  const std::string wanted = core::text::ascii_lower(name);
  return std::any_of(existing.begin(), existing.end(), [&](const Destination& d) {
    return core::text::ascii_lower(core::text::trim(d.name)) == wanted;
  });
}

std::string_view trim_end(std::string_view text) { return core::text::trim_end(text); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Draws `body` inside a thin frame in the theme's outline colour, with an
// 8-point inner margin, as wide as the available space.
template <class Body>
void framed(ui::Context& ctx, Body body) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 8));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(std::max(0.0f, width - 16));
  body();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 8;
  // An outline only, so drawing it after the content hides nothing.
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + width, bottom), ctx.theme().passive_outline, 3.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
}

// The first `chars` characters (UTF-8 code points) of `text`.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < chars; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

bool same_destinations(const std::vector<Destination>& a, const std::vector<Destination>& b) { return a == b; }

bool same_settings(const Config& a, const Config& b) {
  return a.listen == b.listen && a.app == b.app && a.ingest_key == b.ingest_key &&
         same_destinations(a.destinations, b.destinations);
}

std::vector<std::string> status_texts(const DestinationStatus& d) {
  std::string state;
  switch (d.state) {
    case DestinationState::waiting: state = "Waiting for a stream"; break;
    case DestinationState::connecting: state = "Connecting"; break;
    case DestinationState::live: state = "Live"; break;
    case DestinationState::retrying: state = fmt::format("Retrying in {} s", texts::retry_seconds(d.retry_in)); break;
    case DestinationState::stopped: state = "Stopped"; break;
  }
  return {d.name,
          state,
          d.live_time ? texts::rate(d.bitrate) : std::string(),
          d.live_time ? texts::duration(*d.live_time) : std::string(),
          std::to_string(d.dropped_frames),
          std::to_string(d.reconnects)};
}

std::string upload_summary(const Snapshot& snapshot, const Config& draft) {
  std::size_t on = 0;
  for (const Destination& d : draft.destinations) on += d.enabled ? 1 : 0;
  if (snapshot.status && snapshot.status->ingest_bitrate > 0) {
    const Status& st = *snapshot.status;
    std::uint64_t now = 0;
    for (const DestinationStatus& d : st.destinations) now += d.bitrate;
    std::uint64_t estimate = 0;
    for (const Destination& d : draft.destinations) {
      if (!d.enabled) continue;
      estimate += d.transcode ? std::uint64_t{d.transcode->bitrate_kbps} * 1000 + 160000 : st.ingest_bitrate;
    }
    return fmt::format("Upload: {} now, about {} with all {} destinations live.", texts::rate(now),
                       texts::rate(estimate), st.destinations.size());
  }
  return fmt::format("Upload: one stream per destination, {} on.", on);
}

std::string preset_name(std::string_view label, const std::vector<Destination>& existing) {
  if (!clashes(label, existing)) return std::string(label);
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", label, n);
    if (!clashes(candidate, existing)) return candidate;
  }
}

std::string duplicate_name(std::string_view source, const std::vector<Destination>& existing) {
  constexpr std::size_t kLimit = 64;
  std::string first = core::naming::copy_name(source, kLimit);
  if (!clashes(first, existing)) return first;
  const std::string_view base = trim_end(source);
  for (int n = 2; n <= 9999; ++n) {
    const std::string suffix = fmt::format(" copy {}", n);
    std::string candidate = std::string(trim_end(first_chars(base, kLimit - suffix.size()))) + suffix;
    if (!clashes(candidate, existing)) return candidate;
  }
  return first;
}

std::uint16_t export_port(const Config& draft) {
  const Config server = draft.for_server();
  auto parsed = parse_socket_address(core::text::trim(server.listen));
  return parsed ? parsed->port : 1935;
}

RelayPage::RelayPage(const std::filesystem::path& data_folder, std::shared_ptr<core::obs_settings::ObsUse> obs_use)
    : settings_path_(data_folder / "relay.json"),
      relay_(std::make_shared<RelayHandle>(settings_path_, data_folder)),
      obs_use_(obs_use),
      obs_(std::make_shared<obs::SharedClient>([data_folder] { return obs::ConnectOptions::load_quick(data_folder); },
                                               std::move(obs_use))),
      ffmpeg_(data_folder) {
  auto loaded = Config::load(settings_path_);
  if (!loaded) {
    load_error_ = loaded.error();
    keep_bad_file_ = true;
  } else {
    draft_ = std::move(*loaded);
    if (core::text::trim(draft_.ingest_key).empty()) {
      draft_.ingest_key = config::new_ingest_key();
      if (auto written = draft_.save(settings_path_); !written)
        save_error_ = "Could not save " + settings_path_.string() + ": " + written.error();
    }
  }
  saved_ = draft_;
  show_keys_.assign(draft_.destinations.size(), false);
}

RelayPage::~RelayPage() = default;

std::optional<std::string> RelayPage::save() {
  if (keep_bad_file_) {
    // An unreadable file still holds the user's keys: keep it beside the new one.
    if (auto kept = config::keep_unreadable(settings_path_); !kept)
      return "Could not save " + settings_path_.string() + ": " + kept.error();
    keep_bad_file_ = false;
  }
  if (auto written = draft_.save(settings_path_); !written)
    return "Could not save " + settings_path_.string() + ": " + written.error();
  saved_ = draft_;
  return std::nullopt;
}

void RelayPage::revert() {
  draft_ = saved_;
  show_keys_.assign(draft_.destinations.size(), false);
}

void RelayPage::start() {
  message_.reset();
  std::vector<std::string> problems = check_config(draft_);
  if (!problems.empty()) {
    message_ = join_lines(problems);
    return;
  }
  if (working_encoders_) {
    for (const Destination& d : draft_.destinations) {
      if (!d.enabled || !d.transcode) continue;
      if (std::find(working_encoders_->begin(), working_encoders_->end(), d.transcode->encoder) !=
          working_encoders_->end())
        continue;
      message_ = fmt::format("{}: {} failed a test run on this computer. Choose another encoder.", d.name,
                             encoder_label(std::nullopt, d.transcode->encoder));
      return;
    }
  }
  if (has_unsaved_changes()) {
    if (auto failed = save()) {
      message_ = *failed;
      return;
    }
  }
  (void)relay_->start(draft_);  // a failure is the relay's last error, shown by the toolbar
}

void RelayPage::stop(ui::Context& ctx) {
  if (stop_job_.is_running()) return;
  std::shared_ptr<ui::job::JobEntry> entry = stop_job_.begin(ctx);
  ui::job::detail::launch<void>(entry, stop_job_.result_slot(), ui::job::detail::shared_context(ctx),
                                [relay = relay_, state = entry->state](const core::blocking::CancelToken&) -> core::Status {
                                  state->set_progress(0.0f, "Ending the stream on each destination");
                                  relay->stop();
                                  return {};
                                });
}

void RelayPage::stop_on_exit(ui::Context& ctx) {
  if (relay_->snapshot().state != RelayState::stopped && !stop_job_.is_running()) stop(ctx);
}

void RelayPage::add_preset(const Preset& preset) {
  if (draft_.destinations.size() >= MAX_DESTINATIONS) return;
  draft_.destinations.push_back(
      Destination{preset_name(preset.label, draft_.destinations), std::string(preset.url), "", true, std::nullopt});
  show_keys_.resize(draft_.destinations.size() - 1, false);
  show_keys_.push_back(false);
}

void RelayPage::duplicate(std::size_t index) {
  if (index >= draft_.destinations.size() || draft_.destinations.size() >= MAX_DESTINATIONS) return;
  Destination copy = draft_.destinations[index];
  copy.name = duplicate_name(copy.name, draft_.destinations);
  copy.key.clear();
  copy.enabled = false;
  draft_.destinations.insert(draft_.destinations.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
  show_keys_.resize(draft_.destinations.size() - 1, false);
  show_keys_.insert(show_keys_.begin() + static_cast<std::ptrdiff_t>(index) + 1, false);
}

void RelayPage::remove(std::size_t index) {
  if (index >= draft_.destinations.size()) return;
  draft_.destinations.erase(draft_.destinations.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < show_keys_.size()) show_keys_.erase(show_keys_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RelayPage::export_to(const std::filesystem::path& path) {
  if (auto written = draft_.for_server().save(path); !written)
    export_message_ = Outcome{true, "Could not save " + path.string() + ": " + written.error()};
  else
    export_message_ = Outcome{false, "Saved " + path.string()};
}

void RelayPage::ask_export(ui::Context& ctx) {
  if (export_dialog_) return;
  // The dialog runs on a thread of its own, so the window keeps drawing;
  // nothing ever waits for it (closing the window with it open included).
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  export_dialog_ = answer->get_future();
  auto dialogs = ctx.dialogs();
  std::weak_ptr<ui::Context> weak = ui::job::detail::shared_context(ctx);
  auto started = ui::job::start_detached_thread([answer, dialogs, weak] {
    std::optional<std::filesystem::path> chosen;
    if (dialogs) chosen = ui::widgets::save_file(*dialogs, "Export server config", "relay.json", {"JSON", {"json"}});
    answer->set_value(std::move(chosen));
    if (auto c = weak.lock()) c->request_repaint();
  });
  if (!started) export_dialog_.reset();
}

void RelayPage::collect_export() {
  if (!export_dialog_) return;
  if (export_dialog_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  std::optional<std::filesystem::path> chosen;
  try {
    chosen = export_dialog_->get();
  } catch (const std::exception&) {
    chosen.reset();  // the dialog thread went away without an answer
  }
  export_dialog_.reset();
  if (chosen) export_to(*chosen);
}

// ---------------------------------------------------------------------------
// Drawing

void RelayPage::ui(ui::Context& ctx) {
  ImGui::PushID("relay-page");
  if (auto outcome = obs_job_.take_result())
    setup_message_ = *outcome ? Outcome{false, **outcome} : Outcome{true, outcome->error()};
  collect_export();
  if (load_error_) ui::widgets::error_area(ctx, "Could not read settings: " + *load_error_);
  ui::widgets::section(ctx, "Relay",
                       "Receives the stream from OBS and sends it to every destination that is on. Copies pass "
                       "through unchanged unless a destination is set to re-encode.");
  const Snapshot snapshot = relay_->snapshot();
  if (snapshot.status && !snapshot.status->destinations.empty()) {
    if (snapshot.status->source && !snapshot.status->source->empty())
      dimmed(ctx, "Stream: " + *snapshot.status->source);
    ImGui::Dummy(ImVec2(0, 4));
    status_display(ctx, snapshot);
  }
  dimmed(ctx, upload_summary(snapshot, draft_));
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Each destination needs its own upload: the OBS bitrate, or its re-encode bitrate plus 160 kbps "
                    "audio. To upload once, run Relay on a server with Export server config.");
  if (snapshot.state != RelayState::stopped) ctx.request_repaint_after(1.0);

  framed(ctx, [&] { destinations_editor(ctx); });
  ImGui::Dummy(ImVec2(0, 6));

  if (task_section(ctx, "Streaming app setup", {"Streaming app setup", "OBS", "Streaming app"}))
    streaming_app_setup(ctx);
  if (obs_job_.is_running()) (void)ui::widgets::job_progress(ctx, obs_job_.state());
  show_outcome(ctx, setup_message_);
  if (task_section(ctx, "Server settings", {"Server settings", "Network", "Run on a server"})) server_settings(ctx);
  show_outcome(ctx, export_message_);
  if (task_section(ctx, "Log", {"Log"})) log_section(ctx);
  ImGui::PopID();
}

void RelayPage::status_display(ui::Context& ctx, const Snapshot& snapshot) {
  static constexpr std::pair<const char*, const char*> kColumns[] = {
      {"Destination", nullptr},
      {"State", nullptr},
      {"Bitrate", "What the relay sends to this destination now, audio and video together."},
      {"Uptime", nullptr},
      {"Dropped frames",
       "Frames skipped because this destination could not keep up. The relay skips to the next keyframe so the other "
       "destinations are not slowed down."},
      {"Reconnects",
       "How often the connection to this destination failed and the relay connected again. It waits up to 30 seconds "
       "between tries."},
  };
  const auto header = [&](std::size_t column) {
    dimmed(ctx, kColumns[column].first);
    if (kColumns[column].second) {
      ImGui::SameLine();
      ImGui::PushID(static_cast<int>(column));
      ui::widgets::hint(ctx, kColumns[column].second);
      ImGui::PopID();
    }
  };
  const auto& destinations = snapshot.status->destinations;
  if (ImGui::GetContentRegionAvail().x >= 900) {
    if (ImGui::BeginTable("relay-status", 6, ImGuiTableFlags_RowBg)) {
      ImGui::TableNextRow();
      for (std::size_t c = 0; c < 6; ++c) {
        ImGui::TableNextColumn();
        header(c);
      }
      for (const DestinationStatus& d : destinations) {
        ImGui::TableNextRow();
        for (const std::string& text : status_texts(d)) {
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(text.c_str());
          if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", d.address.c_str());
        }
      }
      ImGui::EndTable();
    }
    for (const DestinationStatus& d : destinations) {
      if (d.last_error) ui::widgets::error_area(ctx, d.name + ", last error: " + *d.last_error);
    }
    return;
  }
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const DestinationStatus& d = destinations[i];
    const std::vector<std::string> texts = status_texts(d);
    ImGui::PushID(static_cast<int>(i));
    framed(ctx, [&] {
    coloured(ctx.theme().strong_text, texts[0]);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", d.address.c_str());
    ImGui::TextUnformatted(texts[1].c_str());
    if (ImGui::BeginTable("status-card-grid", 2)) {
      for (std::size_t c = 2; c < 6; ++c) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        header(c);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(texts[c].c_str());
      }
      ImGui::EndTable();
    }
    if (d.last_error) ui::widgets::error_area(ctx, *d.last_error);
    });
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6));
  }
}

void RelayPage::destinations_editor(ui::Context& ctx) {
  ui::widgets::section(ctx, "Destinations",
                       "The platforms that get a copy of the stream. Each one needs the server URL and stream key "
                       "from that platform's stream settings.");
  if (show_keys_.size() < draft_.destinations.size()) show_keys_.resize(draft_.destinations.size(), false);
  const bool reencodes = std::any_of(draft_.destinations.begin(), draft_.destinations.end(),
                                     [](const Destination& d) { return d.transcode.has_value(); });
  if (reencodes) {
    poll_encoder_test(ctx);
    if (const auto& tools = ffmpeg_.result(); tools && !*tools)
      ui::widgets::error_area(ctx, "Re-encoding: " + tools->error());
  }
  if (draft_.destinations.empty()) dimmed(ctx, "No destinations yet.");
  std::optional<std::size_t> duplicate_request, remove_request;
  for (std::size_t i = 0; i < draft_.destinations.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    destination_card(ctx, i, duplicate_request, remove_request);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 6));
  }
  if (duplicate_request) duplicate(*duplicate_request);
  if (remove_request) remove(*remove_request);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Add");
  const bool can_grow = draft_.destinations.size() < MAX_DESTINATIONS;
  ImGui::BeginDisabled(!can_grow);
  for (const Preset& preset : PRESETS) {
    ImGui::SameLine();
    if (ImGui::Button(std::string(preset.label).c_str())) add_preset(preset);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Adds a destination with the platform's usual server. Custom starts blank. Copy the exact server "
                    "URL and stream key from the platform's dashboard.");
  ImGui::Dummy(ImVec2(0, 6));
  save_bar(ctx);
  if (save_error_) ui::widgets::error_area(ctx, *save_error_);
  for (const std::string& problem : check_config(draft_)) {
    if (draft_.destinations.empty() && problem == "no enabled destinations") continue;
    coloured(ctx.theme().warning, problem);
  }
  dimmed(ctx, "Stream keys are stored in plain text in relay.json in the settings folder.");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", settings_path_.string().c_str());
}

void RelayPage::destination_card(ui::Context& ctx, std::size_t index, std::optional<std::size_t>& duplicate_request,
                                 std::optional<std::size_t>& remove_request) {
  framed(ctx, [&] { destination_body(ctx, index, duplicate_request, remove_request); });
}

void RelayPage::destination_body(ui::Context& ctx, std::size_t index, std::optional<std::size_t>& duplicate_request,
                                 std::optional<std::size_t>& remove_request) {
  Destination& d = draft_.destinations[index];
  ImGui::Checkbox("On", &d.enabled);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Only destinations that are on get the stream. Changes apply after Stop and Start.");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180);
  ImGui::InputTextWithHint("##name", "Destination name", &d.name);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Your label for this destination, shown in the stats and the log.");
  if (!d.enabled) {
    ImGui::SameLine();
    dimmed(ctx, "Off");
  }
  const bool refused = !parse_target(d.url, d.key).has_value();
  ImGui::SetNextItemOpen(refused, ImGuiCond_Once);
  if (task_section(ctx, "Connection", {"Connection", "Destination settings"})) {
    const float width = std::clamp(ImGui::GetContentRegionAvail().x - 130.0f, 100.0f, 400.0f);
    if (ImGui::BeginTable("connection", 2)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ui::fields::label_with_hint(ctx, "Server URL",
                          "The platform's ingest server, from its stream settings. rtmps:// is encrypted and rtmp:// "
                          "is not. Use rtmps:// when the platform offers it.");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(width);
      ImGui::InputTextWithHint("##url", "rtmp://", &d.url);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ui::fields::label_with_hint(ctx, "Stream key",
                          "The key from the platform's stream settings. Anyone with it can stream to your channel. A "
                          "key at the end of the Server URL also works.");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(width);
      ImGui::InputTextWithHint("##key", "Stream key needed", &d.key,
                               show_keys_[index] ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password);
      ImGui::EndTable();
    }
    bool show = show_keys_[index];
    if (ImGui::Checkbox("Show stream key", &show)) show_keys_[index] = show;
    const std::string reencode_title =
        std::string("Re-encoding \u00b7 ") + (d.transcode ? "Custom" : "Original stream") + "###Re-encoding";
    const bool targeted = ui::navigation::is_target(ctx, tool_title, "Re-encoding");
    if (targeted) {
      ui::navigation::section_heading(ctx, "Re-encoding");
      ImGui::SetNextItemOpen(true);
    }
    const bool reencode_open = ImGui::CollapsingHeader(reencode_title.c_str());
    if (targeted) ui::navigation::take_target(ctx, "Re-encoding", true);
    if (reencode_open) reencode_section(ctx, d);
    ImGui::BeginDisabled(draft_.destinations.size() >= MAX_DESTINATIONS);
    if (ImGui::Button("Duplicate")) duplicate_request = index;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Copies the server and re-encode settings. The stream key stays empty and the copy starts "
                        "turned off.");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Remove")) remove_request = index;
  }
}

void RelayPage::save_bar(ui::Context& ctx) {
  const bool differ = has_unsaved_changes();
  ImGui::BeginDisabled(!differ);
  if (ImGui::Button("Save")) save_error_ = save();
  ImGui::EndDisabled();
  if (!differ) return;
  ImGui::SameLine();
  if (ImGui::Button("Revert")) revert();
  ImGui::SameLine();
  dimmed(ctx, "Unsaved changes");
}

void RelayPage::server_settings(ui::Context& ctx) {
  ui::widgets::section(ctx, "Network",
                       "Where the relay listens for your streaming app, and how to run it on a server instead of this "
                       "computer.");
  if (ImGui::BeginTable("network", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, "Listen address",
                        "127.0.0.1 accepts OBS on this computer only. 0.0.0.0 also accepts other computers on the "
                        "network. The number after the colon is the port.");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("##listen", &draft_.listen);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, "Application",
                        "The name after the port in the OBS Server address, such as live. If you change it, update "
                        "OBS too.");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("##app", &draft_.app);
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 4));
  const std::uint16_t port = export_port(draft_);
  const std::string help = fmt::format(
      "Saves these settings for running kivo-relay on a server instead. There, run kivo-relay --config relay.json and "
      "allow TCP port {}. Point OBS at rtmp://<server address>:{}/{} with the same stream key.",
      port, port, core::text::trim(draft_.app));
  ImGui::BeginDisabled(export_dialog_.has_value());
  if (ImGui::Button("Export server config")) ask_export(ctx);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ui::widgets::hint(ctx, help);
  ImGui::SameLine();
  coloured(ctx.theme().warning, "The file contains your stream keys.");
}

void RelayPage::log_section(ui::Context& ctx) {
  ui::widgets::section(ctx, "Log", "Recent relay events, such as connections, retries and errors. Stream keys show as ****.");
  const std::vector<std::string> lines = relay_->log()->lines();
  if (lines.empty()) {
    dimmed(ctx, "No events yet.");
    return;
  }
  ImGui::BeginChild("relay-log", ImVec2(0, 180));
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  const std::string text = join_lines(lines);
  ImGui::TextUnformatted(text.c_str());
  if (at_end) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

void RelayPage::toolbar(ui::Context& ctx) {
  if (!waker_installed_) {
    std::weak_ptr<ui::Context> weak = ui::job::detail::shared_context(ctx);
    relay_->set_change_callback([weak] {
      if (auto c = weak.lock()) c->request_repaint();
    });
    waker_installed_ = true;
  }
  (void)stop_job_.take_result();  // its outcome is in the Activity list
  const Snapshot snapshot = relay_->snapshot();
  const bool stopping = snapshot.state == RelayState::stopping || stop_job_.is_running();
  if (snapshot.state != RelayState::stopped) message_.reset();

  ImGui::PushID("relay-toolbar");
  if (snapshot.state == RelayState::running && !stopping) {
    const bool ask = snapshot.status && !snapshot.status->destinations.empty() && snapshot.status->publisher;
    if (ui::widgets::confirm_dialog(ctx, {"Stop", "End the stream on every destination?", true, false, ask})) stop(ctx);
  } else {
    ImGui::BeginDisabled(stopping);
    if (ui::fields::primary_button(ctx, "Start").clicked) start();
    ImGui::EndDisabled();
  }
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Start opens the relay for your streaming app, and destinations connect when it starts streaming. "
                    "Stop ends the stream on every destination. Deck buttons can do both.");
  ImGui::SameLine();
  if (stopping) {
    static constexpr const char* kFrames[] = {"|", "/", "-", "\\"};
    ImGui::TextUnformatted(kFrames[static_cast<int>(ImGui::GetTime() * 8) % 4]);
    ImGui::SameLine();
    ImGui::TextUnformatted("Stopping");
  } else if (!snapshot.status) {
    ImGui::TextUnformatted("Stopped");
  } else if (!snapshot.status->publisher || !snapshot.status->stream_uptime) {
    ImGui::Text("Listening on %s. Waiting for a stream.", snapshot.status->listen_address.to_string().c_str());
  } else {
    ImGui::Text("Receiving %s from %s for %s", texts::rate(snapshot.status->ingest_bitrate).c_str(),
                snapshot.status->publisher->to_string().c_str(),
                texts::duration(*snapshot.status->stream_uptime).c_str());
  }
  if (message_) ui::widgets::error_area(ctx, *message_);
  else if (snapshot.last_error) ui::widgets::error_area(ctx, *snapshot.last_error);
  if (snapshot.running_settings && !same_settings(*snapshot.running_settings, draft_))
    dimmed(ctx, "Changes apply after Stop and Start.");
  if (snapshot.state != RelayState::stopped) ctx.request_repaint_after(1.0);
  if (stopping) stop_job_.keep_repainting(ctx);
  ImGui::PopID();
}

}  // namespace relay::tab
