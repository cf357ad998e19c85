#include "leveler/process.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <ebur128.h>
#include <fmt/format.h>

#include "core/partial_files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace leveler::meter {

namespace {
constexpr int INPUT_MODES = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
constexpr int PROCESSED_MODES = EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM;
static_assert(INPUT_MODES == 79 && PROCESSED_MODES == 69);

core::Result<ebur128_state*> open(std::uint32_t rate, std::size_t channels, int modes) {
  ebur128_state* state = nullptr;
  if (channels > 0 && channels <= 64 && rate >= 16 && rate <= 2822400)
    state = ebur128_init(static_cast<unsigned>(channels), rate, modes);
  if (state == nullptr)
    return core::fail(fmt::format("Could not measure loudness for {} channels at {} Hz: the loudness meter refused "
                                  "this format",
                                  channels, rate));
  return state;
}
}  // namespace

core::Result<Meter> Meter::create(std::uint32_t rate, std::size_t channels) {
  auto state = open(rate, channels, INPUT_MODES);
  if (!state) return core::fail(state.error());
  Meter m;
  m.state_ = *state;
  m.true_peak_.emplace(channels);
  m.channels_ = channels;
  m.range_ = true;
  return m;
}

core::Result<Meter> Meter::create_integrated(std::uint32_t rate, std::size_t channels) {
  auto state = open(rate, channels, PROCESSED_MODES);
  if (!state) return core::fail(state.error());
  Meter m;
  m.state_ = *state;
  m.channels_ = channels;
  return m;
}

Meter::Meter(Meter&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)),
      true_peak_(std::move(o.true_peak_)),
      peak_(o.peak_),
      channels_(o.channels_),
      range_(o.range_) {}

Meter& Meter::operator=(Meter&& o) noexcept {
  if (this != &o) {
    if (state_) ebur128_destroy(&state_);
    state_ = std::exchange(o.state_, nullptr);
    true_peak_ = std::move(o.true_peak_);
    peak_ = o.peak_;
    channels_ = o.channels_;
    range_ = o.range_;
  }
  return *this;
}

Meter::~Meter() {
  if (state_) ebur128_destroy(&state_);
}

void Meter::add(std::span<const float> samples) {
  if (channels_ == 0) return;
  const std::size_t m = samples.size() - samples.size() % channels_;
  if (m == 0) return;
  ebur128_add_frames_float(state_, samples.data(), m / channels_);
  if (true_peak_) {
    for (std::size_t i = 0; i < m; i += channels_) {
      const float v = true_peak_->process_frame(samples.subspan(i, channels_), peak_);
      if (!std::isnan(v)) peak_ = std::max(peak_, v);
    }
  }
}

double Meter::integrated() const {
  double out = 0;
  if (ebur128_loudness_global(state_, &out) != EBUR128_SUCCESS || !std::isfinite(out))
    return -std::numeric_limits<double>::infinity();
  return out;
}

std::array<double, 3> Meter::finish() && {
  const double lufs = integrated();
  double lra = 0;
  if (range_ && (ebur128_loudness_range(state_, &lra) != EBUR128_SUCCESS || !std::isfinite(lra))) lra = 0;
  double peak = -std::numeric_limits<double>::infinity();
  if (true_peak_) peak = 20.0 * std::log10(static_cast<double>(true_peak_->finish(peak_)));
  return {lufs, lra, peak};
}

}  // namespace leveler::meter

namespace leveler::process {

namespace {

constexpr std::size_t BLOCK_FRAMES = 8192;
constexpr std::size_t CHANNEL_BLOCKS = 4;
const char* const WORKER_FAILED = "internal error in a measuring thread";

// A bounded queue of sample blocks from the decoding loop to one worker.
class Channel {
 public:
  // False when the receiver has ended (the block is dropped).
  bool send(std::vector<float> block) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < CHANNEL_BLOCKS || receiver_gone_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(block));
    ready_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<std::vector<float>> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    auto block = std::move(queue_.front());
    queue_.pop_front();
    space_.notify_one();
    return block;
  }
  void receiver_done() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    space_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::vector<float>> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// A worker thread owning its state, fed through its own channel; joined by
// `join` (or the destructor, on every early exit).
template <class State, class Result>
class Worker {
 public:
  Worker(State state, std::function<void(State&, std::vector<float>&)> each,
         std::function<Result(State&&)> finish)
      : state_(std::move(state)) {
    thread_ = std::thread([this, each = std::move(each), finish = std::move(finish)] {
      try {
        while (auto block = channel_.receive()) each(*state_, *block);
        result_ = finish(std::move(*state_));
      } catch (...) {
        failed_ = true;
      }
      channel_.receiver_done();
    });
  }
  Worker(const Worker&) = delete;
  ~Worker() {
    channel_.close();
    if (thread_.joinable()) thread_.join();
  }
  void send(std::vector<float> block) { channel_.send(std::move(block)); }
  core::Result<Result> join() {
    channel_.close();
    if (thread_.joinable()) thread_.join();
    if (failed_ || !result_) return core::fail(WORKER_FAILED);
    return std::move(*result_);
  }

