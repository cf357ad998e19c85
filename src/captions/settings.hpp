// The records live captions read: the live settings of one mode (microphone
// or application captions), the four file-captioning settings a live start
// shares, caption timing and line breaks, and glossary terms with the built-in
// list. Plain values: copied deeply, compared field by field. Reading and
// writing them as files belongs to the Captions tab.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace captions {

enum class TranslationTiming { Block, Sentence };
enum class TranslationSize { Standard, Large };

struct Application {
  std::string executable;
  std::string title;
  bool operator==(const Application&) const = default;
};

// One caption language and where it is shown. Language "" is the spoken
// language, "es" Spanish, "fr" French.
struct Output {
  std::string language;
  std::string textSource;
  bool screen = false;
  bool enabled = true;
  bool operator==(const Output&) const = default;
};

// The screen caption window's look.
struct ScreenStyle {
  std::uint64_t monitor = 0;
  std::string font = "Segoe UI";
  float size = 36.0f;
  bool bold = false;
  float position = 8.0f;
  float width = 70.0f;
  std::uint32_t lines = 2;
  float background = 60.0f;
  bool hideFromCapture = false;
  bool operator==(const ScreenStyle&) const = default;

  // The values the window uses: the font cleaned and never empty, numbers
  // made finite and held to their ranges.
  ScreenStyle normalized() const;
};

struct LiveCaptionSettings {
  std::string microphone;
  Application application;
  std::string textSource;  // the older single text source, moved into `outputs` when loaded
  std::vector<Output> outputs = {Output{}};
  bool transcripts = true;
  std::string outputDir;
  TranslationTiming timing = TranslationTiming::Block;
  TranslationSize size = TranslationSize::Standard;
  std::string obsInput;
  ScreenStyle screen;
  bool operator==(const LiveCaptionSettings&) const = default;
};

// One glossary term of one target language.
struct Term {
  std::string language;
  std::string english;
  std::string translation;
  std::string plural;
  bool feminine = false;
  bool operator==(const Term&) const = default;
};

namespace glossary {
// The 22 built-in terms: 11 Spanish, then 11 French.
std::vector<Term> builtin_terms();
}  // namespace glossary

// Caption timing and line breaks; consumers clamp the values they use.
struct CaptionLayout {
  std::uint64_t maxChars = 24;
  std::uint64_t maxLines = 2;
  double minDuration = 0.8;
  double maxDuration = 4.0;
  bool operator==(const CaptionLayout&) const = default;
};

// The file-captioning settings a live start takes. The Captions tab's record
// holds more; these are its fields that live captions read.
struct FileCaptionSettings {
  std::string model = "base.en";
  std::string language;  // spoken language code; empty: detect
  bool translate = false;
  std::vector<Term> glossary = glossary::builtin_terms();
  bool operator==(const FileCaptionSettings&) const = default;
};

// "Spanish" for "es", "French" for "fr", "Original" for every other code.
std::string language_label(std::string_view code);

}  // namespace captions
