#include "media/setup_jobs.hpp"

#include "core/text.hpp"
#include "media/settings.hpp"
#include "platform/installer.hpp"

namespace media::setup {

namespace {

void show_progress(core::blocking::JobState& job, std::string_view text) {
  if (!text.empty()) job.set_progress(std::nullopt, text);
}

// `command` is the package manager's, as the user would type it after sudo.
std::string rights_message(std::string_view command) {
  return "Installing FFmpeg needs administrator rights. Run sudo " + std::string(command) +
         " in a terminal, or use the " + std::string(DOWNLOAD_SITE) + " link below.";
}

std::string refusal_message(const platform::installer::Refusal& refusal) {
  if (refusal.reason == platform::installer::Refusal::Reason::no_rights) return rights_message(refusal.command);
  return "No supported package manager (apt-get, dnf, zypper or pacman) was found. Use the " +
         std::string(DOWNLOAD_SITE) + " link below instead.";
}

platform::installer::Package ffmpeg_package() {
  return platform::installer::Package::named(std::string(media::ffmpeg::FFMPEG_PACKAGE_ID));
}

}  // namespace

platform::installer::Planned ffmpeg_install_plan(bool admin, const platform::installer::Finder& find) {
  return platform::installer::plan(ffmpeg_package(), admin, find);
}

platform::installer::Planned ffmpeg_install_plan() { return platform::installer::plan(ffmpeg_package()); }

core::Result<FfmpegTools> install_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                      const core::blocking::CancelToken& cancel,
                                      const platform::installer::Planned& plan, std::string_view progress_text) {
  using Kind = platform::installer::RunError::Kind;
  show_progress(job, progress_text);
  if (!plan) return core::fail(refusal_message(plan.error()));
  auto ran = platform::installer::run(*plan, [&] { return cancel.is_cancelled(); });
  if (!ran && ran.error().kind == Kind::could_not_start) {
    return core::fail("The system couldn't start its package installer. Use the " + std::string(DOWNLOAD_SITE) +
                      " link below instead.");
  }
  // Cancelling ends the installer, so quitting never waits for it.
  if (!ran && ran.error().kind == Kind::cancelled) return core::cancelled();
  // Looked for again whatever the installer said: it may report failure for
  // a package that was there already.
  auto found = media::ffmpeg::find_again(data_dir, cancel);
  if (found) return found;
  if (core::is_cancelled(found)) return found;
  if (ran) {
    return core::fail(
        "FFmpeg was installed, but kivo-tools can't see it yet. Close kivo-tools, open it again, then come back "
        "with Help > Setup wizard.");
  }
  if (ran.error().kind == Kind::rights_refused) return core::fail(rights_message(plan->command));
  return core::fail("The installer stopped before FFmpeg was ready. You can try again, or use the " +
                    std::string(DOWNLOAD_SITE) + " link below.");
}

core::Result<FfmpegTools> check_folder_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                           const std::filesystem::path& folder,
                                           const core::blocking::CancelToken& cancel, std::string_view progress_text) {
  show_progress(job, progress_text);
  if (auto named = media::settings::check_folder_name(folder.string()); !named) return core::fail(named.error());
  std::optional<std::filesystem::path> holding;
  std::optional<FfmpegTools> tools;
  for (const auto& candidate : {folder, folder / "bin"}) {
    auto checked = media::ffmpeg::check_folder(candidate, cancel);
    if (checked) {
      holding = candidate;
      tools = std::move(*checked);
      break;
    }
    if (core::is_cancelled(checked)) return core::cancelled();
  }
  if (!tools) {
    return core::fail("There's no FFmpeg in " + core::text::lossy_utf8(folder.string()) + ". Pick the folder with ffmpeg" +
                      std::string(media::ffmpeg::EXE_SUFFIX) + " in it. It's often called bin.");
  }
  auto settings = media::settings::load_media_settings(data_dir);
  if (!settings) return core::fail(settings.error());
  if (auto saved = media::settings::save_media_settings(data_dir, holding->string()); !saved) return core::fail(saved.error());
  return std::move(*tools);
}

core::Result<FfmpegTools> find_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                   const core::blocking::CancelToken& cancel,
                                   std::string_view progress_text) {
  show_progress(job, progress_text);
  return media::ffmpeg::find_again(data_dir, cancel);
}

core::Result<FfmpegTools> status_check_job(const std::filesystem::path& data_dir,
                                           const core::blocking::CancelToken& cancel) {
  return media::ffmpeg::locate(data_dir, cancel);
}

}  // namespace media::setup
