#include "captions/live_fixture.hpp"

#include <fstream>
#include <stdexcept>

#include "captions/model_fixture.hpp"
#include "captions/models.hpp"
#include "captions/translate.hpp"

namespace captions_test {

namespace {

void pad_to(const std::filesystem::path& file, std::uint64_t size, bool with_blanks) {
  const auto now = std::filesystem::file_size(file);
  if (now > size) throw std::runtime_error(file.string() + " is larger than its catalog size");
  if (with_blanks) {
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(size - now, ' ');
  } else {
    std::filesystem::resize_file(file, size);
  }
}

}  // namespace

void install_scripted_whisper(const std::filesystem::path& models_folder, const std::string& id) {
  const auto entry = captions::models::find_whisper_model(id);
  if (!entry) throw std::runtime_error("no catalog model " + id);
  Spec spec;
  spec.d = 32;
  if (!entry->english_only) {
    spec.multilingual = true;
    spec.languages = {"en", "de", "fr"};
  }
  const Ids ids = ids_of(spec);
  const auto folder = captions::models::whisper_folder(*entry, models_folder);
  write_model(folder, spec,
              scripted_weights(spec, {{ids.timestamp(0)}, {7}, {8}, {ids.timestamp(150)}, {ids.eot}}));
  for (const auto& file : entry->files) pad_to(folder / file.name, file.size, file.name != "model.safetensors");
}

void install_translation_files(const std::filesystem::path& models_folder, const std::string& language, bool large) {
  const auto model = captions::translate::find_marian_model(language, large);
  if (!model) throw std::runtime_error("no translation model " + language);
  const auto folder = model->folder(models_folder);
  std::filesystem::create_directories(folder);
  for (const auto& file : model->files) {
    std::ofstream(folder / file.name, std::ios::binary);
    std::filesystem::resize_file(folder / file.name, file.size);
  }
}

core::Result<std::string> TaggingTranslator::translate(std::string_view english,
                                                       const core::blocking::CancelToken& cancel) {
  if (cancel.is_cancelled()) return core::cancelled();
  return "[" + language_ + "] " + std::string(english);
}

core::Result<captions::translate::Translator*> TaggingTranslators::get_or_load(std::string_view language, bool) {
  auto& slot = loaded[std::string(language)];
  if (!slot) slot = std::make_unique<TaggingTranslator>(std::string(language));
  return slot.get();
}

void TaggingTranslators::set_glossary(const std::vector<captions::Term>& terms) {
  for (auto& [language, translator] : loaded) translator->set_glossary(terms);
}

}  // namespace captions_test