 private:
  Channel channel_;
  std::optional<State> state_;
  std::optional<Result> result_;
  bool failed_ = false;
  std::thread thread_;
};

using MeterWorker = Worker<meter::Meter, std::array<double, 3>>;
using AnalysisWorker = Worker<limiter::LimiterAnalysis, limiter::LimiterAnalysis>;

std::unique_ptr<MeterWorker> spawn_measuring_worker(meter::Meter meter) {
  return std::make_unique<MeterWorker>(
      std::move(meter), [](meter::Meter& m, std::vector<float>& b) { m.add(b); },
      [](meter::Meter&& m) { return std::move(m).finish(); });
}

// Reads one block of whole frames; non-finite samples become 0.
core::Result<bool> read_block(media::stream::AudioDecoder& decoder, std::vector<float>& buffer, std::size_t channels,
                              std::vector<float>& carry) {
  std::vector<float> fresh;
  // The decoder may split a frame between reads: keep the remainder for the next block.
  auto got = decoder.read(fresh, channels * BLOCK_FRAMES);
  if (!got) return core::fail(got.error());
  buffer.assign(carry.begin(), carry.end());
  carry.clear();
  if (!*got) return false;  // a trailing partial frame is ignored
  buffer.insert(buffer.end(), fresh.begin(), fresh.end());
  const std::size_t whole = buffer.size() - buffer.size() % channels;
  carry.assign(buffer.begin() + static_cast<std::ptrdiff_t>(whole), buffer.end());
  buffer.resize(whole);
  zero_non_finite(buffer);
  return true;
}

}  // namespace

core::Result<SourceInfo> SourceInfo::make(std::filesystem::path path, media::ffmpeg::ProbeSummary probe) {
  if (!probe.audio) return core::fail(path.string() + " has no audio track");
  SourceInfo s;
  s.sample_rate = probe.audio->sample_rate == 44100 ? 44100 : 48000;
  s.channels = probe.audio->channels == 1 ? 1 : 2;
  s.probe = std::move(probe);
  s.path = std::move(path);
  return s;
}

std::pair<double, double> solve_gain(const limiter::LimiterAnalysis& analysis, double L, double target, double ceiling) {
  const auto& H = analysis.histogram();
  const double T = analysis.total();
  auto retained_ratio = [&](double g) {
    if (!(T > 0)) return 1.0;
    double kept = 0;
    for (std::size_t j = 0; j < H.size(); ++j) {
      if (!(H[j] > 0)) continue;
      const double level = (static_cast<double>(j) + 0.5) * 0.05 - 120.0;
      kept += level > ceiling - g ? H[j] * std::pow(10.0, (ceiling - g - level) / 10.0) : H[j];
    }
    return kept / T;
  };
  auto predicted = [&](double g) { return L + g + 10.0 * std::log10(retained_ratio(g)); };
  auto loss = [&](double g) { return std::max(-10.0 * std::log10(retained_ratio(g)), 0.0); };
  const double g0 = target - L;
  if (predicted(g0) >= target - 0.005) return {g0, loss(g0)};
  double hi = g0 + 10.0;
  if (predicted(hi) < target) return {hi, loss(hi)};
  double lo = g0;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (predicted(mid) < target)
      lo = mid;
    else
      hi = mid;
  }
  return {hi, loss(hi)};
}

