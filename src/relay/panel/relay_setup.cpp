// The Relay page's streaming-app setup (server address, ingest key,
// Configure OBS) and each destination's re-encode settings with the
// encoder test.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "relay/address.hpp"
#include "relay/panel/relay_page.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/widgets.hpp"

namespace relay::tab {
namespace {

constexpr auto kEncoderRetry = std::chrono::seconds(60);

struct Range {
  std::uint32_t min, max;
};
constexpr Range kWidth{320, 3840}, kHeight{240, 3840}, kFps{1, 60}, kBitrate{250, 20000};

std::uint32_t clamp(std::uint32_t value, Range range) { return std::clamp(value, range.min, range.max); }

bool drag(const char* id, std::uint32_t& value, Range range, const char* format, float width) {
  ImGui::SetNextItemWidth(width);
  return ImGui::DragScalar(id, ImGuiDataType_U32, &value, 0.25f, &range.min, &range.max, format,
                           ImGuiSliderFlags_AlwaysClamp);
}

bool works(const std::optional<std::vector<std::string>>& working, std::string_view id) {
  return !working || std::find(working->begin(), working->end(), id) != working->end();
}

void spinner() {
  static constexpr const char* kFrames[] = {"|", "/", "-", "\\"};
  ImGui::TextUnformatted(kFrames[static_cast<int>(ImGui::GetTime() * 8) % 4]);
}

}  // namespace

std::string server_address(std::string_view listen, std::string_view app) {
  const std::string_view trimmed = core::text::trim(listen);
  std::string host(trimmed);
  if (auto parsed = parse_socket_address(trimmed)) {
    if (parsed->is_unspecified()) host = parsed->v6 ? fmt::format("[::1]:{}", parsed->port) : fmt::format("127.0.0.1:{}", parsed->port);
    else host = parsed->to_string();
  }
  return fmt::format("rtmp://{}/{}", host, core::text::trim(app));
}

std::string encoder_label(const std::optional<std::vector<std::string>>& working, std::string_view id) {
  for (const Encoder& e : ENCODERS) {
    if (e.id != id) continue;
    return works(working, id) ? std::string(e.label) : fmt::format("{} (failed test)", e.label);
  }
  return std::string(id);
}

Profile default_profile() { return Profile{1920, 1080, 30, 6000, "libx264", false}; }

void clamp_profile(Profile& p) {
  p.width = clamp(p.width, kWidth);
  p.height = clamp(p.height, kHeight);
  p.fps = clamp(p.fps, kFps);
  p.bitrate_kbps = clamp(p.bitrate_kbps, kBitrate);
}

void RelayPage::configure_obs(ui::Context& ctx) {
  setup_message_.reset();
  if (obs_job_.is_running()) return;
  const std::string server = server_address(draft_.listen, draft_.app);
  std::shared_ptr<ui::job::JobEntry> entry = obs_job_.begin(ctx);
  ui::job::detail::launch<std::string>(
      entry, obs_job_.result_slot(), ui::job::detail::shared_context(ctx),
                 [obs = obs_, server, key = draft_.ingest_key,
                  state = entry->state](const core::blocking::CancelToken&) -> core::Result<std::string> {
                   state->set_progress(0.0f, "Setting the OBS stream server");
                   auto client = obs->get();
                   if (!client) return core::fail(client.error());
                   nlohmann::json data = {{"streamServiceType", "rtmp_custom"},
                                          {"streamServiceSettings", {{"server", server}, {"key", key}, {"use_auth", false}}}};
                   auto answer = (*client)->request("SetStreamServiceSettings", std::move(data), 5);
                   if (!answer) return core::fail(answer.error().display());
                   return "OBS now streams to " + server + ". Start the relay before you start streaming in OBS.";
                 });
}

void RelayPage::poll_encoder_test(ui::Context& ctx) {
  ffmpeg_.poll(ctx);
  if (auto finished = encoder_job_.take_result()) {
    if (*finished) {
      working_encoders_ = std::move(**finished);
      return;
    }
    const auto& tools = ffmpeg_.result();
    failed_test_ = FailedTest{tools && *tools ? (*tools)->ffmpeg_path : std::filesystem::path(),
                              std::chrono::steady_clock::now()};
  }
  if (working_encoders_ || encoder_job_.is_running()) return;
  const auto& tools = ffmpeg_.result();
  if (!tools || !*tools) return;
  if (failed_test_ && failed_test_->ffmpeg == (*tools)->ffmpeg_path &&
      std::chrono::steady_clock::now() - failed_test_->at < kEncoderRetry) {
    ctx.request_repaint_after(std::chrono::duration<double>(kEncoderRetry).count());
    return;
  }
  failed_test_.reset();
  std::shared_ptr<ui::job::JobEntry> entry = encoder_job_.begin(ctx);
  ui::job::detail::launch<std::vector<std::string>>(
      entry, encoder_job_.result_slot(), ui::job::detail::shared_context(ctx),
      [found = **tools, state = entry->state](
          const core::blocking::CancelToken& cancel) -> core::Result<std::vector<std::string>> {
        state->set_progress(0.0f, "Testing H.264 encoders");
        return media::ffmpeg::detect_h264_encoder(found, cancel);
      });
}

void RelayPage::streaming_app_setup(ui::Context& ctx) {
  const bool use_obs = core::obs_settings::obs_in_use(obs_use_.get());
  if (use_obs) {
    ui::widgets::section(ctx, "OBS",
                         "What OBS needs to stream through the relay. In OBS, open Settings > Stream, choose Custom "
                         "and paste the Server and Stream key.");
  } else {
    ui::widgets::section(ctx, "Streaming app",
                         "What your streaming app needs to stream through the relay. Paste the Server and Stream key "
                         "into its custom stream settings.");
  }
  const float width = std::min(300.0f, ImGui::GetContentRegionAvail().x);
  std::string server = server_address(draft_.listen, draft_.app);
  ui::fields::label_with_hint(ctx, "Server",
                              "Paste this address into your streaming app. Only this computer can reach it unless the "
                              "Listen address accepts other computers.");
  ImGui::SetNextItemWidth(width);
  ImGui::InputText("##server", &server, ImGuiInputTextFlags_ReadOnly);
  ImGui::SameLine();
  if (ImGui::Button("Copy server")) ImGui::SetClipboardText(server.c_str());
  ui::fields::label_with_hint(ctx, "Stream key", "Anyone with this key and the Server address can stream through the relay.");
  ImGui::SetNextItemWidth(width);
  ImGui::InputText("##ingest-key", &draft_.ingest_key,
                   show_ingest_key_ ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password);
  ImGui::Checkbox("Show key", &show_ingest_key_);
  ImGui::SameLine();
  if (ImGui::Button("Copy key")) ImGui::SetClipboardText(draft_.ingest_key.c_str());
  ImGui::SameLine();
  if (ImGui::Button("New key")) new_ingest_key();
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Replaces the key with a random one. Save it and update your streaming app. The running relay "
                    "keeps the old key until Stop and Start.");
  if (!use_obs) return;
  if (confirm_obs_setup_) {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().warning);
    ImGui::TextUnformatted("This replaces the stream server and key in OBS's current profile.");
    ImGui::PopStyleColor();
    if (ImGui::Button("Replace")) {
      confirm_obs_setup_ = false;
      configure_obs(ctx);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) confirm_obs_setup_ = false;
    return;
  }
  ImGui::BeginDisabled(obs_job_.is_running());
  if (ImGui::Button("Configure OBS")) confirm_obs_setup_ = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Sets OBS to stream to this relay, using the OBS connection in Settings. It replaces the server "
                    "and stream key in the current OBS profile.");
  if (obs_job_.is_running()) {
    ImGui::SameLine();
    spinner();
    obs_job_.keep_repainting(ctx);
  }
}

