#include "media/settings.hpp"

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"

namespace media::settings {

namespace {
constexpr std::string_view file_name = "media.json";
}

core::Result<MediaSettings> load_media_settings(const std::filesystem::path& data_dir) {
  const auto path = data_dir / file_name;
  auto text = core::storage::read_file(path, core::storage::kMaxSettingsBytes);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return MediaSettings{};
    return core::fail(core::storage::describe(path, text.error()));
  }
  return parse_media_settings(path, *text);
}

core::Result<MediaSettings> parse_media_settings(const std::filesystem::path& path, std::string_view text) {
  if (!core::text::is_valid_utf8(text)) return core::fail(path.string() + ": stream did not contain valid UTF-8");
  MediaSettings settings;
  auto read = core::json::read_object_text(path, text, [&](const core::json::ObjectReader& reader) {
    return reader.optional("ffmpegDir", settings.ffmpeg_dir);
  });
  if (!read) return std::unexpected(read.error());
  return settings;
}

std::string media_settings_text(std::string_view ffmpeg_dir) {
  return "{\n  \"ffmpegDir\": " + core::json::to_compact(core::json::Json(core::text::lossy_utf8(ffmpeg_dir))) + "\n}\n";
}

core::Status check_folder_name(std::string_view ffmpeg_dir) {
  if (core::text::is_valid_utf8(ffmpeg_dir)) return {};
  return core::fail("The folder name " + core::text::lossy_utf8(ffmpeg_dir) +
                    " has characters that are not valid text, so kivo-tools can't remember it. Rename the folder, or "
                    "choose another one.");
}

core::Status save_media_settings(const std::filesystem::path& data_dir, std::string_view ffmpeg_dir) {
  if (auto named = check_folder_name(ffmpeg_dir); !named) return named;
  auto written = core::storage::write_file_atomic(data_dir / file_name, media_settings_text(ffmpeg_dir));
  if (!written) return written;
  generation.fetch_add(1);
  return {};
}

}  // namespace media::settings
