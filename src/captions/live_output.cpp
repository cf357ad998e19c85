#include "captions/live_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/storage.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace captions::live {

namespace {

std::string system_text(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::system_category().message(error);
}

// Writes all of `bytes` straight to the file, or the system's sentence.
core::Status write_all(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(std::string(what) + ": " + std::system_category().message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Control characters and line or paragraph separators become spaces, so one
// caption stays one cue and one transcript line.
std::string one_line(std::string_view text) {
  const auto chars = core::text::decode_utf8(core::text::lossy_utf8(text)).value_or(U"");
  std::u32string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = U' ';
    out.push_back(c);
  }
  return std::string(core::text::trim(core::text::encode_utf8(out)));
}

bool english_block(const std::optional<std::string>& language, bool translated) {
  return !language || translated || *language == "en";
}

}  // namespace

std::string cue_time(double seconds, char separator) {
  const double scaled = std::round(std::max(seconds, 0.0) * 1000.0);
  const std::uint64_t ms = scaled >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                           : std::isnan(scaled)              ? 0
                                                             : static_cast<std::uint64_t>(scaled);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu%c%03llu",
                static_cast<unsigned long long>(ms / 3600000), static_cast<unsigned long long>((ms / 60000) % 60),
                static_cast<unsigned long long>((ms / 1000) % 60), separator,
                static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

std::string session_json(bool application, const LiveCaptionSettings& settings, std::string_view whisper_model,
                         const std::optional<obs::Json>& recording,
                         const std::optional<media::app_audio::AppWindow>& window, std::string_view started_utc) {
  obs::Json doc = obs::Json::object();
  if (application && window) {
    doc["application"] = {{"executable", window->exe}, {"processId", window->pid}, {"windowTitle", window->title}};
  } else {
    doc["application"] = nullptr;
  }
  doc["clock"] = application
                     ? "16 kHz capture samples, silence filled in from the wall clock while the application plays nothing"
                     : "16 kHz capture samples";
  doc["followsObsMute"] = settings.obsInput.empty() ? obs::Json(nullptr) : obs::Json(settings.obsInput);
  doc["microphone"] = application ? obs::Json(nullptr) : obs::Json(settings.microphone);
  doc["obsRecordingAtCaptureStart"] = recording ? *recording : obs::Json(nullptr);
  obs::Json outputs = obs::Json::array();
  bool translated = false;
  for (const Output& output : settings.outputs) {
    outputs.push_back({{"language", output.language.empty() ? std::string("original") : output.language},
                       {"onAtStart", output.enabled},
                       {"screen", output.screen},
                       {"textSource", output.textSource}});
    translated = translated || !output.language.empty();
  }
  doc["outputs"] = std::move(outputs);
  doc["pausedAudio"] = "discarded";
  doc["startedUtc"] = std::string(started_utc);
  if (translated) {
    doc["translation"] = {{"decoding", "greedy, int8 weights"},
                          {"modelSize", settings.size == TranslationSize::Large ? "large" : "standard"},
                          {"timing", settings.timing == TranslationTiming::Sentence ? "sentence" : "block"}};
  } else {
    doc["translation"] = nullptr;
  }
  doc["whisperModel"] = std::string(whisper_model);
  return doc.dump(2, ' ', false, obs::Json::error_handler_t::replace) + "\n";
}

core::Result<std::filesystem::path> create_session_folder(bool application, const LiveCaptionSettings& settings,
                                                          std::string_view whisper_model,
                                                          const std::optional<obs::Json>& recording,
                                                          const std::optional<media::app_audio::AppWindow>& window) {
  const std::filesystem::path root = settings.outputDir;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return core::fail(root.string() + ": " + ec.message());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
  const std::filesystem::path folder = root / ((application ? "app-" : "live-") + std::to_string(ms) + "-" +
                                               std::to_string(::getpid()));
  if (!std::filesystem::create_directory(folder, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return core::fail(folder.string() + ": " + ec.message());
  }
  const std::string text = session_json(application, settings, whisper_model, recording, window,
                                        core::time::format_file_time(core::time::now_file_time()));
  if (auto written = core::storage::write_file_atomic(folder / "session.json", text); !written)
    return core::fail(written.error());
  return folder;
}

core::Result<CaptionOutput> CaptionOutput::open(const std::optional<std::filesystem::path>& folder,
                                                std::string language, Flag enabled,
                                                std::optional<ObsTextSource> text_source,
                                                std::shared_ptr<screen::CaptionWindow> window, std::uint64_t slot) {
  CaptionOutput out;
  out.language_ = std::move(language);
  out.enabled_ = std::move(enabled);
  out.text_source_ = std::move(text_source);
  out.window_ = std::move(window);
  out.slot_ = slot;
  if (folder) {
    const std::string part = out.language_.empty() ? "" : "." + out.language_;
    const auto create = [](const std::filesystem::path& path) -> core::Result<int> {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return core::fail(system_text(path, errno));
      return fd;
    };
    auto caption = create(*folder / ("captions" + part + ".srt"));
    if (!caption) return core::fail(caption.error());
    out.caption_fd_ = *caption;
    auto transcript = create(*folder / ("transcript" + part + ".txt"));
    if (!transcript) return core::fail(transcript.error());
    out.transcript_fd_ = *transcript;
  }
  return out;
}

CaptionOutput::CaptionOutput(CaptionOutput&& other) noexcept { *this = std::move(other); }

CaptionOutput& CaptionOutput::operator=(CaptionOutput&& other) noexcept {
  if (this == &other) return *this;
  if (caption_fd_ >= 0) ::close(caption_fd_);
  if (transcript_fd_ >= 0) ::close(transcript_fd_);
  caption_fd_ = std::exchange(other.caption_fd_, -1);
  transcript_fd_ = std::exchange(other.transcript_fd_, -1);
  language_ = std::move(other.language_);
  text_source_ = std::move(other.text_source_);
  other.text_source_.reset();
  enabled_ = std::move(other.enabled_);
  window_ = std::move(other.window_);
  slot_ = other.slot_;
  cue_ = other.cue_;
  showing_ = other.showing_;
  return *this;
}

CaptionOutput::~CaptionOutput() {
  if (caption_fd_ >= 0) ::close(caption_fd_);
  if (transcript_fd_ >= 0) ::close(transcript_fd_);
}

core::Status CaptionOutput::write_transcript(double start, double end, std::string_view text) {
  const std::string line = one_line(text);
  if (!(start < end) || line.empty() || caption_fd_ < 0) return {};
  ++cue_;
  const std::string cue = std::to_string(cue_) + "\n" + cue_time(start, ',') + " --> " + cue_time(end, ',') + "\n" +
                          line + "\n\n";
  if (auto written = write_all(caption_fd_, cue, "Cannot write the caption file"); !written) return written;
  return write_all(transcript_fd_, cue_time(start, '.') + " " + line + "\n", "Cannot write the transcript");
}

void CaptionOutput::drop_target(LiveSession& session, const std::string& error) {
  text_source_.reset();
  session.push_notice(language_label(language_) + " output stopped: " + error);
}

void CaptionOutput::show(std::string_view text, LiveSession& session) {
  if (!enabled()) return;
  session.set_current_text(language_, text);
  showing_ = !text.empty();
  if (window_) screen::post_line(*window_, slot_, text);
  if (!text_source_) return;
  const auto* use = session.environment().obs_use.get();
  if (core::obs_settings::obs_in_use(use)) {
    if (auto written = text_source_->write(text); !written) {
      enabled_->store(false);
      drop_target(session, written.error());
    }
  } else {
    const std::string original = text_source_->original_text();
    (void)text_source_->write(original);
    text_source_.reset();
    session.push_notice(language_label(language_) + " OBS output stopped: OBS is turned off in kivo-tools.");
  }
}

void CaptionOutput::clear_when_held(bool held, LiveSession& session) {
  if (!(held || !enabled()) || !showing_) return;
  if (window_) screen::post_line(*window_, slot_, "");
  if (text_source_) {
    if (auto written = text_source_->write(""); !written) drop_target(session, written.error());
  }
  showing_ = false;
  session.set_current_text(language_, "");
}

void CaptionOutput::finish() {
  if (window_) screen::post_line(*window_, slot_, "");
  if (text_source_) {
    const std::string original = text_source_->original_text();
    (void)text_source_->write(original);
  }
}

core::Status publish_block(CaptionOutput& spoken, std::span<const Segment> segments, double block_start,
                           const std::optional<std::string>& language, bool translated_to_english,
                           LiveSession& session, core::blocking::Sender<BlockMessage>* worker) {
  std::vector<Segment> kept;
  for (const Segment& segment : segments) {
    const double start = std::clamp(segment.start, 0.0, 4.0);
    const double end = std::clamp(segment.end, start, 4.0);
    if (!(start < end)) continue;
    Segment absolute{std::string(core::text::trim(segment.text)), block_start + start, block_start + end};
    if (auto written = spoken.write_transcript(absolute.start, absolute.end, absolute.text); !written) return written;
    kept.push_back(std::move(absolute));
  }
  std::string shown;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) shown += ' ';
    shown += kept[i].text;
  }
  spoken.show(shown, session);
  if (worker != nullptr) {
    worker->send(BlockMessage{std::move(kept), block_start + 4.0, english_block(language, translated_to_english)});
  }
  return {};
}

std::optional<Segment> flush_words(WordBuffer& buffer) {
  if (buffer.words.empty()) return std::nullopt;
  Segment caption;
  for (std::size_t i = 0; i < buffer.words.size(); ++i) {
    if (i > 0) caption.text += ' ';
    caption.text += buffer.words[i].text;
  }
  caption.start = buffer.words.front().start;
  caption.end = buffer.words.back().end;
  buffer.words.clear();
  return caption;
}

std::vector<Segment> take_sentences(WordBuffer& buffer) {
  std::size_t take = 0;
  for (std::size_t i = buffer.words.size(); i > 0; --i) {
    if (translate::ends_sentence(buffer.words[i - 1].text)) {
      take = i;
      break;
    }
  }
  if (take == 0 && buffer.words.size() >= translate::sentence_max_words) take = buffer.words.size();
  if (take == 0) return {};
  std::vector<translate::TimedWord> taken(buffer.words.begin(), buffer.words.begin() + static_cast<std::ptrdiff_t>(take));
  buffer.words.erase(buffer.words.begin(), buffer.words.begin() + static_cast<std::ptrdiff_t>(take));
  return translate::split_sentences(taken);
}

std::vector<Segment> block_captions(const BlockMessage& block, bool at_sentence_ends, WordBuffer& buffer) {
  std::vector<Segment> captions;
  if (!at_sentence_ends) {
    if (block.segments.empty()) return captions;
    Segment caption;
    for (std::size_t i = 0; i < block.segments.size(); ++i) {
      if (i > 0) caption.text += ' ';
      caption.text += block.segments[i].text;
    }
    caption.start = block.segments.front().start;
    caption.end = block.segments.back().end;
    captions.push_back(std::move(caption));
    return captions;
  }
  if (!block.segments.empty()) {
    if (!buffer.words.empty() && block.segments.front().start - buffer.words.back().end >= translate::sentence_pause) {
      if (auto flushed = flush_words(buffer)) captions.push_back(std::move(*flushed));
    }
    auto words = translate::timed_words(block.segments);
    buffer.words.insert(buffer.words.end(), words.begin(), words.end());
    auto sentences = take_sentences(buffer);
    captions.insert(captions.end(), sentences.begin(), sentences.end());
  } else if (auto flushed = flush_words(buffer)) {
    captions.push_back(std::move(*flushed));
  }
  if (!buffer.words.empty() && block.block_end - buffer.words.front().start > 10.0) {
    if (auto flushed = flush_words(buffer)) captions.push_back(std::move(*flushed));
  }
  return captions;
}

double translate_and_show(TranslationContext& context, std::vector<CaptionOutput>& outputs, const Segment& caption,
                          bool show, const core::blocking::CancelToken& stop, LiveSession& session) {
  const auto started = std::chrono::steady_clock::now();
  if (auto terms = session.glossary(); terms != context.glossary) {
    context.glossary = std::move(terms);
    if (context.translators) context.translators->set_glossary(context.glossary);
  }
  for (CaptionOutput& output : outputs) {
    if (!output.enabled()) continue;
    core::Result<std::string> translated = core::fail("Live translation is not available in this build");
    if (context.translators) {
      auto translator = context.translators->get_or_load(output.language(), context.large);
      translated = translator ? (*translator)->translate(caption.text, stop) : core::fail(translator.error());
    }
    if (!translated) {
      if (stop.is_cancelled()) break;
      output.enabled_flag()->store(false);
      session.push_notice(language_label(output.language()) + " output stopped: " + translated.error());
      continue;
    }
    if (auto written = output.write_transcript(caption.start, caption.end, *translated); !written)
      session.push_notice(language_label(output.language()) + " transcript: " + written.error());
    if (show) output.show(*translated, session);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void caption_worker(core::blocking::Receiver<BlockMessage> blocks, std::vector<CaptionOutput> outputs,
                    TranslationContext context, std::shared_ptr<LiveSession> session,
                    core::blocking::CancelToken stop, bool at_sentence_ends) {
  std::deque<BlockMessage> queue;
  WordBuffer buffer;
  double skipped = 0;
  for (;;) {
    auto message = blocks.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (!message && message.error() == core::blocking::RecvError::disconnected) break;
    if (message) {
      queue.push_back(std::move(*message));
      for (;;) {
        auto more = blocks.recv_until(std::chrono::steady_clock::now());
        if (!more) break;
        queue.push_back(std::move(*more));
      }
    }
    const bool held = session->paused() || session->gate()->muted();
    for (auto& output : outputs) output.clear_when_held(held, *session);
    if (held) {
      queue.clear();
      buffer.words.clear();
      continue;
    }
    if (queue.size() > 3) {
      skipped += static_cast<double>(queue.size() - 1) * 4.0;
      queue.erase(queue.begin(), queue.end() - 1);
      buffer.words.clear();
    }
    while (!queue.empty()) {
      BlockMessage block = std::move(queue.front());
      queue.pop_front();
      if (stop.is_cancelled()) break;
      auto captions = block_captions(block, at_sentence_ends, buffer);
      if (!block.english) continue;
      double seconds = 0;
      for (const Segment& caption : captions) seconds += translate_and_show(context, outputs, caption, true, stop, *session);
      if (!captions.empty()) {
        char text[128];
        std::snprintf(text, sizeof text, "Translations: last %.2fs. Skipped %.0fs of backlog.", seconds, skipped);
        session->set_translation_status(text);
      }
    }
    queue.clear();
  }
  if (auto last = flush_words(buffer)) {
    translate_and_show(context, outputs, *last, false, core::blocking::CancelToken(), *session);
  }
  for (auto& output : outputs) output.finish();
}

}  // namespace captions::live
