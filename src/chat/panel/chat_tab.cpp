#include "chat/panel/chat_tab.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include "chat/endpoints.hpp"
#include "chat/oauth.hpp"
#include "chat/panel/chat_jobs.hpp"
#include "core/credentials.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "obs/client.hpp"
#include "ui/context.hpp"
#include "ui/current_tool.hpp"
#include "ui/fields.hpp"
#include "ui/font_picker.hpp"
#include "ui/job_progress.hpp"
#include "ui/section_links.hpp"
#include "ui/widgets.hpp"

namespace chat::tab {

const Page pages[4] = {
    {"Chat overlay", "/overlay", "Messages from every channel, for a browser source."},
    {"Chat dock", "/dock/chat", "Messages from every channel, for an OBS dock."},
    {"Event dock", "/dock/events", "Connections, errors and moderation results."},
    {"Chatters dock", "/dock/chatters",
     "First 200 users connected to Twitch chat. Not a viewer list. Needs moderator:read:chatters."},
};

namespace {

constexpr app::SearchSection kSections[] = {
    {"Channels", "twitch youtube kick sources"},
    {"Overlay and moderation", "appearance colors phrase filter"},
    {"Overlay setup", "OBS browser source docks"},
    {"Manual credentials", "tokens broker"},
};

// The page token never travels in a settings backup: OBS overlay addresses
// stay bound to this computer's own chat.json.
constexpr std::string_view kRemoved[] = {"/token"};
constexpr app::SettingsFile kSettingsFiles[] = {{settings_file_name, {}, kRemoved}};

constexpr std::array<float, 3> kDarkScene = {0x20 / 255.f, 0x20 / 255.f, 0x20 / 255.f};
constexpr std::array<float, 3> kLightScene = {0xeb / 255.f, 0xeb / 255.f, 0xeb / 255.f};

std::string_view credential_of(Platform platform) {
  switch (platform) {
    case Platform::twitch: return "twitch_token";
    case Platform::youtube: return "youtube_token";
    case Platform::kick: break;
  }
  return "kick_token";
}

std::string channel_label(const Source& source) {
  return std::string(display_name(source.platform)) + ": " + (source.channel.empty() ? "(current live broadcast)" : source.channel);
}

// A button usable only while chat is stopped; its tooltip says why when not.
bool stopped_only_button(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Stop Chat first.");
  return clicked && enabled;
}

// A collapsible section that a navigation target under its title or one of
// its aliases opens; the title's own target also brings it into view.
bool disclosure(ui::Context& ctx, std::string_view title, std::string_view summary,
                std::initializer_list<std::string_view> aliases) {
  const std::string tool = ui::job::current_tool(ctx);
  std::optional<std::string_view> match;
  if (ui::navigation::is_target(ctx, tool, title)) {
    match = title;
  } else {
    for (std::string_view alias : aliases) {
      if (ui::navigation::is_target(ctx, tool, alias)) {
        match = alias;
        break;
      }
    }
  }
  if (match && *match == title) ui::navigation::section_heading(ctx, title);
  std::string header(title);
  if (!summary.empty()) header += " \xC2\xB7 " + std::string(summary);
  header += "###task-disclosure/" + std::string(title);
  if (match) ImGui::SetNextItemOpen(true);
  const bool open = ImGui::CollapsingHeader(header.c_str());
  if (match) ui::navigation::take_target(ctx, *match, true);
  return open;
}

// The lines of a phrase editor: trimmed, empty ones left out.
std::vector<std::string> phrase_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty() || !out.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::text::trim(line);
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

ImVec4 to_imgui(const std::array<float, 3>& rgb) { return ImVec4(rgb[0], rgb[1], rgb[2], 1.f); }

// The start and stop bodies of the tab's job.
core::Status start_chat_job(const std::shared_ptr<ChatService>& service, Config settings, core::blocking::JobState& job) {
  job.set_progress(0.f, "Starting chat");
  return service->start(std::move(settings));
}

core::Status stop_chat_job(const std::shared_ptr<ChatService>& service, core::blocking::JobState& job) {
  job.set_progress(0.f, "Stopping chat");
  service->stop();
  return {};
}

}  // namespace

std::string page_address(std::string_view status, std::string_view path, std::string_view token) {
  return "http://" + std::string(status) + std::string(path) + "#token=" + std::string(token);
}

std::optional<std::array<float, 3>> parse_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int value = 0;
    for (char c : text.substr(1 + 2 * i, 2)) {
      int digit = 0;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + digit;
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(value) / 255.f;
  }
  return out;
}

