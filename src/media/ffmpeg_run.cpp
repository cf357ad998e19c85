#include <charconv>
#include <thread>

#include "core/text.hpp"
#include "media/bounded_process.hpp"
#include "media/ffmpeg.hpp"
#include "media/numbers.hpp"

namespace media::ffmpeg {

namespace proc = platform::process;

platform::process::Command command(const Path& program) {
  proc::Command c;
  c.program = program;
  c.args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  return c;
}

std::string input_arg(const Path& file) {
  if (file.empty() || file.is_absolute()) return file.string();
  return std::filesystem::absolute(file).lexically_normal().string();
}

// ---------------------------------------------------------------------------
// Error tail

std::string tail_text(std::string_view bytes, std::size_t max_bytes) {
  std::string text(core::text::trim(core::text::lossy_utf8(bytes)));
  if (text.size() <= max_bytes) return text;
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && detail::is_continuation(text[start])) ++start;
  return text.substr(start);
}

std::string read_error_tail(proc::Pipe pipe) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    auto n = pipe.read(chunk);
    if (!n || *n == 0) break;
    buffer.append(chunk, *n);
    if (buffer.size() > 8192) buffer.erase(0, buffer.size() - 4096);
  }
  pipe.close();
  return tail_text(buffer, 4096);
}

ErrorReader start_error_reader(proc::Pipe pipe) {
  return std::async(std::launch::async, [pipe = std::move(pipe)]() mutable { return read_error_tail(std::move(pipe)); });
}

std::optional<ErrorReader> spawn_stderr_tail(proc::Pipe pipe) {
  if (!pipe.is_open()) return std::nullopt;
  return start_error_reader(std::move(pipe));
}

// ---------------------------------------------------------------------------
// Explanations

namespace {

struct Cause {
  std::vector<std::string_view> texts;
  std::string_view message;
};

const std::vector<Cause>& causes() {
  static const std::vector<Cause> table = {
      {{"no space left on device", "not enough space on the disk"},
       "The drive is full. Free some space or choose a folder on another drive."},
      {{"file too large"},
       "The file is too large for this drive. FAT32 drives hold files up to 4 GB. Choose a folder on an NTFS, exFAT "
       "or APFS drive."},
      {{"moov atom not found"},
       "This MP4 has no index. That happens when a recording stops before it is finished, for example when OBS or the "
       "computer crashes. MKV and Hybrid MP4 recordings in OBS survive a crash."},
      {{"decoding error: invalid data found", "error processing packet in decoder: invalid data found",
        "error submitting packet to decoder: invalid data found"},
       "FFmpeg could not decode part of this file. The source data or the installed decoder may be at fault. Retry "
       "the file; if it fails at the same point, obtain a fresh source copy."},
      {{"invalid data found when processing input", "file ended prematurely"},
       "FFmpeg cannot read this file. It may be damaged, cut off or still being copied."},
  };
  return table;
}

std::string_view last_nonempty_line(std::string_view text) {
  while (!text.empty()) {
    const auto lf = text.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? text : text.substr(lf + 1);
    const std::string_view trimmed = core::text::trim(line);
    if (!trimmed.empty()) return trimmed;
    if (lf == std::string_view::npos) break;
    text = text.substr(0, lf);
  }
  return {};
}

}  // namespace

std::string explain_failure(std::string_view error_output) {
  const std::string_view trimmed = core::text::trim(error_output);
  const std::string lower = core::text::ascii_lower(trimmed);
  for (const Cause& cause : causes()) {
    for (std::string_view t : cause.texts) {
      if (lower.find(t) == std::string::npos) continue;
      const std::string_view line = last_nonempty_line(trimmed);
      if (line.empty()) return std::string(cause.message);
      return std::string(cause.message) + " FFmpeg: " + std::string(line);
    }
  }
  return "ffmpeg: " + std::string(trimmed);
}


// ---------------------------------------------------------------------------
// Waiting

namespace {

std::string take_errors(std::optional<ErrorReader>& errors) {
  if (!errors || !errors->valid()) return {};
  try {
    return errors->get();
  } catch (...) {
    return {};
  }
}

}  // namespace

