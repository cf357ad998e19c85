// The translation models as the speech engine sees them: their catalog
// (which the model library and the installer treat like the speech models),
// the translation targets of a captioning run and the check that each
// target's model is on disk. Translating itself lives elsewhere.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "captions/models.hpp"

namespace captions::translate {

// One translation target of the captions settings.
struct Translation {
  std::string language;  // a language code
  float position = 0;
  bool burn = false;
};

struct MarianModel {
  std::string language;    // "es" or "fr"
  std::string repository;  // "Helsinki-NLP/opus-mt-en-es"
  std::string revision;
  std::array<models::ModelFile, 4> files;  // config.json, source.spm, vocab.json, model.safetensors
  bool large = false;

  // "<models>/<last component of the repository>".
  models::Path folder(const models::Path& models_folder) const;
  bool installed(const models::Path& models_folder) const;
  std::uint64_t downloaded_bytes(const models::Path& models_folder) const;
  // "Spanish, Standard", "French, Large".
  std::string label() const;
};

// Spanish Standard, Spanish Large, French Standard, French Large.
std::span<const MarianModel> marian_catalog();

std::optional<MarianModel> find_marian_model(std::string_view language, bool large);

// "https://<host>/<repository>/resolve/<revision>/<name>".
std::string marian_file_url(const models::Hub& hub, const MarianModel& model, const models::ModelFile& file);

core::Status install_marian_model(const models::Hub& hub, const MarianModel& model, const models::Path& models_folder,
                                  core::blocking::JobState& job, const core::blocking::CancelToken& cancel);

// Keeps "es" and "fr" entries, the first of each language, positions limited to 0 … 90.
std::vector<Translation> translation_targets(std::span<const Translation> entries);

// Success when the model of that language and size is installed; otherwise
// "No translation model for <code>" or "Download the <label> translation model
// in Captions first."
core::Status require_translation_model(const models::Path& models_folder, std::string_view language, bool large);

}  // namespace captions::translate