double relative_luminance(const std::array<float, 3>& rgb) {
  const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
}

double contrast_ratio(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ChatTab::ChatTab(std::filesystem::path data_dir, const core::controls::RegistryHandle& controls,
                 std::shared_ptr<core::obs_settings::ObsUse> obs_use)
    : data_dir_(std::move(data_dir)),
      obs_use_(std::move(obs_use)),
      service_(std::make_shared<ChatService>(data_dir_)) {
  obs_ = std::make_shared<obs::SharedClient>([dir = data_dir_] { return obs::ConnectOptions::load_quick(dir); },
                                             obs_use_);
  if (controls.registry) {
    controls.registry->register_provider(service_);
    controls.registry->register_provider(std::make_shared<AccountsProvider>(service_));
  }
  bool loaded_well = false;
  if (auto loaded = Config::load(data_dir_)) {
    settings_ = std::move(*loaded);
    loaded_well = true;
  } else {
    settings_ = Config{};
    notice_ = loaded.error();
  }
  // A missing file, or one that reads and then checks out, gets its new page
  // token saved at once: a token made anew at every start would break the
  // OBS addresses made from it.
  bool write_now = false;
  if (settings_.token.empty()) {
    settings_.token = new_page_token();
    write_now = loaded_well && !settings_.validate();
  }
  saved_ = settings_;
  if (write_now) {
    const auto path = data_dir_ / settings_file_name;
    if (auto written = core::storage::write_file_atomic(path, settings_.to_text()); !written) {
      notice_ = "Could not save " + path.string() + ": " + written.error();
    }
  }
  job_ = std::make_unique<ui::job::JobHandle<void>>(std::string(tool_title));
}

ChatTab::~ChatTab() = default;

std::span<const app::SearchSection> ChatTab::search_sections() const { return kSections; }

app::SaveState ChatTab::save_state() const {
  return has_unsaved_changes() ? app::SaveState::UnsavedChanges : app::SaveState::Clean;
}

std::vector<app::BackgroundStatus> ChatTab::background_status() const {
  if (!service_->status()) return {};
  return {{"Chat server", "Chat connections and overlays are running", true, false}};
}

void ChatTab::shutdown(ui::Context& ctx) {
  if (!service_->status() || job_running()) return;
  cancel_mark_ = false;
  start_job(ctx, "Stop chat", [service = service_](const std::shared_ptr<core::blocking::JobState>& job, const core::blocking::CancelToken&) {
    return stop_chat_job(service, *job);
  });
}

std::span<const app::SettingsFile> ChatTab::settings_files() const { return kSettingsFiles; }

std::optional<std::string> ChatTab::validate_settings(std::string_view, const nlohmann::json& value) const {
  if (auto checked = Config::check_value(value); !checked) return std::string(checked.error());
  return std::nullopt;
}

void ChatTab::start_job(ui::Context& ctx, std::string title, Body body) {
  if (job_running()) return;
  *job_ = ui::job::JobHandle<void>(std::move(title));
  // The runner makes the run's progress state as it starts; the body waits
  // (briefly, on a deadline) for this thread to hand it over.
  struct Handover {
    std::mutex mutex;
    std::condition_variable ready;
    std::shared_ptr<core::blocking::JobState> state;
  };
  auto handover = std::make_shared<Handover>();
  ui::job::spawn(*job_, ctx, [handover, body = std::move(body)](const core::blocking::CancelToken& token) -> core::Status {
    std::shared_ptr<core::blocking::JobState> state;
    {
      std::unique_lock lock(handover->mutex);
      handover->ready.wait_for(lock, std::chrono::seconds(10), [&] { return handover->state != nullptr; });
      state = handover->state;
    }
    if (!state) state = core::blocking::JobState::create();
    return body(state, token);
  });
  {
    std::lock_guard lock(handover->mutex);
    handover->state = job_->state();
  }
  handover->ready.notify_all();
}

void ChatTab::poll_job_outcome() {
  auto outcome = job_->take_result();
  if (!outcome) return;
  const bool was_send = send_mark_;
  send_mark_ = false;
  cancel_mark_ = false;
  if (*outcome) {
    if (was_send) unsent_.clear();
    notice_.reset();
  } else if (core::is_cancelled(outcome->error()) || outcome->error() == "cancelled") {
    notice_.reset();
  } else {
    notice_ = std::string(outcome->error());
  }
}

bool ChatTab::save_settings_file() {
  if (auto problem = settings_.validate()) {
    notice_ = *problem;
    return false;
  }
  if (auto written = core::storage::write_file_atomic(data_dir_ / settings_file_name, settings_.to_text()); !written) {
    notice_ = std::string(written.error());
    return false;
  }
  saved_ = settings_;
  notice_.reset();
  return true;
}

void ChatTab::save_and_start(ui::Context& ctx) {
  if (!save_settings_file()) return;
  cancel_mark_ = true;
  start_job(ctx, "Start chat",
            [service = service_, copy = settings_](const std::shared_ptr<core::blocking::JobState>& job, const core::blocking::CancelToken&) {
              return start_chat_job(service, copy, *job);
            });
}

void ChatTab::stop(ui::Context& ctx) {
  cancel_mark_ = false;
  start_job(ctx, "Stop chat", [service = service_](const std::shared_ptr<core::blocking::JobState>& job, const core::blocking::CancelToken&) {
    return stop_chat_job(service, *job);
  });
}

void ChatTab::save() {
  const Config previous = saved_;
  if (!save_settings_file()) return;
  service_->apply_live_settings(settings_);
  if (service_->status()) {
    Config look_only = previous;
    look_only.font = settings_.font;
    look_only.font_size = settings_.font_size;
    look_only.text_color = settings_.text_color;
    look_only.background = settings_.background;
    look_only.transparent = settings_.transparent;
    look_only.group_user = settings_.group_user;
    if (look_only != settings_) restart_mark_ = true;
  }
}

void ChatTab::toolbar_ui(ui::Context& ctx) {
  poll_job_outcome();
  const bool running = service_->status().has_value();
  if (!running) restart_mark_ = false;
  draw_actions(ctx, running);
  const auto lines = service_->state()->statuses();
  if (!lines.empty()) {
    const float height = std::min(72.f, ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(lines.size()) + 4.f);
    if (ImGui::BeginChild("chat-statuses", ImVec2(0, height))) {
      for (const auto& [label, text] : lines) {
        const std::string line = label + ": " + text;
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
      }
    }
    ImGui::EndChild();
  }
  if (job_running()) {
    ui::widgets::job_progress(ctx, job_->state());
    if (cancel_mark_) {
      ImGui::SameLine();
      if (ImGui::Button("Cancel")) job_->cancel();
    }
  }
}

void ChatTab::draw_actions(ui::Context& ctx, bool running) {
  const bool busy = job_running();
  const bool unsaved = settings_ != saved_;
  ImGui::BeginDisabled(running || busy);
  const bool start_clicked = ui::fields::primary_button(ctx, "Save and start").clicked;
  ImGui::EndDisabled();
  if (start_clicked && !running && !busy) save_and_start(ctx);
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Saves, connects to every enabled channel and starts the local server. While Chat runs, Save applies "
                    "the overlay look at once. Other changes need Stop and Save and start.");
  ImGui::SameLine();
  ImGui::BeginDisabled(!running || busy);
  if (ImGui::Button("Stop") && running && !busy) stop(ctx);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!unsaved);
  if (ImGui::Button("Save") && unsaved) save();
  ImGui::EndDisabled();
  if (unsaved) {
    ImGui::SameLine();
    if (ImGui::Button("Revert")) revert();
    ImGui::SameLine();
    ImGui::TextUnformatted("Unsaved changes");
  } else if (restart_mark_) {
    ImGui::SameLine();
    ImGui::TextUnformatted("Saved changes apply after Stop and Save and start.");
  }
}