void RelayPage::reencode_section(ui::Context& ctx, Destination& d) {
  bool on = d.transcode.has_value();
  if (ImGui::Checkbox("Re-encode", &on)) {
    if (on) d.transcode = default_profile();
    else d.transcode.reset();
  }
  ImGui::SameLine();
  ui::widgets::hint(ctx,
                    "Encodes a new stream for this destination with FFmpeg instead of passing a copy through. Each "
                    "re-encode uses CPU or graphics card time.");
  if (!d.transcode) return;
  Profile& p = *d.transcode;
  clamp_profile(p);
  if (!ImGui::BeginTable("reencode", 2, ImGuiTableFlags_SizingFixedFit)) return;
  const auto row = [&](const char* label, const char* help) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (help) ui::fields::label_with_hint(ctx, label, help);
    else ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
  };
  row("Size", "Output width and height in pixels, even numbers.");
  drag("##width", p.width, kWidth, "%u", 70);
  ImGui::SameLine();
  ImGui::TextUnformatted("x");
  ImGui::SameLine();
  drag("##height", p.height, kHeight, "%u", 70);
  row("Frame rate", nullptr);
  drag("##fps", p.fps, kFps, "%u fps", 90);
  row("Bitrate", "Video bitrate. Audio is encoded again as 160 kbps AAC.");
  drag("##bitrate", p.bitrate_kbps, kBitrate, "%u kbps", 110);
  row("Fit", "Crop fills the output size and cuts off what does not fit. Off shows the whole picture with black bars.");
  ImGui::Checkbox("Crop", &p.crop);
  row("Encoder",
      "H.264 encoder for this destination. If it fails, Relay reports the error instead of switching to another one.");
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##encoder", encoder_label(working_encoders_, p.encoder).c_str())) {
    for (auto e = std::rbegin(ENCODERS); e != std::rend(ENCODERS); ++e) {
      const bool selected = e->id == p.encoder;
      const bool enabled = works(working_encoders_, e->id) || selected;
      if (ImGui::Selectable(encoder_label(working_encoders_, e->id).c_str(), selected,
                            enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled) &&
          !selected)
        p.encoder = std::string(e->id);
    }
    ImGui::EndCombo();
  }
  if (!working_encoders_) {
    row("", nullptr);
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
    ImGui::TextUnformatted("Testing encoders");
    ImGui::PopStyleColor();
  } else if (!works(working_encoders_, p.encoder)) {
    row("", nullptr);
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().warning);
    ImGui::TextUnformatted("This encoder failed a test run here. Choose another one.");
    ImGui::PopStyleColor();
  }
  ImGui::EndTable();
}

}  // namespace relay::tab
