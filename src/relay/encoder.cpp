#include "relay/encoder.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/text.hpp"
#include "media/bounded_process.hpp"
#include "media/ffmpeg.hpp"
#include "relay/flv.hpp"

namespace relay::encoder {
namespace {

// A worker of one attempt, with the flag it sets when it ends.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
};

template <class Body>
Worker start_worker(Body body) {
  Worker w;
  w.thread = std::thread([body = std::move(body), done = w.done, failed = w.failed]() mutable {
    try {
      body();
    } catch (...) {
      failed->store(true);
    }
    done->store(true);
  });
  return w;
}

struct Attempt {
  std::optional<std::string> failure;  // what to log; none: a clean end
};

Attempt run_attempt(const Profile& profile, MediaHub& output, Shared& shared, std::uint64_t ingest_session) {
  auto feed = std::make_shared<Subscriber>();
  if (!shared.ingest_hub->subscribe(feed)) return {};
  auto unsubscribe = [&] { shared.ingest_hub->unsubscribe(feed); };
  auto tools = media::ffmpeg::locate(shared.data_dir);
  if (!tools) {
    unsubscribe();
    return {tools.error()};
  }
  platform::process::Command command = media::ffmpeg::command(tools->ffmpeg_path);
  for (std::string& a : ffmpeg_args(profile)) command.args.push_back(std::move(a));
  command.in = command.out = command.err = platform::process::Stream::pipe;
  auto child = media::bounded_process::spawn_child(std::move(command));
  if (!child) {
    unsubscribe();
    return {std::string("Cannot start shared encoder")};
  }
  shared.log(fmt::format("Started shared encoder {}x{} {} fps {} kbps {}", profile.width, profile.height,
                         profile.fps, profile.bitrate_kbps, profile.encoder));
  std::optional<std::string> early;
  if (!child->in.is_open()) early = "Encoder stdin unavailable";
  else if (!child->out.is_open()) early = "Encoder stdout unavailable";
  else if (!child->err.is_open()) early = "Encoder stderr unavailable";
  std::optional<std::uint64_t> out_session;
  if (!early) {
    out_session = output.begin_publish();
    if (!out_session) early = "Encoder already active";
  }
  if (early) {
    // Nothing reads or writes this child: end its whole group rather than
    // leave it running.
    child->terminate();
    (void)child->wait();
    unsubscribe();
    return {early};
  }
  if (auto m = shared.ingest_hub->metadata()) {
    StreamMetadata copy = *m;
    copy.width = profile.width;
    copy.height = profile.height;
    copy.frame_rate = static_cast<float>(profile.fps);
    output.publish(*out_session, Media::meta(std::move(copy)));
  }
  Worker writer = start_worker([feed, pipe = std::move(child->in)]() mutable { write_flv(feed, std::move(pipe)); });
  auto reader_result = std::make_shared<std::optional<std::string>>();
  Worker reader = start_worker([&output, session = *out_session, pipe = std::move(child->out), reader_result]() mutable {
    *reader_result = read_flv(output, session, std::move(pipe));
  });
  auto last_line = std::make_shared<std::optional<std::string>>();
  Worker errors = start_worker([pipe = std::move(child->err), last_line]() mutable { *last_line = read_stderr(std::move(pipe)); });

  std::optional<std::string> failure;
  bool exit_failed = false;
  std::optional<Clock::time_point> ending;
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      failure = "Cannot inspect shared encoder";
      break;
    }
    if (*status) {
      if (!(*status)->success()) {
        failure = "Shared encoder failed. Check the selected encoder and profile.";
        exit_failed = true;
      }
      break;
    }
    if (shared.stop.load()) break;
    const bool over = shared.ingest_hub->live_session() != ingest_session || writer.done->load() || reader.done->load();
    if (over) {
      if (!ending) ending = Clock::now();
      if (Clock::now() - *ending > std::chrono::seconds(3)) {
        failure = "Shared encoder did not finish";
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  feed->close();
  child->terminate();
  (void)child->wait();
  writer.thread.join();
  reader.thread.join();
  bool join_errors = true;
  std::optional<std::string> reader_failure = *reader_result;
  if (reader.failed->load()) {
    failure = "Encoder media reader failed";
    exit_failed = false;
    join_errors = false;
    errors.thread.detach();
  }
  std::optional<std::string> line;
  if (join_errors) {
    errors.thread.join();
    if (!errors.failed->load()) line = *last_line;
  }
  output.end_publish(*out_session);
  if (exit_failed && line) failure = "Shared encoder failed: " + shared.mask(*line);
  else if (!failure) failure = reader_failure;
  unsubscribe();
  return {failure};
}

}  // namespace

bool is_valid_profile(const Profile& p) {
  const bool encoder = p.encoder == "h264_nvenc" || p.encoder == "h264_qsv" || p.encoder == "h264_amf" ||
                       p.encoder == "libx264";
  return p.width % 2 == 0 && p.width >= 320 && p.width <= 3840 && p.height % 2 == 0 && p.height >= 240 &&
         p.height <= 3840 && p.fps >= 1 && p.fps <= 60 && p.bitrate_kbps >= 250 && p.bitrate_kbps <= 20000 && encoder;
}

std::vector<std::string> ffmpeg_args(const Profile& p) {
  const std::string filter =
      p.crop ? fmt::format("scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},setsar=1", p.width, p.height,
                           p.width, p.height)
             : fmt::format("scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,setsar=1",
                           p.width, p.height, p.width, p.height);
  std::vector<std::string> args = {"-rw_timeout", "5000000", "-f",   "flv",    "-i",      "pipe:0",
                                   "-map",        "0:v:0",   "-map", "0:a:0?", "-vf",     filter,
                                   "-c:v",        p.encoder, "-pix_fmt", "yuv420p", "-r", std::to_string(p.fps),
                                   "-g",          std::to_string(2 * p.fps),
                                   "-b:v",        fmt::format("{}k", p.bitrate_kbps),
                                   "-maxrate",    fmt::format("{}k", p.bitrate_kbps),
                                   "-bufsize",    fmt::format("{}k", 2 * p.bitrate_kbps),
                                   "-c:a",        "aac",     "-b:a", "160k"};
  if (p.encoder == "libx264") {
    for (const char* a : {"-preset", "veryfast", "-tune", "zerolatency"}) args.emplace_back(a);
  }
  for (const char* a : {"-f", "flv", "pipe:1"}) args.emplace_back(a);
  return args;
}

std::optional<std::string> read_stderr(platform::process::Pipe pipe) {
  std::optional<std::string> kept;
  std::string partial;
  std::vector<char> chunk(8192);
  auto take_line = [&](std::string_view raw) {
    const std::string text(core::text::trim(core::text::lossy_utf8(raw)));
    if (text.empty()) return;
    std::string cut;
    std::size_t count = 0;
    for (char32_t c : core::text::decode_utf8(text).value_or(std::u32string())) {
      if (count++ == 300) break;
      core::text::append_utf8(cut, c);
    }
    kept = std::move(cut);
  };
  for (;;) {
    auto n = pipe.read(chunk);
    if (!n || *n == 0) break;
    partial.append(chunk.data(), *n);
    std::size_t start = 0;
    for (std::size_t nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
      take_line(std::string_view(partial).substr(start, nl - start));
      start = nl + 1;
    }
    partial.erase(0, start);
  }
  take_line(partial);
  pipe.close();
  return kept;
}

void run_shared_encoder(Profile profile, std::shared_ptr<MediaHub> output, std::shared_ptr<Shared> shared) {
  // The failed session and how long to wait before its next attempt: a
  // lasting failure backs off to 30 s instead of a new FFmpeg every second.
  std::uint64_t failed_session = 0;  // 0: none (session ids start at 1)
  std::uint32_t backoff = 1;
  for (;;) {
    if (shared->stop.load()) {
      output->close();
      return;
    }
    auto session = shared->ingest_hub->wait_for_publisher(std::chrono::milliseconds(250));
    if (!session) continue;
    if (failed_session != *session) backoff = 1;
    Attempt attempt;
    if (!is_valid_profile(profile)) attempt.failure = std::string(kInvalidProfile);
    else attempt = run_attempt(profile, *output, *shared, *session);
    if (!attempt.failure) {
      failed_session = 0;
      continue;
    }
    shared->log(fmt::format("Encoder {}x{}: {}", profile.width, profile.height, *attempt.failure));
    if (failed_session == *session) backoff = std::min<std::uint32_t>(backoff * 2, 30);
    failed_session = *session;
    shared->ingest_hub->wait_while_publishing(*session, std::chrono::seconds(backoff));
  }
}

}  // namespace relay::encoder