void ChatTab::ui(ui::Context& ctx) {
  poll_job_outcome();
  if (job_running()) {
    job_->keep_repainting(ctx);
    ctx.request_repaint_after(0.1);
  }
  ctx.request_repaint_after(1.0);
  ui::widgets::section(ctx, "Chat",
                       "Reads chat from the channels below and serves it to OBS as an overlay and docks. These sign-ins "
                       "belong to your Twitch, YouTube and Kick accounts and are separate from any kivo-tools account.");
  if (notice_) ui::widgets::error_area(ctx, *notice_);

  const auto status = service_->status();
  std::vector<std::size_t> enabled;
  for (std::size_t i = 0; i < settings_.sources.size(); ++i) {
    if (settings_.sources[i].enabled) enabled.push_back(i);
  }
  if (status && !enabled.empty()) {
    ui::widgets::section(ctx, "Send", "Sends a message to one channel as the authorized account.");
    send_selection_ = std::min(send_selection_, enabled.size() - 1);
    draw_send_form(ctx);
  }

  ImGui::PushID("chat-channels");
  // A framed group: the frame is drawn behind the channels once their
  // height is known.
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;  // its own: tables inside split the list's built-in one
  layers.Split(painter, 2);
  layers.SetCurrentChannel(painter, 1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + 8.f, top.y + 8.f));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(std::max(0.f, ImGui::GetContentRegionAvail().x - 2.f * (ImGui::GetStyle().FrameBorderSize + 8.f)));
  draw_channels(ctx, !status);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  layers.SetCurrentChannel(painter, 0);
  painter->AddRect(top, ImVec2(top.x + ImGui::GetContentRegionAvail().x, bottom.y + 8.f),
                   ImGui::GetColorU32(ImGuiCol_Border), 3.f);
  layers.Merge(painter);
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + 8.f));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 6));

  if (disclosure(ctx, "Overlay and moderation", settings_.auto_mod ? "Phrase filter enabled" : "Appearance and phrase filter",
                 {"Overlay", "Phrase filter"})) {
    draw_appearance(ctx);
  }
  if (disclosure(ctx, "Overlay setup", "", {"OBS sources and docks", "Overlay pages"})) draw_overlay_setup(ctx);
  if (disclosure(ctx, "Manual credentials", "Tokens and broker", {"Tokens"})) draw_tokens(ctx, !status);
}

