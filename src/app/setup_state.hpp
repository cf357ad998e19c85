// `setup.json`: whether the first-run setup wizard is still owed.
//
// Written with `finished` false when the wizard opens by itself, and with
// `finished` true when it ends; read once while the application object is
// built. Failures are never shown: an unreadable state counts as set up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::setup {

// The file's exact text for `finished`.
std::string setup_state_text(bool finished);

// Writes `setup.json` in `data_dir` atomically; a failure is dropped.
void save_setup_state(const std::filesystem::path& data_dir, bool finished);

// True at the first name whose extension (the text after the last dot; a
// name whose only dot comes first, and "..", have none) is exactly "json".
bool data_has_settings(const std::vector<std::string>& names);

// Whether the wizard should open by itself: from `finished` of `setup.json`,
// else (no file) when the data folder holds no settings file. An unreadable
// or invalid state gives false. Writes nothing.
bool needs_setup(const std::filesystem::path& data_dir);

}  // namespace app::setup
