#include "leveler/preview.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/blocking.hpp"
#include "platform/files.hpp"

namespace leveler {

bool PreviewKey::operator==(const PreviewKey& other) const {
  return core::blocking::same_path(file, other.file) && start == other.start &&
         tasks::same_processing(settings, other.settings);
}

}  // namespace leveler

namespace leveler::tab {

core::Result<std::filesystem::path> preview_folder() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> made;
  std::lock_guard lock(mutex);
  if (made) return *made;
  const std::string name = "kivo-leveler-preview-" + std::to_string(::getpid());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    // The runtime folder is the user's own (0700), so a fixed name there cannot be taken by anyone else.
    const std::filesystem::path folder = std::filesystem::path(runtime) / name;
    if (!platform::files::create_folders(folder, true)) {
      made = folder;
      return folder;
    }
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (name + "-XXXXXX")).string();
  if (ec) pattern = "/tmp/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return core::fail("Cannot make the preview folder: " + platform::files::message(std::error_code(errno, std::generic_category())));
  made = std::filesystem::path(pattern);
  return *made;
}

}  // namespace leveler::tab

namespace leveler::process {

namespace {
constexpr std::size_t BLOCK_FRAMES = 8192;

void write_from(media::stream::AudioEncoder& writer, std::span<const float> samples, std::uint64_t skip,
                std::uint64_t& counted, core::Status& status) {
  const std::uint64_t m = samples.size();
  const std::uint64_t from = std::min<std::uint64_t>(skip > counted ? skip - counted : 0, m);
  counted += m;
  if (status && from < m) status = writer.write(samples.subspan(from));
}
}  // namespace

core::Result<PreviewOutput> make_preview(const PreviewRequest& request, core::blocking::JobState& job,
                                         const core::blocking::CancelToken& cancel) {
  struct Cleanup {
    const PreviewRequest& r;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code ec;
      std::filesystem::remove(r.original, ec);
      std::filesystem::remove(r.leveled, ec);
    }
  } cleanup{request};

  job.set_progress(std::nullopt, "Opening the file");
  if (request.original.has_parent_path())
    if (auto ec = platform::files::create_folders(request.original.parent_path(), true))
      return core::fail(platform::files::message(ec));
  auto probe = media::ffmpeg::probe(request.tools.ffprobe_path, request.key.file, cancel);
  if (!probe) return core::fail(probe.error());
  auto source = SourceInfo::make(request.key.file, std::move(*probe));
  if (!source) return core::fail(source.error());
  const Settings& s = request.key.settings;
  double gain_db = 0;
  if (request.measurement) {
    gain_db = request.measurement->gain_db;
  } else {
    job.set_progress(0.0f, "Measuring audio");
    auto measured = measure(
        request.tools.ffmpeg_path, *source, s, [&](float p) { job.set_progress(std::clamp(p, 0.0f, 1.0f) * 0.8f, "Measuring audio"); },
        cancel);
    if (!measured) return core::fail(measured.error());
    gain_db = measured->gain_db;
  }
  job.set_progress(request.measurement ? 0.0f : 0.8f, "Leveling a preview");

  const std::uint32_t r = source->sample_rate;
  const std::size_t c = source->channels;
  const double lead_start = std::max(request.key.start - 10.0, 0.0);
  const double lead = request.key.start - lead_start;
  const double length = lead + 15.0;
  if (!std::isfinite(lead_start) || !std::isfinite(length) || !(length > 0)) return core::fail("Choose a valid audio range");
  const double skip_frames = std::round(lead * r);
  const std::uint64_t skip = (skip_frames > 0 ? static_cast<std::uint64_t>(skip_frames) : 0) * c;

  auto decoder = media::stream::AudioDecoder::spawn(request.tools.ffmpeg_path, source->path, r, source->channels, 0,
                                                    false, media::stream::DecodeRange{lead_start, length});
  if (!decoder) return core::fail(decoder.error());
  auto original = spawn_wav_writer(request.tools.ffmpeg_path, r, source->channels, request.original);
  if (!original) return core::fail(original.error());
  auto leveled = spawn_wav_writer(request.tools.ffmpeg_path, r, source->channels, request.leveled);
  if (!leveled) return core::fail(leveled.error());
  Chain chain(s, r, c);
  limiter::Limiter limiter(r, c, s.ceilingDbtp, s.limiterReleaseMs);
  const float gain = static_cast<float>(std::pow(10.0, gain_db / 20.0));

  std::uint64_t decoded = 0, level_count = 0;
  std::vector<float> block, carry, chained, limited;
  core::Status written;
  for (;;) {
    auto got = decoder->read(block, c * BLOCK_FRAMES);
    if (!got) return core::fail(got.error());
    if (!*got) break;
    if (cancel.is_cancelled()) return core::cancelled();
    block.insert(block.begin(), carry.begin(), carry.end());
    const std::size_t n = block.size() - block.size() % c;
    carry.assign(block.begin() + static_cast<std::ptrdiff_t>(n), block.end());
    block.resize(n);
    zero_non_finite(block);
    write_from(*original, block, skip, decoded, written);
    chained.clear();
    chain.process(block, chained);
    for (float& x : chained) x *= gain;
    limited.clear();
    limiter.process(chained, limited);
    write_from(*leveled, limited, skip, level_count, written);
    if (!written) return core::fail(written.error());
  }
  if (auto done = std::move(*decoder).finish(); !done)
    return core::fail("Could not decode " + source->path.string() + ": " + done.error());
  chained.clear();
  chain.flush(chained);
  for (float& x : chained) x *= gain;
  limited.clear();
  limiter.process(chained, limited);
  limiter.flush(limited);
  write_from(*leveled, limited, skip, level_count, written);
  if (!written) return core::fail(written.error());
  if (auto f = std::move(*original).finish(); !f) return core::fail(f.error());
  if (auto f = std::move(*leveled).finish(); !f) return core::fail(f.error());
  const double duration = static_cast<double>(decoded > skip ? decoded - skip : 0) / static_cast<double>(c) / r;
  if (!(duration > 0)) return core::fail("No audio after this start time");
  if (cancel.is_cancelled()) return core::cancelled();
  job.set_progress(1.0f, "Preview ready");
  cleanup.keep = true;
  return PreviewOutput{request.key, request.original, request.leveled, duration, request.generation};
}

}  // namespace leveler::process
