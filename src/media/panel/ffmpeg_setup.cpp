#include "media/panel/ffmpeg_setup.hpp"

#include <imgui.h>

#include "core/text.hpp"
#include "media/settings.hpp"
#include "platform/desktop.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/widgets.hpp"

namespace media::panel {

using namespace media::setup;

// ---------------------------------------------------------------------------
// The check

namespace {

// Starts `body` with the new run's own job state, which the worker holds by
// itself (the check may be gone before the worker reads it).
template <class Body>
void start(::ui::job::JobHandle<FfmpegTools>& handle, ::ui::Context& ctx, Body body) {
  std::shared_ptr<::ui::job::JobEntry> entry = handle.begin(ctx);
  auto state = entry->state;
  ::ui::job::detail::launch<FfmpegTools>(
      std::move(entry), handle.result_slot(), ::ui::job::detail::shared_context(ctx),
      [state, body = std::move(body)](const core::blocking::CancelToken& token) mutable { return body(*state, token); });
}

}  // namespace

FfmpegCheck::FfmpegCheck(std::filesystem::path data_dir, std::string job_title)
    : data_dir_(std::move(data_dir)),
      find_(job_title == "FFmpeg setup" ? "Find FFmpeg" : job_title), folder_("Check FFmpeg folder"), install_(std::move(job_title)) {}

void FfmpegCheck::set_drop_when_done(bool drop) {
  find_.set_quiet(drop);
  folder_.set_quiet(drop);
  install_.set_quiet(drop);
}

void FfmpegCheck::set_tool(std::string tool) {
  find_.set_tool(tool);
  folder_.set_tool(tool);
  install_.set_tool(std::move(tool));
}

bool FfmpegCheck::running() const { return find_.is_running() || folder_.is_running() || install_.is_running(); }

void FfmpegCheck::find(::ui::Context& ctx) {
  status_text_ = "Looking for FFmpeg";
  if (running()) return;
  folder_.take_result();
  install_.take_result();
  start(find_, ctx, [dir = data_dir_](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return find_job(dir, state, token, "Looking for FFmpeg");
  });
}

void FfmpegCheck::check_folder(::ui::Context& ctx, std::filesystem::path folder) {
  status_text_ = "Checking that folder";
  if (running()) return;
  find_.take_result();
  install_.take_result();
  start(folder_, ctx, [dir = data_dir_, folder = std::move(folder)](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return check_folder_job(dir, state, folder, token, "Checking that folder");
  });
}

void FfmpegCheck::install(::ui::Context& ctx, platform::installer::Planned plan) {
  status_text_ = std::string(install_progress_text);
  if (running()) return;
  find_.take_result();
  folder_.take_result();
  start(install_, ctx, [dir = data_dir_, plan = std::move(plan)](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return install_job(dir, state, token, plan);
  });
}

std::optional<core::Result<FfmpegTools>> FfmpegCheck::take_result() {
  for (auto* handle : {&find_, &folder_, &install_}) {
    if (auto r = handle->take_result()) return r;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Status line

FfmpegStatus::FfmpegStatus(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), job_("Find FFmpeg"), generation_(media::settings::generation.load()) {
  job_.set_quiet(true);
}

void FfmpegStatus::poll(::ui::Context& ctx) {
  const std::uint64_t now = media::settings::generation.load();
  if (now != generation_) {
    generation_ = now;
    result_.reset();
  }
  if (auto done = job_.take_result()) {
    // A run started under an older setting tells nothing about the new one.
    if (started_under_ == generation_ && !core::is_cancelled(*done)) result_ = std::move(*done);
  }
  if (result_ || job_.is_running()) return;
  started_under_ = generation_;
  start(job_, ctx, [dir = data_dir_](core::blocking::JobState&, const core::blocking::CancelToken& token) {
    return status_check_job(dir, token);
  });
}

// ---------------------------------------------------------------------------
// Drawing

void show_choose_ffmpeg_folder(FfmpegCheck& check, ::ui::Context& ctx) {
  ImGui::TextUnformatted("Already have FFmpeg?");
  ImGui::SameLine();
  if (!ImGui::Button("Choose its folder")) return;
  auto folder = ::ui::widgets::pick_folder(*ctx.dialogs(), "Folder with ffmpeg in it");
  if (!folder) return;
  check.check_folder(ctx, std::move(*folder));
}

void show_found_ffmpeg(const FfmpegTools& tools, ::ui::Context& ctx) {
  const std::string line =
      "Found FFmpeg " + media::ffmpeg::version_from_banner(tools.version_line) + ". Nothing else to do here.";
  ImGui::TextUnformatted(line.c_str());
  ::ui::widgets::hint(ctx, core::text::lossy_utf8(tools.ffmpeg_path.string()));
}

void show_ffmpeg_download_hint(::ui::Context&) {
  ImGui::TextUnformatted("Want to download it yourself?");
  ImGui::SameLine();
  const std::string label = std::string(DOWNLOAD_SITE) + " builds";
  if (ImGui::SmallButton(label.c_str())) (void)platform::desktop::spawn_detached({"xdg-open", std::string(DOWNLOAD_URL)});
  ImGui::TextUnformatted("Unzip it, then choose its bin folder below.");
}

void show_busy_text(std::string_view text, ::ui::Context&) {
  // A small spinner: an arc that turns with time, one line high.
  const float size = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  painter->PathArcTo(centre, size * 0.35f, t, t + 4.2f, 16);
  painter->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
  ImGui::Dummy(ImVec2(size, size));
  ImGui::SameLine();
  const std::string label(text);
  ImGui::TextUnformatted(label.c_str());
}

}  // namespace media::panel
