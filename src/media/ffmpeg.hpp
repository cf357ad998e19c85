// Running FFmpeg: finding the programs, the base command line, draining a
// child's error output, explaining failures in plain sentences, waiting for
// and ending children, encodes with progress, the single-frame grab and the
// H.264 encoder choice.
//
// Everything here blocks its caller (a background job's thread) and may run on
// any thread; nothing keeps state between calls. Children run in their own
// process group and die with the program (platform/process.hpp). Every run
// that could hang (the version check, the encoder list and test encodes) has a
// time-out and honours the caller's cancel token.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

namespace media::ffmpeg {

using Path = std::filesystem::path;
using core::blocking::CancelToken;

// The distribution's package of FFmpeg (the installer job installs it) and the
// command that installs it, which the not-found and encoder messages name.
inline constexpr std::string_view FFMPEG_PACKAGE_ID = "ffmpeg";
inline constexpr std::string_view INSTALL_COMMAND = "sudo apt-get install ffmpeg";
// Suffix of the program files ("ffmpeg" + suffix).
inline constexpr std::string_view EXE_SUFFIX = "";

// How long "ffmpeg -version" may take before it counts as broken.
inline constexpr std::chrono::seconds version_timeout{20};

// ---------------------------------------------------------------------------
// Locating

struct FfmpegTools {
  Path ffmpeg_path;          // the folder joined with "ffmpeg", as given or found
  Path ffprobe_path;         // the same folder's "ffprobe"
  std::string version_line;  // first line of "ffmpeg -version"
  bool operator==(const FfmpegTools&) const = default;
};

// The first line of a program's output without its line ending; the whole
// text without a line feed. Invalid UTF-8 is replaced.
std::string first_line(std::string_view output);

// Checks that `folder` holds ffmpeg and ffprobe as files and that
// "ffmpeg -version" exits with 0 within `version_timeout`.
// Failures: "<path> does not exist", "<ffmpeg>: <system text>",
// "<ffmpeg> -version failed", "<ffmpeg> -version did not finish within 20
// seconds", "cancelled".
core::Result<FfmpegTools> check_folder(const Path& folder, const CancelToken& cancel = {});

// The program's own folders (each F/ffmpeg/bin, F/ffmpeg, F), then PATH. The
// first folder that settles the search decides, success or failure.
core::Result<FfmpegTools> auto_search(const CancelToken& cancel = {});

// The folder saved in `data_dir`'s media.json when there is one (no
// fallback), else the automatic search. A media.json that cannot be read does
// not stop the program: the automatic search runs, and the reading failure is
// reported only when it finds nothing either.
core::Result<FfmpegTools> locate(const Path& data_dir, const CancelToken& cancel = {});

// `locate`, and when that fails the automatic search; a stale saved folder
// is cleared when FFmpeg was found elsewhere.
core::Result<FfmpegTools> find_again(const Path& data_dir, const CancelToken& cancel = {});

// ---------------------------------------------------------------------------
// Command lines and children

// `program` with "-hide_banner", "-nostdin", "-y", "-loglevel", "error";
// every stream goes to the null device until the caller chooses.
platform::process::Command command(const Path& program);

// A media file path as an argument that FFmpeg never reads as an option or as
// a protocol ("-x.mp4", "concat:..."): relative paths become absolute.
std::string input_arg(const Path& file);

// The error-output tail reader: keeps the last 4,096 bytes of text. Getting
// the future's value joins the thread.
using ErrorReader = std::future<std::string>;
ErrorReader start_error_reader(platform::process::Pipe pipe);
std::string read_error_tail(platform::process::Pipe pipe);
// The same, for a child that may have no error pipe.
std::optional<ErrorReader> spawn_stderr_tail(platform::process::Pipe pipe);

// The last `max_bytes` bytes of the text decoded and trimmed, starting at a
// whole character.
std::string tail_text(std::string_view bytes, std::size_t max_bytes = 4096);

// One plain sentence for FFmpeg's error output: a known cause's message with
// " FFmpeg: " and the last non-empty line, or "ffmpeg: " and the whole trimmed
// text.
std::string explain_failure(std::string_view error_output);

// Waits for a streaming child to end and judges it: success, "cancelled", the
// explained error output, or "ffmpeg exited with exit code: N" ("ffmpeg was
// ended by signal N (SIGNAME)"). A cancel token that is set while the child
// runs ends it (its whole tree) within 100 ms.
core::Status wait_cancellable(platform::process::Child child, std::optional<ErrorReader> errors,
                              const CancelToken& cancel);

// ---------------------------------------------------------------------------
// Progress

struct ProgressEvent {
  enum class Kind { fraction, finishing };
  Kind kind = Kind::fraction;
  float value = 0.0f;  // 0..1 for a fraction
  static ProgressEvent fraction(float f) { return {Kind::fraction, f}; }
  static ProgressEvent finishing() { return {Kind::finishing, 0.0f}; }
  bool operator==(const ProgressEvent&) const = default;
};

// Finishing: no fraction, text "Finishing the file"; a fraction: that
// fraction, text kept.
void report_progress(const ProgressEvent& event, core::blocking::JobState& job);
void report_encode_progress(bool finishing, float fraction, core::blocking::JobState& job);

using ProgressObserver = std::function<void(const ProgressEvent&)>;

struct ProgressTiming {
  std::chrono::milliseconds poll{200};            // wait for a line, and cancel reaction
  std::chrono::milliseconds finishing_quiet{1500};  // silence before "finishing"
};

// Runs one long encode in `working_dir` with "-progress pipe:1 -nostats"
// before `args`. Sends fractions of `expected_duration` (when `report` and the
// duration is above 0) and at most one finishing event. Gives the last output
// time FFmpeg reported, none when it reported none.
core::Result<std::optional<double>> run_with_progress(const Path& ffmpeg, const Path& working_dir,
                                                      const std::vector<std::string>& args, bool report,
                                                      double expected_duration, const ProgressObserver& observer,
                                                      const CancelToken& cancel, ProgressTiming timing = {});

// ---------------------------------------------------------------------------
// Single-frame grab

struct Frame {
  std::vector<std::uint8_t> pixels;  // RGBA rows from the top, width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GrabFailure {
  std::string text;
  bool retry = false;
};

// One picture at `seconds` scaled to width x height; a run that printed
// nothing and failed is tried once more.
core::Result<Frame> grab_frame(const Path& ffmpeg, const Path& media, double seconds, std::uint32_t width,
                               std::uint32_t height, const CancelToken& cancel);
std::expected<Frame, GrabFailure> grab_frame_once(const Path& ffmpeg, const Path& media, double seconds,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const CancelToken& cancel);
// Runs a prepared frame command and keeps one width x height RGBA picture of
// its output. Once the output ended, FFmpeg gets `exit_limit` to leave before
// it is ended; cancelling ends it at any time.
std::expected<Frame, GrabFailure> read_frame(platform::process::Command command, std::uint32_t width,
                                             std::uint32_t height, const CancelToken& cancel,
                                             std::chrono::milliseconds exit_limit = std::chrono::seconds(5));

// ---------------------------------------------------------------------------
// H.264 encoders

inline const std::vector<std::string> H264_CANDIDATES = {"h264_nvenc", "h264_qsv", "h264_amf", "libx264"};

// Limits of the runs of the detection.
struct EncoderTimeouts {
  std::chrono::milliseconds list{20000};
  std::chrono::milliseconds test{30000};
};

// The encoder names of "ffmpeg -encoders" output (after the "------" line).
std::vector<std::string> parse_encoder_list(std::string_view output);
// True when a one-frame test encode with `encoder` exits with 0 in time.
bool test_h264_encoder(const FfmpegTools& tools, const std::string& encoder, const CancelToken& cancel,
                       std::chrono::milliseconds timeout = EncoderTimeouts{}.test);
// The working candidates in preference order, or why there is none.
core::Result<std::vector<std::string>> detect_h264_encoder(const FfmpegTools& tools, const CancelToken& cancel = {},
                                                           EncoderTimeouts timeouts = {});
// The saved choice when it works, else the first working one; empty for none.
std::string choose_encoder(const std::vector<std::string>& working, std::string_view saved);
// The encoder's arguments with the quality clamped to 14..32.
std::vector<std::string> h264_encoder_args(std::string_view encoder, std::uint8_t quality);

// "7.1" from "ffmpeg version 7.1-full_build...".
std::string version_from_banner(std::string_view version_line);

}  // namespace media::ffmpeg
