#include "app/notices.hpp"

#include <algorithm>

namespace app::notices {

Attention stronger(Attention a, Attention b) { return std::max(a, b); }

Attention notice_jobs(const std::vector<std::shared_ptr<ui::job::JobEntry>>& jobs, bool focused,
                      std::string_view shown_tool) {
  Attention request = Attention::none;
  for (const auto& entry : jobs) {
    if (entry->quiet || entry->is_running() || entry->noticed.load()) continue;
    if (entry->noticed.exchange(true)) continue;
    if (focused) {
      if (entry->tool == shown_tool) entry->seen = true;
      continue;
    }
    const auto elapsed = entry->final_elapsed();
    if (!elapsed || *elapsed < long_work) continue;
    const bool failed = entry->status().kind == ui::job::JobStatus::Kind::failed;
    request = stronger(request, failed ? Attention::critical : Attention::informational);
  }
  return request;
}

Attention notice_lines(std::map<std::string, std::chrono::steady_clock::time_point>& followed,
                       const std::vector<std::string>& reported, std::chrono::steady_clock::time_point now,
                       bool focused) {
  for (const std::string& key : reported) followed.try_emplace(key, now);
  Attention request = Attention::none;
  for (auto it = followed.begin(); it != followed.end();) {
    if (std::find(reported.begin(), reported.end(), it->first) != reported.end()) {
      ++it;
      continue;
    }
    if (!focused && now - it->second >= long_work) request = stronger(request, Attention::informational);
    it = followed.erase(it);
  }
  return request;
}

}  // namespace app::notices
