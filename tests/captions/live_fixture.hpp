// Models installed the way live captions look for them, for tests that never
// download: a scripted tiny Whisper model under a catalog id (its files
// padded to the catalog's sizes: JSON with trailing blanks, the weights
// extended sparsely) and translation model folders with files of the right
// sizes.
#pragma once

#include <filesystem>
#include <string>

namespace captions_test {

// Installs a tiny model that says "w7 w8" from 0 to 3 s of every block loud
// enough to be heard, as `<models>/whisper-<id>`.
void install_scripted_whisper(const std::filesystem::path& models_folder, const std::string& id);

// Files of the catalog's names and sizes for the translation model of the
// language and size (never loaded).
void install_translation_files(const std::filesystem::path& models_folder, const std::string& language, bool large);

}  // namespace captions_test
