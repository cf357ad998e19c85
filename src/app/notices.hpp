// Noticing the end of background work: which ended jobs the user has already
// seen, and when long work that ended while the window was in the background
// deserves a request for the user's attention. UI thread, once per frame.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/job.hpp"

namespace app::notices {

enum class Attention { none, informational, critical };

// The stronger of two requests.
Attention stronger(Attention a, Attention b);

inline constexpr std::chrono::seconds long_work{60};

// Notices each ended job once (quiet ones never): with the window focused, a
// job of the shown tool is seen at once; with it in the background, a job
// that ran 60 s or more asks for attention, critical when it failed.
Attention notice_jobs(const std::vector<std::shared_ptr<ui::job::JobEntry>>& jobs, bool focused,
                      std::string_view shown_tool);

// Follows the status lines that ask to be noticed when they end (keys "<tool>:
// <title>"), with the instant each was first seen. A line that ends after 60
// s or more while the window is in the background asks for attention.
Attention notice_lines(std::map<std::string, std::chrono::steady_clock::time_point>& followed,
                       const std::vector<std::string>& reported, std::chrono::steady_clock::time_point now,
                       bool focused);

}  // namespace app::notices