core::Result<Measurement> measure(const std::filesystem::path& ffmpeg, const SourceInfo& source,
                                  const Settings& settings, const Progress& progress,
                                  const core::blocking::CancelToken& cancel) {
  const std::uint32_t r = source.sample_rate;
  const std::size_t c = source.channels;
  auto decoder = media::stream::AudioDecoder::spawn(ffmpeg, source.path, r, source.channels, 0, false, std::nullopt);
  if (!decoder) return core::fail(decoder.error());
  auto input_meter = meter::Meter::create(r, c);
  if (!input_meter) return core::fail(input_meter.error());
  auto processed = meter::Meter::create_integrated(r, c);
  if (!processed) return core::fail(processed.error());
  Chain chain(settings, r, c);
  std::optional<double> total;
  if (source.probe.duration && *source.probe.duration > 0 && std::isfinite(*source.probe.duration))
    total = static_cast<double>(r) * *source.probe.duration;

  // Input worker first: it is joined first.
  auto worker_a = spawn_measuring_worker(std::move(*input_meter));
  auto worker_b = std::make_unique<AnalysisWorker>(
      limiter::LimiterAnalysis(r, c, settings.limiterReleaseMs),
      [](limiter::LimiterAnalysis& a, std::vector<float>& b) { a.process(b); },
      [](limiter::LimiterAnalysis&& a) { return std::move(a).finish(); });

  std::vector<float> buffer, carry, out;
  std::uint64_t frames = 0;
  for (;;) {
    auto more = read_block(*decoder, buffer, c, carry);
    if (!more) return core::fail(more.error());
    if (!*more) break;
    if (cancel.is_cancelled()) return core::cancelled();
    if (buffer.empty()) continue;
    worker_a->send(buffer);
    out.clear();
    chain.process(buffer, out);
    processed->add(out);
    worker_b->send(out);
    frames += buffer.size() / c;
    if (total && progress) progress(static_cast<float>(static_cast<double>(frames) / *total));
  }
  if (auto done = std::move(*decoder).finish(); !done)
    return core::fail("Could not decode " + source.path.string() + ": " + done.error());
  if (frames == 0) return core::fail("No audio could be decoded from " + source.path.string());
  out.clear();
  chain.flush(out);
  processed->add(out);
  worker_b->send(out);

  auto input = worker_a->join();
  auto analysis = worker_b->join();
  if (!input) return core::fail(input.error());
  if (!analysis) return core::fail(analysis.error());

  Measurement m;
  m.input_lufs = (*input)[0];
  m.input_lra = (*input)[1];
  m.input_peak = (*input)[2];
  m.processed_lufs = processed->integrated();
  m.frames = frames;
  if (std::isfinite(m.processed_lufs)) {
    auto [gain, makeup] = solve_gain(*analysis, m.processed_lufs, settings.targetLufs, settings.ceilingDbtp);
    m.gain_db = gain;
    m.makeup_db = makeup;
  }
  return m;
}

std::filesystem::path comparable_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return std::filesystem::path(core::text::lossy_utf8(abs.lexically_normal().string()));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (comparable_path(a).native() == comparable_path(b).native()) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string file_arg(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return "file:" + abs.lexically_normal().string();
}

}  // namespace leveler::process
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/partial_files.hpp"
#include "core/text.hpp"
#include "leveler/process.hpp"
#include "platform/files.hpp"

namespace leveler::tasks {

std::string lowercase_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  if (!core::text::is_valid_utf8(ext)) return {};
  return core::text::ascii_lower(ext);
}

OutputKind choose_output_kind(OutputFormat format, std::string_view ext, bool is_video, bool is_alac) {
  auto in = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  switch (format) {
    case OutputFormat::wav: return {"wav", false, AudioCodec::Pcm24};
    case OutputFormat::flac: return {"flac", false, AudioCodec::Flac};
    case OutputFormat::mp3: return {"mp3", false, AudioCodec::Mp3};
    case OutputFormat::m4a: return {"m4a", false, AudioCodec::Aac};
    case OutputFormat::source: break;
  }
  if (is_video) {
    if (in({"mp4", "m4v", "mov", "mkv", "flv", "mts", "3gp", "m2ts", "ts"})) return {std::string(ext), true, AudioCodec::Aac};
    if (ext == "webm") return {"webm", true, AudioCodec::Opus};
    return {"mkv", true, AudioCodec::Aac};
  }
  if (in({"wav", "aif", "w64", "bwf", "wave", "aiff", "aifc", "rf64"})) return {"wav", false, AudioCodec::Pcm24};
  if (ext == "mp3") return {"mp3", false, AudioCodec::Mp3};
  if (in({"m4a", "m4b", "mp4", "aac", "3gp", "mov"})) return {"m4a", false, is_alac ? AudioCodec::Alac : AudioCodec::Aac};
  return {"flac", false, AudioCodec::Flac};
}

