#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "media/bounded_process.hpp"
#include "media/ffmpeg.hpp"

namespace media::ffmpeg {

namespace proc = platform::process;

std::vector<std::string> parse_encoder_list(std::string_view output) {
  std::vector<std::string> names;
  bool past_header = false;
  for (std::string_view line : core::text::split(output, '\n')) {
    if (!past_header) {
      std::size_t i = 0;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      past_header = line.substr(i).starts_with("------");
      continue;
    }
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size() && words.size() < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() >= 2) names.emplace_back(words[1]);
  }
  return names;
}

bool test_h264_encoder(const FfmpegTools& tools, const std::string& encoder, const CancelToken& cancel,
                       std::chrono::milliseconds timeout) {
  proc::Command c = command(tools.ffmpeg_path);
  c.args.insert(c.args.end(), {"-f", "lavfi", "-i", "color=c=black:s=256x256:d=0.1", "-frames:v", "1", "-c:v",
                               encoder, "-f", "null", "-"});
  auto ran = bounded_process::collect(std::move(c), cancel, timeout, 64 * 1024);
  return ran && ran->stop == bounded_process::Collected::Stop::none && ran->status.success();
}

core::Result<std::vector<std::string>> detect_h264_encoder(const FfmpegTools& tools, const CancelToken& cancel,
                                                           EncoderTimeouts timeouts) {
  proc::Command c = command(tools.ffmpeg_path);
  c.args.push_back("-encoders");
  auto listed = bounded_process::collect(std::move(c), cancel, timeouts.list, 4 << 20);
  if (!listed) return core::fail(listed.error());
  if (listed->stop == bounded_process::Collected::Stop::cancelled) return core::cancelled();
  if (listed->stop == bounded_process::Collected::Stop::timeout) {
    return core::fail("FFmpeg did not list its encoders within " + std::to_string(timeouts.list.count() / 1000) +
                      " seconds.");
  }
  const auto available = parse_encoder_list(
      std::string_view(reinterpret_cast<const char*>(listed->stdout_bytes.data()), listed->stdout_bytes.size()));
  std::vector<std::string> working;
  for (const std::string& candidate : H264_CANDIDATES) {
    if (std::find(available.begin(), available.end(), candidate) == available.end()) continue;
    if (test_h264_encoder(tools, candidate, cancel, timeouts.test)) working.push_back(candidate);
    if (cancel.is_cancelled()) return core::cancelled();
  }
  if (working.empty()) {
    return core::fail("This FFmpeg build has no working H.264 encoder. Install a full build, for example `" +
                      std::string(INSTALL_COMMAND) + "`.");
  }
  return working;
}

std::string choose_encoder(const std::vector<std::string>& working, std::string_view saved) {
  for (const auto& name : working) {
    if (name == saved) return name;
  }
  return working.empty() ? std::string() : working.front();
}

std::vector<std::string> h264_encoder_args(std::string_view encoder, std::uint8_t quality) {
  const std::string q = fmt::format("{:02}", std::clamp<unsigned>(quality, 14, 32));
  if (encoder == "h264_nvenc") {
    return {"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", q, "-b:v", "0", "-pix_fmt", "yuv420p"};
  }
  if (encoder == "h264_qsv") {
    return {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", q, "-pix_fmt", "nv12"};
  }
  if (encoder == "h264_amf") {
    return {"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", q, "-qp_p", q, "-qp_b", q,
            "-pix_fmt", "yuv420p"};
  }
  return {"-c:v", "libx264", "-preset", "medium", "-crf", q, "-pix_fmt", "yuv420p"};
}

}  // namespace media::ffmpeg