void ChatTab::draw_send_form(ui::Context& ctx) {
  std::vector<std::size_t> enabled;
  for (std::size_t i = 0; i < settings_.sources.size(); ++i) {
    if (settings_.sources[i].enabled) enabled.push_back(i);
  }
  if (enabled.empty()) return;
  send_selection_ = std::min(send_selection_, enabled.size() - 1);
  const Source& chosen = settings_.sources[enabled[send_selection_]];
  ImGui::PushID("chat-send");
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##channel", channel_label(chosen).c_str())) {
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(channel_label(settings_.sources[enabled[i]]).c_str(), i == send_selection_)) {
        send_selection_ = i;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(260);
  if (refocus_message_) {
    ImGui::SetKeyboardFocusHere();  // a message sent by Enter keeps the cursor here
    refocus_message_ = false;
  }
  ImGui::InputTextWithHint("##message", "Message", &unsent_);
  const bool entered = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  const bool possible = !job_running() && !core::text::trim(unsent_).empty();
  ImGui::SameLine();
  ImGui::BeginDisabled(!possible);
  const bool clicked = ImGui::Button("Send");
  ImGui::EndDisabled();
  ImGui::PopID();
  if (!possible || !(clicked || entered)) return;
  if (entered) refocus_message_ = true;
  send_mark_ = true;
  cancel_mark_ = false;
  const Source& target = settings_.sources[enabled[send_selection_]];
  const std::string progress = "Sending to " + channel_label(target);
  start_job(ctx, "Send chat message",
            [service = service_, platform = target.platform, channel = target.channel,
             message = std::string(core::text::trim(unsent_)),
             progress](const std::shared_ptr<core::blocking::JobState>& job, const core::blocking::CancelToken&) {
              job->set_progress(0.f, progress);
              return send_chat_message(service, platform, channel, message);
            });
}

