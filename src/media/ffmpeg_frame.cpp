#include <fmt/format.h>

#include <future>

#include "core/text.hpp"
#include "media/ffmpeg.hpp"

namespace media::ffmpeg {

namespace proc = platform::process;

core::Result<Frame> grab_frame(const Path& ffmpeg, const Path& media, double seconds, std::uint32_t width,
                               std::uint32_t height, const CancelToken& cancel) {
  auto first = grab_frame_once(ffmpeg, media, seconds, width, height, cancel);
  if (first) return std::move(*first);
  if (cancel.is_cancelled()) return core::cancelled();
  if (first.error().retry) {
    auto second = grab_frame_once(ffmpeg, media, seconds, width, height, cancel);
    if (second) return std::move(*second);
    if (cancel.is_cancelled()) return core::cancelled();
    return core::fail(second.error().text);
  }
  return core::fail(first.error().text);
}

std::expected<Frame, GrabFailure> grab_frame_once(const Path& ffmpeg, const Path& media, double seconds,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const CancelToken& cancel) {
  proc::Command c = command(ffmpeg);
  const double seek = seconds > 0 ? seconds : 0.0;
  c.args.insert(c.args.end(), {"-ss", fmt::format("{:.3f}", seek), "-i", input_arg(media), "-map", "0:V:0",
                               "-frames:v", "1", "-vf", fmt::format("scale={}:{}:flags=bilinear", width, height),
                               "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
  auto frame = read_frame(std::move(c), width, height, cancel);
  if (!frame && frame.error().text == "no frame") frame.error().text = fmt::format("no frame at {:.2f}s", seconds);
  return frame;
}

std::expected<Frame, GrabFailure> read_frame(proc::Command c, std::uint32_t width, std::uint32_t height,
                                             const CancelToken& cancel, std::chrono::milliseconds exit_limit) {
  c.out = proc::Stream::pipe;
  c.err = proc::Stream::pipe;
  auto spawned = proc::spawn(std::move(c));
  if (!spawned) return std::unexpected(GrabFailure{core::text::lossy_utf8(spawned.error().message()), false});
  proc::Child child = std::move(*spawned);
  ErrorReader errors = start_error_reader(std::move(child.err));
  // Leaving early ends the child before the error reader is joined, which
  // waits for the child's pipe to close.
  struct EndChild {
    proc::Child& child;
    ~EndChild() {
      if (!child.is_running()) return;
      child.terminate();
      (void)child.wait();
    }
  } end_child{child};
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 4;
  // Keeps one picture's bytes and drains the rest, so a child that prints
  // without end cannot fill memory.
  auto output = std::async(std::launch::async, [pipe = std::move(child.out), expected]() mutable
                           -> std::expected<std::string, std::error_code> {
    std::string kept;
    char buffer[65536];
    for (;;) {
      auto n = pipe.read(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return kept;
      if (kept.size() < expected) kept.append(buffer, std::min<std::uint64_t>(*n, expected - kept.size()));
    }
  });

  while (output.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (cancel.is_cancelled()) {
      child.terminate();
      output.wait();
      return std::unexpected(GrabFailure{"cancelled", false});
    }
  }
  std::expected<std::string, std::error_code> bytes;
  try {
    bytes = output.get();
  } catch (...) {
    bytes = std::string();
  }
  if (!bytes) return std::unexpected(GrabFailure{proc::message(bytes.error()), false});
  // Its output is over, so FFmpeg should be leaving; one that lingers is
  // ended rather than waited for, and a cancel still counts meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + exit_limit;
  std::expected<std::optional<proc::ExitStatus>, std::error_code> status = std::optional<proc::ExitStatus>();
  while (status && !*status) {
    if (cancel.is_cancelled()) return std::unexpected(GrabFailure{"cancelled", false});
    if (std::chrono::steady_clock::now() >= give_up) child.terminate();
    status = child.wait_for(std::chrono::milliseconds(20));
  }
  if (!status) return std::unexpected(GrabFailure{proc::message(status.error()), false});
  std::string error_text;
  try {
    error_text = errors.get();
  } catch (...) {
  }
  if (bytes->size() >= expected) {
    Frame frame;
    frame.pixels.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(expected));
    frame.width = width;
    frame.height = height;
    return frame;
  }
  if (!error_text.empty()) return std::unexpected(GrabFailure{error_text, false});
  return std::unexpected(GrabFailure{"no frame", !(*status)->success()});
}

}  // namespace media::ffmpeg
