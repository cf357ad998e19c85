// Models installed the way live captions look for them, for tests that never
// download: a scripted tiny Whisper model under a catalog id (its files
// padded to the catalog's sizes: JSON with trailing blanks, the weights
// extended sparsely) and translation model folders with files of the right
// sizes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captions/translator.hpp"

namespace captions_test {

// Installs a tiny model that says "w7 w8" from 0 to 3 s of every block loud
// enough to be heard, as `<models>/whisper-<id>`.
void install_scripted_whisper(const std::filesystem::path& models_folder, const std::string& id);

// Files of the catalog's names and sizes for the translation model of the
// language and size (never loaded).
void install_translation_files(const std::filesystem::path& models_folder, const std::string& language, bool large);

// A stand-in translation stage: "<text>" becomes "[<language>] <text>";
// keeps the glossary it was last given.
class TaggingTranslator : public captions::translate::Translator {
 public:
  explicit TaggingTranslator(std::string language) : language_(std::move(language)) {}
  core::Result<std::string> translate(std::string_view english, const core::blocking::CancelToken& cancel) override;
  void set_glossary(const std::vector<captions::Term>& terms) override { glossary = terms; }
  std::vector<captions::Term> glossary;

 private:
  std::string language_;
};

class TaggingTranslators : public captions::translate::Translators {
 public:
  core::Result<captions::translate::Translator*> get_or_load(std::string_view language, bool large) override;
  void set_glossary(const std::vector<captions::Term>& terms) override;
  std::map<std::string, std::unique_ptr<TaggingTranslator>> loaded;
};

}  // namespace captions_test