void ChatTab::draw_channels(ui::Context& ctx, bool stopped) {
  ui::widgets::section(ctx, "Channels",
                       "Twitch and Kick channels by name, YouTube by live video. Disabled channels are kept but not read.");
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < settings_.sources.size(); ++i) {
    Source& source = settings_.sources[i];
    ImGui::PushID(static_cast<int>(i));
    ImGui::Checkbox("Enabled", &source.enabled);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    if (ImGui::BeginCombo("##platform", std::string(display_name(source.platform)).c_str())) {
      for (Platform p : {Platform::twitch, Platform::youtube, Platform::kick}) {
        if (ImGui::Selectable(std::string(display_name(p)).c_str(), p == source.platform)) source.platform = p;
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("Remove")) remove = i;
    const bool youtube = source.platform == Platform::youtube;
    ui::fields::label_with_hint(ctx, youtube ? "Live video" : "Channel",
                                youtube ? "URL or ID of a live YouTube video. Leave empty to use the current live "
                                          "broadcast of the authorized account."
                                        : "Channel name as it appears in the channel's URL.");
    ImGui::SetNextItemWidth(260);
    ImGui::InputText("##channel", &source.channel);
    if (ImGui::TreeNode("Advanced application override")) {
      ui::fields::label_with_hint(ctx, "Client ID", "Client ID of the OAuth app you registered with this platform.");
      ImGui::SetNextItemWidth(260);
      ImGui::InputTextWithHint("##client", "Use bundled kivo-tools registration", &source.client_id);
      ImGui::TreePop();
    }
    if (stopped_only_button("Authorize", stopped && !job_running())) authorize(ctx, source);
    static const std::string twitch_hint = "Opens " + std::string(endpoints::twitch_activate_short) +
                                           " with a code to enter. Sign in as the bot account and make it a moderator "
                                           "of the channel. Chat must be stopped.";
    ui::widgets::hint(ctx, source.platform == Platform::twitch
                               ? std::string_view(twitch_hint)
                               : "Opens the platform's sign-in page. First register http://127.0.0.1:4481/oauth/callback "
                                 "as the app's redirect URL and save its client secret under Tokens.");
    ImGui::Separator();
    ImGui::PopID();
  }
  if (remove) settings_.sources.erase(settings_.sources.begin() + static_cast<std::ptrdiff_t>(*remove));
  if (settings_.sources.size() < 8 && ImGui::Button("Add channel")) {
    settings_.sources.push_back(Source{Platform::twitch, "", "", true});
  }
}

void ChatTab::authorize(ui::Context& ctx, const Source& source) {
  cancel_mark_ = true;
  start_job(ctx, "Chat sign-in",
            [dir = data_dir_, copy = source](const std::shared_ptr<core::blocking::JobState>& job, const core::blocking::CancelToken& token) {
              return oauth::authorize(dir, copy, job, token);
            });
}

