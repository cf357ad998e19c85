#include "captions/translate.hpp"

#include <algorithm>
#include <cmath>

namespace captions::translate {
namespace {

// The hub's revisions and digests of these files are not known offline: the
// installer takes the branch head and asks the hub to describe each file.
MarianModel entry(std::string language, std::string repository, bool large) {
  MarianModel m;
  m.language = std::move(language);
  m.repository = std::move(repository);
  m.revision = "main";
  m.files = {models::ModelFile{"config.json", "", 0}, models::ModelFile{"source.spm", "", 0},
             models::ModelFile{"vocab.json", "", 0}, models::ModelFile{"model.safetensors", "", 0}};
  m.large = large;
  return m;
}

}  // namespace

std::span<const MarianModel> marian_catalog() {
  static const std::array<MarianModel, 4> catalog = {
      entry("es", "Helsinki-NLP/opus-mt-en-es", false),
      entry("es", "Helsinki-NLP/opus-mt-tc-big-en-es", true),
      entry("fr", "Helsinki-NLP/opus-mt-en-fr", false),
      entry("fr", "Helsinki-NLP/opus-mt-tc-big-en-fr", true),
  };
  return catalog;
}

models::Path MarianModel::folder(const models::Path& models_folder) const {
  const auto slash = repository.rfind('/');
  return models_folder / (slash == std::string::npos ? repository : repository.substr(slash + 1));
}

bool MarianModel::installed(const models::Path& models_folder) const {
  return models::files_present(folder(models_folder), files);
}

std::uint64_t MarianModel::downloaded_bytes(const models::Path& models_folder) const {
  return models::downloaded_bytes(folder(models_folder), files);
}

std::string MarianModel::label() const {
  return std::string(language == "es" ? "Spanish" : "French") + ", " + (large ? "Large" : "Standard");
}

std::optional<MarianModel> find_marian_model(std::string_view language, bool large) {
  for (const auto& m : marian_catalog()) {
    if (m.language == language && m.large == large) return m;
  }
  return std::nullopt;
}

std::string marian_file_url(const models::Hub& hub, const MarianModel& model, const models::ModelFile& file) {
  return "https://" + hub.host + "/" + model.repository + "/resolve/" + model.revision + "/" + file.name;
}

core::Status install_marian_model(const models::Hub& hub, const MarianModel& model, const models::Path& models_folder,
                                  core::blocking::JobState& job, const core::blocking::CancelToken& cancel) {
  return models::install_model(
      hub, model.folder(models_folder), model.files,
      [&](const models::ModelFile& file) { return marian_file_url(hub, model, file); }, "Hugging Face", job, cancel);
}

std::vector<Translation> translation_targets(std::span<const Translation> entries) {
  std::vector<Translation> out;
  for (const Translation& t : entries) {
    if (t.language != "es" && t.language != "fr") continue;
    if (std::any_of(out.begin(), out.end(), [&](const Translation& o) { return o.language == t.language; })) continue;
    Translation kept = t;
    kept.position = std::isnan(kept.position) ? 0.0f : std::clamp(kept.position, 0.0f, 90.0f);
    out.push_back(std::move(kept));
  }
  return out;
}

core::Status require_translation_model(const models::Path& models_folder, std::string_view language, bool large) {
  const auto model = find_marian_model(language, large);
  if (!model) return core::fail("No translation model for " + std::string(language));
  if (model->installed(models_folder)) return {};
  return core::fail("Download the " + model->label() + " translation model in Captions first.");
}

}  // namespace captions::translate
