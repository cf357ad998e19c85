// The translation side of the engine: the catalog as data, its installed
// test and bytes on disk, cleaning the targets and requiring their models.
#include <gtest/gtest.h>

#include <cmath>

#include "captions/translate.hpp"
#include "support/temp_dir.hpp"

namespace captions::translate {
namespace {

TEST(TranslationCatalog, EntriesFoldersAndInstalledModels) {
  const auto catalog = marian_catalog();
  ASSERT_EQ(catalog.size(), 4u);
  std::vector<std::string> labels;
  for (const auto& m : catalog) labels.push_back(m.label());
  EXPECT_EQ(labels, (std::vector<std::string>{"Spanish, Standard", "Spanish, Large", "French, Standard", "French, Large"}));
  EXPECT_FALSE(find_marian_model("de", false));
  EXPECT_FALSE(find_marian_model("ES", false));

  const auto es = *find_marian_model("es", false);
  EXPECT_EQ(es.repository, "Helsinki-NLP/opus-mt-en-es");
  EXPECT_EQ(marian_file_url(models::Hub{}, es, es.files[3]),
            "https://huggingface.co/Helsinki-NLP/opus-mt-en-es/resolve/" + es.revision + "/model.safetensors");

  test_support::TempDir dir;
  EXPECT_EQ(es.folder(dir.path()), dir / "opus-mt-en-es");
  EXPECT_FALSE(es.installed(dir.path()));
  EXPECT_EQ(es.downloaded_bytes(dir.path()), 0u);
  for (const auto& f : es.files) test_support::write_text(es.folder(dir.path()) / f.name, std::string(f.size, 'x'));
  EXPECT_TRUE(es.installed(dir.path()));
  std::uint64_t total = 0;
  for (const auto& f : es.files) total += f.size;
  EXPECT_EQ(es.downloaded_bytes(dir.path()), total);

  // The Standard Spanish model is there; the Large one is asked for.
  EXPECT_TRUE(require_translation_model(dir.path(), "es", false));
  auto large = require_translation_model(dir.path(), "es", true);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "Download the Spanish, Large translation model in Captions first.");
  auto french = require_translation_model(dir.path(), "fr", true);
  ASSERT_FALSE(french);
  EXPECT_EQ(french.error(), "Download the French, Large translation model in Captions first.");
  auto german = require_translation_model(dir.path(), "de", false);
  ASSERT_FALSE(german);
  EXPECT_EQ(german.error(), "No translation model for de");
}

TEST(TranslationTargets, CleanedInOrder) {
  const std::vector<Translation> entries = {{"fr", 120.0f, true}, {"de", 10.0f, false}, {"es", -5.0f, false},
                                            {"ES", 1.0f, true},   {"", 1.0f, true},     {"fr", 3.0f, false},
                                            {"es", 50.0f, true}};
  const auto targets = translation_targets(entries);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].language, "fr");
  EXPECT_EQ(targets[0].position, 90.0f);
  EXPECT_TRUE(targets[0].burn);
  EXPECT_EQ(targets[1].language, "es");
  EXPECT_EQ(targets[1].position, 0.0f);
  EXPECT_FALSE(targets[1].burn);
  EXPECT_TRUE(translation_targets({}).empty());
}

}  // namespace
}  // namespace captions::translate