void ChatTab::draw_appearance(ui::Context& ctx) {
  ui::widgets::section(ctx, "Overlay",
                       "How messages look in the overlay and docks. While Chat runs, Save applies these to open pages.");
  if (ImGui::BeginTable("chat-look", 2)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, "Font",
                                "Included fonts come with kivo-tools. Atkinson Hyperlegible Next, the default, keeps "
                                "similar letters and digits apart.");
    ImGui::TableNextColumn();
    ui::widgets::font_picker(ctx, "chat-font", settings_.font);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Size");
    ImGui::TableNextColumn();
    int size = static_cast<int>(std::clamp<std::uint32_t>(settings_.font_size, 10, 64));
    ImGui::SetNextItemWidth(120);
    if (ImGui::DragInt("##size", &size, 0.25f, 10, 64, "%d px", ImGuiSliderFlags_AlwaysClamp)) {
      settings_.font_size = static_cast<std::uint32_t>(size);
    }
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, "Text color", "Pick a color or type a hex value such as #293e47.");
    ImGui::TableNextColumn();
    ui::fields::color_field(ctx, {settings_.text_color, Config{}.text_color});
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, "Background",
                                "Color behind the messages. Transparent shows the OBS scene behind them instead.");
    ImGui::TableNextColumn();
    ImGui::Checkbox("Transparent", &settings_.transparent);
    ImGui::SameLine();
    ImGui::BeginDisabled(settings_.transparent);
    ui::fields::color_field(ctx, {settings_.background, Config{}.background});
    ImGui::EndDisabled();
    ImGui::EndTable();
  }
  ImGui::Checkbox("Group messages", &settings_.group_user);
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Shows the name once for messages in a row from the same user on the same platform.");

  ui::widgets::section(ctx, "Preview",
                       "Sample messages with these settings. A transparent background shows over dark and light scenes. "
                       "The font shows only in OBS.");
  const auto text = parse_hex_color(settings_.text_color);
  std::vector<std::array<float, 3>> backgrounds;
  if (!text) {
    ImGui::TextDisabled("Enter a text color such as #ffffff to see the preview.");
  } else if (settings_.transparent) {
    backgrounds = {kDarkScene, kLightScene};
  } else if (auto background = parse_hex_color(settings_.background)) {
    backgrounds = {*background};
  } else {
    ImGui::TextDisabled("Enter a background color such as #ffffff to see the preview.");
  }
  if (text && !backgrounds.empty()) {
    struct Sample {
      const char* platform;
      const char* name;
      const char* text;
    };
    constexpr Sample samples[] = {{"Twitch", "viewer_one", "First sample message"},
                                  {"Twitch", "viewer_one", "Second message from the same viewer"},
                                  {"YouTube", "Viewer Two", "A message from YouTube"}};
    const float size = static_cast<float>(std::clamp<std::uint32_t>(settings_.font_size, 10, 64));
    const bool side_by_side = ImGui::GetContentRegionAvail().x >= 620.f;
    ImFont* font = ImGui::GetFont();
    const ImU32 ink = ImGui::ColorConvertFloat4ToU32(to_imgui(*text));
    for (std::size_t b = 0; b < backgrounds.size(); ++b) {
      if (b > 0 && side_by_side) ImGui::SameLine();
      // Lines are measured at the preview's own size, then drawn over a
      // panel of the background colour.
      std::vector<std::pair<std::string, float>> lines;
      float height = 0;
      const char* previous = nullptr;
      for (const Sample& s : samples) {
        std::string line = settings_.group_user && previous && std::string_view(previous) == s.name
                               ? std::string(s.text)
                               : "[" + std::string(s.platform) + "] " + s.name + ": " + s.text;
        const float h = font->CalcTextSizeA(size, 1e9f, 280.f, line.c_str()).y;
        lines.emplace_back(std::move(line), h);
        height += h;
        previous = s.name;
      }
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      ImDrawList* painter = ImGui::GetWindowDrawList();
      painter->AddRectFilled(origin, ImVec2(origin.x + 296.f, origin.y + height + 16.f),
                             ImGui::ColorConvertFloat4ToU32(to_imgui(backgrounds[b])));
      float y = origin.y + 8.f;
      for (const auto& [line, h] : lines) {
        painter->AddText(font, size, ImVec2(origin.x + 8.f, y), ink, line.c_str(), nullptr, 280.f);
        y += h;
      }
      ImGui::Dummy(ImVec2(296.f, height + 16.f));
    }
    const ImVec4 warning(0.85f, 0.55f, 0.1f, 1.f);
    if (!settings_.transparent && contrast_ratio(*text, backgrounds[0]) < 3.0) {
      ImGui::TextColored(warning, "The text color is hard to read on this background.");
    } else if (settings_.transparent && contrast_ratio(*text, kDarkScene) < 3.0) {
      ImGui::TextColored(warning, "This text color is hard to read over dark scenes.");
    }
  }

  ui::widgets::section(ctx, "Phrase filter",
                       "Deletes matching messages on the platform and keeps them out of the overlay. Moderators and the "
                       "broadcaster are exempt.");
  ImGui::Checkbox("Delete messages with these phrases", &settings_.auto_mod);
  if (phrase_lines(phrase_text_) != settings_.phrases) {
    phrase_text_.clear();
    for (std::size_t i = 0; i < settings_.phrases.size(); ++i) {
      if (i > 0) phrase_text_ += '\n';
      phrase_text_ += settings_.phrases[i];
    }
  }
  if (ImGui::InputTextMultiline("##phrases", &phrase_text_, ImVec2(260, ImGui::GetTextLineHeight() * 3 + 8))) {
    settings_.phrases = phrase_lines(phrase_text_);
  }
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Up to 50 phrases, matched anywhere in a message, ignoring case. Failed deletions show in the "
                         "event dock.");
}

