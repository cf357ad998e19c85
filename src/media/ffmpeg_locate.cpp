#include <sys/stat.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "media/bounded_process.hpp"
#include "media/ffmpeg.hpp"
#include "media/settings.hpp"
#include "platform/env.hpp"

namespace media::ffmpeg {

namespace {

Path program_in(const Path& folder, std::string_view name) { return folder / (std::string(name) + std::string(EXE_SUFFIX)); }

// Exists and is no folder, links followed.
bool is_file(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

core::Result<FfmpegTools> settle(const Path& folder, const CancelToken& cancel) { return check_folder(folder, cancel); }

}  // namespace

std::string first_line(std::string_view output) {
  const auto lf = output.find('\n');
  if (lf == std::string_view::npos) return core::text::lossy_utf8(output);
  std::string_view line = output.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return core::text::lossy_utf8(line);
}

core::Result<FfmpegTools> check_folder(const Path& folder, const CancelToken& cancel) {
  FfmpegTools tools{program_in(folder, "ffmpeg"), program_in(folder, "ffprobe"), {}};
  for (const Path* p : {&tools.ffmpeg_path, &tools.ffprobe_path}) {
    if (!is_file(*p)) return core::fail(core::text::lossy_utf8(p->string()) + " does not exist");
  }
  platform::process::Command version{tools.ffmpeg_path, {"-version"}, {}, {}, {}, {}};
  auto ran = bounded_process::collect(std::move(version), cancel, version_timeout, 1 << 20);
  if (!ran) return core::fail(ran.error());
  const std::string shown = core::text::lossy_utf8(tools.ffmpeg_path.string());
  switch (ran->stop) {
    case bounded_process::Collected::Stop::cancelled:
      return core::cancelled();
    case bounded_process::Collected::Stop::timeout:
      return core::fail(shown + " -version did not finish within " + std::to_string(version_timeout.count()) +
                        " seconds");
    case bounded_process::Collected::Stop::limit:
    case bounded_process::Collected::Stop::none:
      break;
  }
  if (ran->stop == bounded_process::Collected::Stop::limit || !ran->status.success()) {
    return core::fail(shown + " -version failed");
  }
  tools.version_line =
      first_line(std::string_view(reinterpret_cast<const char*>(ran->stdout_bytes.data()), ran->stdout_bytes.size()));
  return tools;
}

core::Result<FfmpegTools> auto_search(const CancelToken& cancel) {
  for (const Path& f : core::paths::tool_search_dirs()) {
    for (const Path& candidate : {f / "ffmpeg" / "bin", f / "ffmpeg", f}) {
      if (is_file(program_in(candidate, "ffmpeg"))) return settle(candidate, cancel);
    }
  }
  const std::string path_var = platform::env::get("PATH").value_or("");
  for (std::string_view entry : core::text::split(path_var, ':')) {
    // An empty entry would mean the current folder: never look for programs there.
    if (entry.empty()) continue;
    const Path folder{std::string(entry)};
    if (is_file(program_in(folder, "ffmpeg")) && is_file(program_in(folder, "ffprobe"))) return settle(folder, cancel);
  }
  return core::fail("FFmpeg was not found. Install it with " + std::string(INSTALL_COMMAND) +
                    ", or choose the folder that holds it.");
}

core::Result<FfmpegTools> locate(const Path& data_dir, const CancelToken& cancel) {
  auto settings = settings::load_media_settings(data_dir);
  if (!settings) {
    // A damaged media.json must not stop every tool: search as if it were
    // empty, and report the file only when nothing is found.
    auto found = auto_search(cancel);
    if (found || core::is_cancelled(found)) return found;
    return core::fail(settings.error());
  }
  const std::string_view folder = core::text::trim(settings->ffmpeg_dir);
  if (!folder.empty()) return check_folder(Path(std::string(folder)), cancel);
  return auto_search(cancel);
}

core::Result<FfmpegTools> find_again(const Path& data_dir, const CancelToken& cancel) {
  auto located = locate(data_dir, cancel);
  if (located) return located;
  if (core::is_cancelled(located)) return located;
  auto settings = settings::load_media_settings(data_dir);
  if (!settings) {
    // Never rewrite a media.json that cannot be read.
    auto found = auto_search(cancel);
    if (found) return found;
    return core::fail(settings.error());
  }
  const std::string folder(core::text::trim(settings->ffmpeg_dir));
  auto found = auto_search(cancel);
  if (found) {
    if (!folder.empty()) {
      if (auto saved = settings::save_media_settings(data_dir, ""); !saved) return core::fail(saved.error());
    }
    return found;
  }
  if (core::is_cancelled(found)) return found;
  if (!folder.empty()) {
    return core::fail("FFmpeg isn't in " + folder + " anymore, and it isn't anywhere else kivo-tools looks.");
  }
  return core::fail("FFmpeg isn't on this computer yet.");
}

std::string version_from_banner(std::string_view line) {
  constexpr std::string_view prefix = "ffmpeg version ";
  if (line.size() > 14 && line.starts_with(prefix)) line.remove_prefix(prefix.size());
  std::size_t end = 0;
  while (end < line.size()) {
    // Stop at the first white-space character (any Unicode white space) or hyphen.
    const unsigned char c = static_cast<unsigned char>(line[end]);
    if (c == '-') break;
    auto decoded = core::text::decode_utf8(line.substr(end, c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4));
    if (decoded && decoded->size() == 1 && core::text::is_unicode_space((*decoded)[0])) break;
    end += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(line.substr(0, std::min(end, line.size())));
}

}  // namespace media::ffmpeg