core::Status wait_cancellable(proc::Child child, std::optional<ErrorReader> errors, const CancelToken& cancel) {
  child.in.close();
  proc::ExitStatus status;
  for (;;) {
    if (cancel.is_cancelled()) child.terminate();
    auto ended = child.wait_for(std::chrono::milliseconds(100));
    if (!ended) return core::fail(proc::message(ended.error()));
    if (*ended) {
      status = **ended;
      break;
    }
  }
  const std::string diagnostics = take_errors(errors);
  if (cancel.is_cancelled()) return core::cancelled();
  if (status.success()) return {};
  if (!diagnostics.empty()) return core::fail(explain_failure(diagnostics));
  return core::fail("ffmpeg " + status.ended());
}

// ---------------------------------------------------------------------------
// Progress

void report_progress(const ProgressEvent& event, core::blocking::JobState& job) {
  if (event.kind == ProgressEvent::Kind::finishing) {
    job.set_progress(std::nullopt, "Finishing the file");
  } else {
    job.set_progress(event.value, std::nullopt);
  }
}

void report_encode_progress(bool finishing, float fraction, core::blocking::JobState& job) {
  report_progress(finishing ? ProgressEvent::finishing() : ProgressEvent::fraction(fraction), job);
}

core::Result<std::optional<double>> run_with_progress(const Path& ffmpeg, const Path& working_dir,
                                                      const std::vector<std::string>& args, bool report,
                                                      double expected_duration, const ProgressObserver& observer,
                                                      const CancelToken& cancel, ProgressTiming timing) {
  proc::Command c = command(ffmpeg);
  c.cwd = working_dir;
  c.args.insert(c.args.end(), {"-progress", "pipe:1", "-nostats"});
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.out = proc::Stream::pipe;
  c.err = proc::Stream::pipe;
  auto spawned = proc::spawn(std::move(c));
  if (!spawned) return core::fail(core::text::lossy_utf8(spawned.error().message()));
  proc::Child child = std::move(*spawned);
  std::optional<ErrorReader> errors = spawn_stderr_tail(std::move(child.err));

  auto [lines_out, lines] = core::blocking::make_channel<std::string>();
  std::thread reader([pipe = std::move(child.out), sender = std::move(lines_out)]() mutable {
    std::string pending;
    char buffer[8192];
    for (;;) {
      auto n = pipe.read(buffer);
      if (!n || *n == 0) break;
      pending.append(buffer, *n);
      std::size_t start = 0;
      for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = pending.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!sender.send(std::move(line))) return;
      }
      pending.erase(0, start);
    }
  });
  // However this run is left (an observer may throw), the child's tree ends
  // and the reader is joined before the thread object goes away.
  struct EndRun {
    proc::Child& child;
    std::thread& reader;
    ~EndRun() {
      if (child.is_running()) {
        child.terminate();
        (void)child.wait();
      }
      if (reader.joinable()) reader.join();
    }
  } end_run{child, reader};

  using Clock = std::chrono::steady_clock;
  auto last_line = Clock::now();
  bool seen = false;
  bool finishing = false;
  float last_fraction = 0.0f;
  double seconds = 0.0;
  const bool fractions = report && expected_duration > 0;
  for (;;) {
    if (cancel.is_cancelled()) return core::cancelled();
    auto next = lines.recv_until(Clock::now() + timing.poll);
    if (!next) {
      if (next.error() == core::blocking::RecvError::disconnected) break;
      if (!finishing && last_fraction >= 0.95f && Clock::now() - last_line >= timing.finishing_quiet) {
        finishing = true;
        if (observer) observer(ProgressEvent::finishing());
      }
      continue;
    }
    last_line = Clock::now();
    const std::string& line = *next;
    constexpr std::string_view key = "out_time_us=";
    if (line.size() >= key.size() && line.starts_with(key)) {
      if (auto micros = detail::parse_decimal(core::text::trim(std::string_view(line).substr(key.size())))) {
        seconds = *micros / 1'000'000.0;
        if (fractions) {
          double f = seconds / expected_duration;
          if (!(f >= 0.0)) f = 0.0;
          if (f > 1.0) f = 1.0;
          last_fraction = static_cast<float>(f);
          if (observer) observer(ProgressEvent::fraction(last_fraction));
        }
      }
      seen = true;
    }
  }
  reader.join();
  auto waited = wait_cancellable(std::move(child), std::move(errors), cancel);
  if (!waited) return core::fail(waited.error());
  if (!seen) return std::optional<double>();
  return std::optional<double>(seconds);
}

}  // namespace media::ffmpeg