OutputKind output_kind(const process::SourceInfo& source, OutputFormat format) {
  const bool alac = source.probe.audio && source.probe.audio->codec == "alac";
  return choose_output_kind(format, lowercase_extension(source.path), source.probe.video.has_value(), alac);
}

std::uint64_t estimate_output_bytes(const process::SourceInfo& source, std::uint32_t k, OutputFormat format) {
  double d = 0;
  if (source.probe.duration && std::isfinite(*source.probe.duration) && *source.probe.duration > 0)
    d = *source.probe.duration;
  const double pcm = static_cast<double>(source.sample_rate) * d * source.channels * 3.0;
  const OutputKind kind = output_kind(source, format);
  double bytes = pcm;
  switch (kind.codec) {
    case AudioCodec::Mp3:
    case AudioCodec::Aac:
    case AudioCodec::Opus: bytes = static_cast<double>(k) * 125.0 * d; break;
    case AudioCodec::Flac:
    case AudioCodec::Alac: bytes = pcm / 3.0; break;
    case AudioCodec::Pcm24: break;
  }
  if (kind.video) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(source.path, ec);
    if (!ec) bytes += static_cast<double>(size / 4 * 3);
  }
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace leveler::tasks

namespace leveler::process {

namespace {

using Json = nlohmann::json;

std::vector<std::string> codec_arguments(AudioCodec codec, std::uint32_t k) {
  const std::string rate = std::to_string(k) + "k";
  switch (codec) {
    case AudioCodec::Pcm24: return {"-c:a:0", "pcm_s24le"};
    case AudioCodec::Flac: return {"-c:a:0", "flac", "-sample_fmt:a:0", "s32"};
    case AudioCodec::Mp3: return {"-c:a:0", "libmp3lame", "-b:a:0", rate};
    case AudioCodec::Aac: return {"-c:a:0", "aac", "-b:a:0", rate};
    case AudioCodec::Alac: return {"-c:a:0", "alac", "-sample_fmt:a:0", "s32p"};
    case AudioCodec::Opus: return {"-c:a:0", "libopus", "-b:a:0", rate};
  }
  return {};
}

std::optional<double> decimal(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::string& s = v.get_ref<const std::string&>();
    double d = std::stod(s, &used);
    if (used != s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> whole_index(const Json& stream) {
  auto it = stream.find("index");
  if (it == stream.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string kind_of(const Json& stream) {
  auto it = stream.find("codec_type");
  return it != stream.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool disposition(const Json& stream, const char* key) {
  auto d = stream.find("disposition");
  if (d == stream.end() || !d->is_object()) return false;
  auto v = d->find(key);
  return v != d->end() && v->is_number_integer() && v->get<std::int64_t>() == 1;
}

const Json& streams_of(const Json& doc) {
  static const Json empty = Json::array();
  if (!doc.is_object()) return empty;
  auto it = doc.find("streams");
  return it != doc.end() && it->is_array() ? *it : empty;
}

const Json* first_audio(const Json& doc) {
  for (const Json& s : streams_of(doc))
    if (s.is_object() && kind_of(s) == "audio") return &s;
  return nullptr;
}

}  // namespace

std::vector<std::string> encoder_arguments(const SourceInfo& source, const OutputKind& kind, std::uint32_t k,
                                           const std::filesystem::path& temporary, std::uint32_t r,
                                           std::uint16_t c) {
  std::vector<std::string> a = {"-f", "f32le", "-ar", std::to_string(r), "-ac", std::to_string(c), "-i", "pipe:0"};
  const Json& doc = source.probe.document;
  const Json* audio = first_audio(doc);
  if (kind.video && audio) {
    std::optional<double> container;
    if (doc.is_object() && doc.contains("format") && doc["format"].is_object() && doc["format"].contains("start_time"))
      container = decimal(doc["format"]["start_time"]);
    std::optional<double> start = audio->contains("start_time") ? decimal((*audio)["start_time"]) : std::nullopt;
    if (start && container) {
      const double offset = *start - *container;
      if (std::abs(offset) > 0.0005) a.insert(a.end(), {"-itsoffset", fmt::format("{:.6f}", -offset)});
    }
  }
  a.insert(a.end(), {"-i", file_arg(source.path)});
  const auto codec = codec_arguments(kind.codec, k);
  if (kind.video) {
    const std::optional<std::uint64_t> replaced = audio ? whole_index(*audio) : std::nullopt;
    std::size_t n = 0;
    for (const Json& s : streams_of(doc)) {
      if (!s.is_object()) continue;
      auto index = whole_index(s);
      if (!index) continue;
      const std::string type = kind_of(s);
      if (replaced && *index == *replaced) {
        a.insert(a.end(), {"-map", "0:a:0"});
      } else if (type == "video" || type == "audio" || type == "subtitle" || type == "attachment") {
        a.insert(a.end(), {"-map", fmt::format("1:{}", *index)});
      } else {
        continue;
      }
      a.insert(a.end(), {fmt::format("-map_metadata:s:{}", n), fmt::format("1:s:{}", *index)});
      ++n;
    }
    a.insert(a.end(), {"-map_chapters", "1", "-map_metadata", "1", "-c", "copy"});
    a.insert(a.end(), codec.begin(), codec.end());
    if (audio && disposition(*audio, "default")) a.insert(a.end(), {"-disposition:a:0", "default"});
  } else {
    a.insert(a.end(), {"-map", "0:a:0"});
    if (kind.codec != AudioCodec::Pcm24 && kind.codec != AudioCodec::Opus) {
      for (const Json& s : streams_of(doc)) {
        if (!s.is_object() || kind_of(s) != "video" || !disposition(s, "attached_pic")) continue;
        if (auto index = whole_index(s))
          a.insert(a.end(), {"-map", fmt::format("1:{}", *index), "-c:v", "copy", "-disposition:v:0", "attached_pic"});
        break;
      }
    }
    a.insert(a.end(), {"-map_metadata", "1"});
    a.insert(a.end(), codec.begin(), codec.end());
    if (kind.codec == AudioCodec::Mp3) a.insert(a.end(), {"-id3v2_version", "3"});
    if (kind.codec == AudioCodec::Pcm24) a.insert(a.end(), {"-rf64", "auto"});
  }
  a.push_back(file_arg(temporary));
  return a;
}

core::Result<media::stream::AudioEncoder> spawn_wav_writer(const std::filesystem::path& ffmpeg, std::uint32_t rate,
                                                           std::uint16_t channels, const std::filesystem::path& output) {
  return media::stream::AudioEncoder::spawn(ffmpeg, rate, channels, {"-c:a", "pcm_f32le", file_arg(output)});
}

namespace {

// Claims a temporary name beside `output` by creating it exclusively; a
// taken name (another run's part, or any other file) is never reused.
core::Result<std::filesystem::path> claim_part(const std::filesystem::path& output) {
  const auto base = core::storage::temp_part_path(output);
  for (int i = 1; i < 1000; ++i) {
    std::filesystem::path candidate = base;
    if (i > 1) {
      auto stem = output.stem().string();
      auto ext = output.extension().string();
      candidate = output.parent_path() / (stem + "-" + std::to_string(i) + ".part" + ext);
    }
    auto ec = platform::files::write_new_and_sync(candidate, {}, false);
    if (!ec) return candidate;
    if (ec != std::errc::file_exists) return core::fail("Cannot save " + output.string() + ": " + platform::files::message(ec));
  }
  return core::fail("Cannot save " + output.string() + ": every temporary name is taken");
}

// Moves the part to `output`, or to the next free "-N" name when a file
// appeared there meanwhile; never replaces anything.
core::Result<std::filesystem::path> commit(const std::filesystem::path& part, const std::filesystem::path& output,
                                           const std::filesystem::path& source) {
  for (int i = 1; i < 100000; ++i) {
    std::filesystem::path target = output;
    if (i > 1) target = output.parent_path() / (output.stem().string() + "-" + std::to_string(i) + output.extension().string());
    if (same_file(target, source)) continue;
    auto ec = platform::files::rename_no_replace(part, target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return core::fail("Cannot save " + output.string() + ": " + platform::files::message(ec));
  }
  return core::fail("Cannot save " + output.string() + ": every name is taken");
}

}  // namespace

core::Result<WrittenCopy> write_leveled_copy(const std::filesystem::path& ffmpeg, const SourceInfo& source,
                                             const Settings& settings, const Measurement& measurement,
                                             const std::filesystem::path& output, const Progress& progress,
                                             const core::blocking::CancelToken& cancel) {
  if (same_file(output, source.path))
    return core::fail("The leveled copy would replace the source file " + output.string() + ". Choose another folder.");
  const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
  if (auto room = core::storage::check_free_space(
          folder, tasks::estimate_output_bytes(source, settings.bitrateKbps, settings.format));
      !room)
    return core::fail(room.error());

  auto part = claim_part(output);
  if (!part) return core::fail(part.error());
  struct Cleanup {
    std::filesystem::path path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) core::download::remove_partial(path);
    }
  } cleanup{*part};

  const std::uint32_t r = source.sample_rate;
  const std::size_t c = source.channels;
  const OutputKind kind = tasks::output_kind(source, settings.format);
  auto args = encoder_arguments(source, kind, settings.bitrateKbps, *part, r, source.channels);
  args.erase(args.begin(), args.begin() + 8);  // the encoder adds its own pipe input

  auto decoder = media::stream::AudioDecoder::spawn(ffmpeg, source.path, r, source.channels, 0, false, std::nullopt);
  if (!decoder) return core::fail(decoder.error());
  auto encoder = media::stream::AudioEncoder::spawn(ffmpeg, r, source.channels, args);
  if (!encoder) return core::fail(encoder.error());

  Chain chain(settings, r, c);
  limiter::Limiter limiter(r, c, settings.ceilingDbtp, settings.limiterReleaseMs);
  auto out_meter = meter::Meter::create(r, c);
  if (!out_meter) return core::fail(out_meter.error());
  const float gain = static_cast<float>(std::pow(10.0, measurement.gain_db / 20.0));
  const double expected = static_cast<double>(std::max<std::uint64_t>(measurement.frames, 1));
  auto worker = spawn_measuring_worker(std::move(*out_meter));

  auto write = [&](std::vector<float>& block) -> core::Status {
    if (auto w = encoder->write(block); !w) {
      auto finished = std::move(*encoder).finish();
      if (!finished) return core::fail(finished.error());
      return core::fail(w.error());
    }
    worker->send(block);
    return {};
  };

  std::vector<float> buffer, carry, chained, limited;
  std::uint64_t done = 0;
  for (;;) {
    auto more = read_block(*decoder, buffer, c, carry);
    if (!more) return core::fail(more.error());
    if (!*more) break;
    if (cancel.is_cancelled()) return core::cancelled();
    if (buffer.empty()) continue;
    chained.clear();
    chain.process(buffer, chained);
    for (float& s : chained) s *= gain;
    limited.clear();
    limiter.process(chained, limited);
    if (auto w = write(limited); !w) return core::fail(w.error());
    done += buffer.size() / c;
    if (progress) progress(static_cast<float>(static_cast<double>(done) / expected));
  }
  if (auto finished = std::move(*decoder).finish(); !finished)
    return core::fail("Could not decode " + source.path.string() + ": " + finished.error());
  if (done != measurement.frames)
    return core::fail(fmt::format("{} decoded to a different length the second time ({} frames, not {}). The file may be "
                                  "damaged or still being written.",
                                  source.path.string(), done, measurement.frames));
  chained.clear();
  chain.flush(chained);
  for (float& s : chained) s *= gain;
  limited.clear();
  limiter.process(chained, limited);
  limiter.flush(limited);
  if (auto w = write(limited); !w) return core::fail(w.error());
  if (progress) progress(1.0f);
  if (auto finished = std::move(*encoder).finish(); !finished) return core::fail(finished.error());
  auto figures = worker->join();
  if (!figures) return core::fail(figures.error());
  auto written = commit(*part, output, source.path);
  if (!written) return core::fail(written.error());
  cleanup.keep = true;
  return WrittenCopy{{(*figures)[0], (*figures)[1], (*figures)[2]}, *written};
}

}  // namespace leveler::process
