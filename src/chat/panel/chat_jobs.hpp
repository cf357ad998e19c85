// The Chat tab's OBS jobs: adding an overlay page to the current OBS scene
// as a browser source, and opening a dock page through the optional
// "KIVO Docks" OBS bridge. Bodies of background jobs; they block their
// worker thread.
#pragma once

#include <string>

#include "core/result.hpp"
#include "obs/shared.hpp"

namespace chat::tab {

core::Status add_browser_source(obs::SharedClient& obs, const std::string& page_title, const std::string& address);
core::Status open_dock(obs::SharedClient& obs, const std::string& dock_id, const std::string& address);

}  // namespace chat::tab
