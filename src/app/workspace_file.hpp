// `workspace.json`: what the workspace remembers between runs — the recent
// files of "Continue working", the receipts of earlier work, the display
// scale and spacing, and the window's keyboard shortcuts.
//
// Read once at start and written on change, each by a background job; the
// record types and the limits every loaded file is brought within live here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ui/shortcuts.hpp"

namespace app::workspace {

inline constexpr std::uint64_t max_file_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t max_recent = 80;
inline constexpr std::size_t max_receipts = 100;
inline constexpr std::size_t max_outputs_per_receipt = 32;
inline constexpr std::size_t max_outputs_total = 256;
inline constexpr std::size_t max_path_bytes = 4096;

struct Recent {
  std::string tool;
  std::string target;
  std::filesystem::path path;
  std::uint64_t used = 0;
  bool pinned = false;
  bool operator==(const Recent&) const = default;
};

struct Receipt {
  std::string id;
  std::string tool;
  std::string label;
  std::string status;
  std::string message;
  std::vector<std::filesystem::path> outputs;
  std::uint64_t seconds = 0;
  std::uint64_t finished = 0;
  bool operator==(const Receipt&) const = default;
};

struct WorkspaceFile {
  std::vector<Recent> recent;
  std::vector<Receipt> receipts;
  float scale = 1.0f;
  bool comfortable = false;
  ui::Bindings keys = ui::default_shortcuts();
  bool operator==(const WorkspaceFile&) const = default;
};

// Parses the file's text and applies the loading rules (scale clamped,
// running receipts marked interrupted, shortcuts completed, limits).
// Failure: the reader's message.
core::Result<WorkspaceFile> parse(std::string_view text);
// Reads `file`: absent gives the defaults; over 2 MiB "Workspace history is
// too large"; other failures "<path>: <reason>".
core::Result<WorkspaceFile> load_file(const std::filesystem::path& file);
inline constexpr std::string_view invalid_path_message = "path contains invalid UTF-8 characters";

// The written form: two-space indentation, a final line feed. Fails with
// `invalid_path_message` when a recent path or an output is not UTF-8.
core::Result<std::string> to_text(const WorkspaceFile& file);
// Writes `content` to `file` atomically; on failure (the text's or the
// system's) the file is left as it was.
core::Status save_file(const std::filesystem::path& file, const WorkspaceFile& content);
// Brings the lists within their limits.
void normalize(WorkspaceFile& file);

}  // namespace app::workspace