void ChatTab::draw_overlay_setup(ui::Context& ctx) {
  const bool use_obs = core::obs_settings::obs_in_use(obs_use_.get());
  if (use_obs) {
    ui::widgets::section(ctx, "OBS sources and docks",
                         "Pages served from this computer for OBS. Each address contains a secret token, so keep it private.");
  } else {
    ui::widgets::section(ctx, "Overlay pages",
                         "Pages served from this computer for browser sources in your streaming app. Each address "
                         "contains a secret token, so keep it private.");
  }
  ui::fields::label_with_hint(ctx, "Listen address",
                              "Address and port of the local server, such as 127.0.0.1:4480. Only loopback addresses are "
                              "allowed. Restart Chat after a change.");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("##listen", &settings_.listen);
  const auto status = service_->status();
  if (!status) {
    ImGui::TextUnformatted("Start Chat to get the addresses.");
    return;
  }
  if (!ImGui::BeginTable("chat-pages", 3)) return;
  for (const Page& page : pages) {
    const std::string address = page_address(*status, page.path, saved_.token);
    ImGui::PushID(page.path.data(), page.path.data() + page.path.size());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::fields::label_with_hint(ctx, page.title, page.description);
    ImGui::TableNextColumn();
    if (ImGui::Button("Copy URL")) ctx.copy_text(address);
    ImGui::TableNextColumn();
    if (use_obs) {
      const bool dock = page.path.starts_with("/dock/");
      if (dock) {
        ImGui::BeginDisabled(job_running());
        if (ImGui::Button("Open dock") && !job_running()) {
          std::string_view id = page.path;
          while (id.starts_with("/dock/")) id.remove_prefix(6);
          start_job(ctx, "Open OBS dock",
                    [obs = obs_, id = std::string(id), address](const std::shared_ptr<core::blocking::JobState>& job,
                                                                const core::blocking::CancelToken&) {
                      job->set_progress(0.f, "Opening the dock in OBS");
                      return open_dock(*obs, id, address);
                    });
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        ui::widgets::hint(ctx, "Opens the page as an OBS dock through the optional KIVO Docks bridge. Without it, paste "
                               "the URL under Docks > Custom Browser Docks.");
        ImGui::SameLine();
      }
      ImGui::BeginDisabled(job_running());
      if (ImGui::Button("Add browser source") && !job_running()) {
        start_job(ctx, "Add " + std::string(page.title) + " to OBS",
                  [obs = obs_, title = std::string(page.title), address](const std::shared_ptr<core::blocking::JobState>& job,
                                                                          const core::blocking::CancelToken&) {
                    job->set_progress(0.f, "Adding the browser source in OBS");
                    return add_browser_source(*obs, title, address);
                  });
      }
      ImGui::EndDisabled();
      ImGui::SameLine();
      ui::widgets::hint(ctx, "Adds a 640x720 browser source with this page to the current OBS scene.");
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void ChatTab::draw_tokens(ui::Context& ctx, bool stopped) {
  ui::widgets::section(ctx, "Tokens",
                       "Tokens and secrets are stored encrypted for your user, never in chat.json. Stop Chat before "
                       "changing them.");
  ImGui::PushID("chat-tokens");
  ImGui::TextUnformatted("Platform");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(140);
  if (ImGui::BeginCombo("##platform", std::string(display_name(panel_platform_)).c_str())) {
    for (Platform p : {Platform::twitch, Platform::youtube, Platform::kick}) {
      if (ImGui::Selectable(std::string(display_name(p)).c_str(), p == panel_platform_) && p != panel_platform_) {
        panel_platform_ = p;
        panel_status_.reset();
      }
    }
    ImGui::EndCombo();
  }
  ui::fields::label_with_hint(ctx, "Access token",
                              "A user access token made elsewhere. It replaces the one from Authorize. Twitch needs "
                              "chat:read, plus user:write:chat to send messages.");
  ImGui::SetNextItemWidth(std::min(260.f, ImGui::GetContentRegionAvail().x));
  ImGui::InputText("##token", &token_input_, ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  const std::string token = std::string(core::text::trim(token_input_));
  if (stopped_only_button("Save token", stopped && !token.empty())) {
    forget_sign_in(data_dir_, panel_platform_);
    if (auto stored = core::credentials::protect(data_dir_, credential_of(panel_platform_), token); !stored) {
      notice_ = std::string(stored.error());
    } else {
      notice_.reset();
      token_input_.clear();
      panel_status_ = "Token saved.";
    }
  }
  if (panel_platform_ != Platform::twitch) {
    ui::fields::label_with_hint(ctx, "Client secret",
                                "Client secret of your YouTube or Kick OAuth app. Twitch uses the device flow and needs "
                                "none.");
    ImGui::SetNextItemWidth(std::min(260.f, ImGui::GetContentRegionAvail().x));
    ImGui::InputText("##secret", &secret_input_, ImGuiInputTextFlags_Password);
    ImGui::SameLine();
    const std::string secret = std::string(core::text::trim(secret_input_));
    if (stopped_only_button("Save secret", stopped && !secret.empty())) {
      const char* name = panel_platform_ == Platform::youtube ? "youtube_client_secret" : "kick_client_secret";
      if (auto stored = core::credentials::protect(data_dir_, name, secret); !stored) {
        notice_ = std::string(stored.error());
      } else {
        notice_.reset();
        secret_input_.clear();
        panel_status_ = "Client secret saved.";
      }
    }
  }
  ui::fields::label_with_hint(ctx, "Kick broker",
                              "HTTPS address of a hosted broker that forwards Kick webhooks, with its token in "
                              "KIVO_TOOLS_CHAT_BROKER_TOKEN. Leave empty to receive them at /kick/webhook.");
  ImGui::SetNextItemWidth(260);
  ImGui::InputText("##broker", &settings_.kick_broker);
  if (panel_status_) ImGui::TextUnformatted(panel_status_->c_str());
  ImGui::PopID();
}

}  // namespace chat::tab
