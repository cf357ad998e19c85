#include "media/setup_jobs.hpp"

#include "core/text.hpp"
#include "media/settings.hpp"
#include "platform/process.hpp"

namespace media::setup {

namespace proc = platform::process;

namespace {

void show_progress(core::blocking::JobState& job, std::string_view text) {
  if (!text.empty()) job.set_progress(std::nullopt, text);
}

std::string rights_message() {
  return "Installing FFmpeg needs administrator rights. Run " + std::string(media::ffmpeg::INSTALL_COMMAND) +
         " in a terminal, or use the " + std::string(DOWNLOAD_SITE) + " link below.";
}

}  // namespace

Installer system_installer() {
  const std::vector<std::string> apt = {"apt-get", "install", "-y", std::string(media::ffmpeg::FFMPEG_PACKAGE_ID)};
  if (platform::process::has_admin_rights()) return {apt, false};
  if (platform::process::find_program("pkexec")) {
    Installer installer{{"pkexec"}, true};
    installer.argv.insert(installer.argv.end(), apt.begin(), apt.end());
    return installer;
  }
  return {};
}

core::Result<FfmpegTools> install_job(const std::filesystem::path& data_dir, core::blocking::JobState& job,
                                      const core::blocking::CancelToken& cancel,
                                      const Installer& installer, std::string_view progress_text) {
  show_progress(job, progress_text);
  if (installer.argv.empty()) return core::fail(rights_message());
  proc::Command c;
  c.program = installer.argv.front();
  c.args.assign(installer.argv.begin() + 1, installer.argv.end());
  auto ran = proc::run_until(std::move(c), [&] { return cancel.is_cancelled(); });
  if (!ran) {
    return core::fail("The system couldn't start its package installer. Use the " + std::string(DOWNLOAD_SITE) +
                      " link below instead.");
  }
  // Cancelling ends the installer, so quitting never waits for it.
  if (ran->stopped) return core::cancelled();
  const std::optional<proc::ExitStatus> status = ran->status;
  // Looked for again whatever the installer said: it may report failure for
  // a package that was there already.
  auto found = media::ffmpeg::find_again(data_dir, cancel);
  if (found) return found;
  if (core::is_cancelled(found)) return found;
  if (status && status->success()) {
    return core::fail(
        "FFmpeg was installed, but kivo-tools can't see it yet. Close kivo-tools, open it again, then come back "
        "with Help > Setup wizard.");
  }
  if (installer.asks_for_rights && status && status->signal == 0 && (status->code == 126 || status->code == 127)) {
    return core::fail(rights_message());
  }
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
