#include "core/mcp_log.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace core::mcp {

CallLog::CallLog(std::filesystem::path path, std::uint64_t limit_bytes)
    : path_(std::move(path)), limit_bytes_(limit_bytes) {}

std::filesystem::path CallLog::rotated_path() const {
  std::filesystem::path rotated = path_;
  rotated += ".1";
  return rotated;
}

void CallLog::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  // Another writer rotated the file away: follow the path, never the old file.
  if (file_.is_open() && !file_.names_this(path_)) file_.close();
  if (!file_.is_open()) {
    if (path_.has_parent_path()) platform::files::create_folders(path_.parent_path(), false);
    auto opened = platform::files::AppendFile::open(path_);
    if (!opened) return;
    file_ = std::move(*opened);
  }
  if (file_.append(line)) {
    file_.close();
    return;
  }
  const auto size = file_.size();
  if (!size || *size <= limit_bytes_) return;
  {
    const auto held = file_.lock();
    // Rotate only the file this process wrote to, and only while the path
    // still leads to it: a writer that lost the race finds another file there.
    if (file_.names_this(path_)) platform::files::rename_replace(path_, rotated_path());
  }
  file_.close();
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string call_log_line(time::FileTime end_time, bool ok, std::string_view tool, std::string_view target,
                          std::uint64_t elapsed_ms, std::string_view failure) {
  std::string line = time::format_file_time(end_time);
  line += ok ? " ok  " : " err ";
  line += tool;
  if (!target.empty()) {
    line += ' ';
    line += target;
  }
  line += ' ';
  line += std::to_string(elapsed_ms);
  line += "ms";
  if (!ok) {
    line += ": ";
    line += one_line(failure);
  }
  line += '\n';
  return line;
}

}  // namespace core::mcp
