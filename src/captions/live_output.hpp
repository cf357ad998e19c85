// The outputs of a running live session: the transcript folder with its
// session.json, one caption output per language (transcript files, OBS text
// source, screen line, the session's current text), the hand-off of each
// transcribed block, and the caption worker that turns blocks into
// translated captions every block or at sentence ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/live_session.hpp"
#include "captions/obs_text.hpp"
#include "captions/screen.hpp"
#include "captions/sentences.hpp"
#include "media/app_audio.hpp"

namespace captions::live {

// Makes "<outputDir>/<live|app>-<ms since 1970>-<pid>" with its session.json.
// Failure: the system's sentence.
core::Result<std::filesystem::path> create_session_folder(bool application, const LiveCaptionSettings& settings,
                                                          std::string_view whisper_model,
                                                          const std::optional<obs::Json>& recording,
                                                          const std::optional<media::app_audio::AppWindow>& window);

// The session.json text of a start.
std::string session_json(bool application, const LiveCaptionSettings& settings, std::string_view whisper_model,
                         const std::optional<obs::Json>& recording,
                         const std::optional<media::app_audio::AppWindow>& window, std::string_view started_utc);

// "HH:MM:SS,mmm" (SRT) or "HH:MM:SS.mmm" (transcript) of `seconds`, at least 0.
std::string cue_time(double seconds, char separator);

class CaptionOutput {
 public:
  // With a folder, creates "captions[.<code>].srt" and "transcript[.<code>].txt"
  // there (neither may exist yet). Failure: the system's sentence.
  static core::Result<CaptionOutput> open(const std::optional<std::filesystem::path>& folder, std::string language,
                                          Flag enabled, std::optional<ObsTextSource> text_source,
                                          std::shared_ptr<screen::CaptionWindow> window, std::uint64_t slot);
  // An output that shows nothing and has no files.
  CaptionOutput() = default;
  CaptionOutput(CaptionOutput&&) noexcept;
  CaptionOutput& operator=(CaptionOutput&&) noexcept;
  ~CaptionOutput();

  const std::string& language() const { return language_; }
  bool enabled() const { return enabled_->load(std::memory_order_relaxed); }
  const Flag& enabled_flag() const { return enabled_; }
  bool showing() const { return showing_; }
  bool has_obs_target() const { return text_source_.has_value(); }

  // Appends one SRT cue and one transcript line; nothing for an empty span
  // or blank text. Line breaks in the text are written as spaces.
  core::Status write_transcript(double start, double end, std::string_view text);

  void show(std::string_view text, LiveSession& session);
  // Clears a shown caption once while captions are held or the language is off.
  void clear_when_held(bool held, LiveSession& session);
  // Empties the screen line and gives the OBS source its earlier text back.
  void finish();

 private:
  void drop_target(LiveSession& session, const std::string& error);
  int caption_fd_ = -1;
  int transcript_fd_ = -1;
  std::string language_;
  std::optional<ObsTextSource> text_source_;
  Flag enabled_;
  std::shared_ptr<screen::CaptionWindow> window_;
  std::uint64_t slot_ = 0;
  std::uint64_t cue_ = 0;
  bool showing_ = false;
};

struct BlockMessage {
  std::vector<Segment> segments;  // absolute times, trimmed texts
  double block_end = 0;
  bool english = true;
};

// Publishes one block in the spoken language: transcript, shown text, and the
// message to the worker when there is one. A transcript write failure is
// returned (the session ends with it).
core::Status publish_block(CaptionOutput& spoken, std::span<const Segment> segments, double block_start,
                           const std::optional<std::string>& language, bool translated_to_english,
                           LiveSession& session, core::blocking::Sender<BlockMessage>* worker);

struct TranslationContext {
  std::unique_ptr<translate::Translators> translators;
  std::vector<Term> glossary;
  bool large = false;
};

// The worker's pending words of an incomplete sentence.
struct WordBuffer {
  std::vector<translate::TimedWord> words;
};
// Every buffered word as one caption, if there were any.
std::optional<Segment> flush_words(WordBuffer& buffer);
// The complete sentences (or 60 and more words without one) as captions.
std::vector<Segment> take_sentences(WordBuffer& buffer);
// The captions a block gives under the cadence.
std::vector<Segment> block_captions(const BlockMessage& block, bool at_sentence_ends, WordBuffer& buffer);

// Translates one caption into every enabled output and shows it (when asked);
// the seconds it took.
double translate_and_show(TranslationContext& context, std::vector<CaptionOutput>& outputs, const Segment& caption,
                          bool show, const core::blocking::CancelToken& stop, LiveSession& session);

// The worker thread's body; ends after its final flush once the channel closes.
void caption_worker(core::blocking::Receiver<BlockMessage> blocks, std::vector<CaptionOutput> outputs,
                    TranslationContext context, std::shared_ptr<LiveSession> session,
                    core::blocking::CancelToken stop, bool at_sentence_ends);

}  // namespace captions::live
