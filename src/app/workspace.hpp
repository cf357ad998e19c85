// The workspace: file requests from the open-files dialog, drops, "Send
// to..." and the "open" shortcut are gathered and checked by background jobs
// and handed to the media editor the user picks; the files editors open
// become the recent list; the state of `workspace.json` is loaded at start
// and saved on change. UI thread only, except the jobs' bodies.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/module.hpp"
#include "app/workspace_file.hpp"
#include "core/controls.hpp"
#include "core/controls_files.hpp"
#include "ui/job.hpp"

namespace app::workspace {

struct FileRequest {
  std::optional<core::MediaRange> range;
  std::vector<std::filesystem::path> files;
};

// A request checked for one editor, with every file resolved.
struct CheckedRequest {
  std::uint64_t number = 0;
  std::string open_id;
  FileRequest request;
};

// Whether this build has the "Continue working" window, where "Locate moved
// file" finds a file again. Menus offer it and messages send the user there
// only when it has.
inline constexpr bool continue_working_built = false;

// The refusal of a file that cannot be opened (moved, renamed or deleted);
// it names "Locate moved file" only when `locate_offered`.
std::string cannot_open_message(const std::filesystem::path& path, bool locate_offered = continue_working_built);

inline constexpr std::size_t max_request_files = 128;
inline constexpr std::string_view busy_message = "A file request is still being checked. Finish or cancel it first.";

// Gathering: at most 128 paths; a folder gives the plain files directly in it.
core::Result<std::vector<std::filesystem::path>> gather_request_files(const std::vector<std::filesystem::path>& chosen,
                                                                      const core::blocking::CancelToken& token);
// Checking: every file resolved to its real path and a plain file.
core::Result<CheckedRequest> check_request_files(CheckedRequest checked, const core::blocking::CancelToken& token);

class Workspace {
 public:
  explicit Workspace(std::filesystem::path data_dir);

  // The per-frame step. `shown` may change (open-tool requests, a hand-over,
  // the previous/next tool shortcuts). `visible` tells which tabs may show.
  void update(ui::Context& ctx, const std::vector<std::unique_ptr<Module>>& modules, std::size_t& shown,
              const std::vector<bool>& visible, core::controls::ControlRegistry& registry);

  // Starts a file request, unless one is still being gathered or checked.
  void start_request(std::vector<std::filesystem::path> paths, std::optional<core::MediaRange> range);
  // Checks the request for an editor and then hands it over.
  void check_for_editor(ui::Context& ctx, const core::controls::files::EditorDescriptor& editor, FileRequest request);
  // "Cancel file request" and closing the window.
  void cancel_request();

  // What workspace.json held when it was last read or written.
  const WorkspaceFile& saved() const { return saved_; }

  bool gathering() const { return gather_.is_running(); }
  bool checking() const { return check_.is_running(); }
  const ui::job::JobHandle<std::vector<std::filesystem::path>>& gather_job() const { return gather_; }
  const ui::job::JobHandle<CheckedRequest>& check_job() const { return check_; }

  // Whether a row passes the Activity filters.
  bool activity_matches(std::string_view tool, std::string_view title, std::string_view status,
                        const std::vector<std::filesystem::path>& outputs) const;

  // --- state the shell reads and edits ------------------------------------
  WorkspaceFile live;
  std::string run_id;
  std::optional<core::MediaRange> range;
  std::vector<std::filesystem::path> request_files;
  std::set<std::filesystem::path> selection;
  std::optional<std::string> message;
  std::optional<std::string> last_save_error;
  std::string search_text;
  std::string status_filter = "All";
  std::string tool_filter;
  std::uint64_t request_counter = 0;
  bool loaded = false;
  bool saving_enabled = true;
  bool save_requested = false;  // "Retry saving workspace": save at the next pass even without a change
  bool request_pending = false;  // a file request waits for its destination
  bool continue_open = false;
  bool help_open = false;
  bool tab_switched = false;

 private:
  void record_opened_files(core::controls::ControlRegistry& registry);

  std::filesystem::path data_dir_;
  WorkspaceFile saved_;
  std::optional<std::vector<std::filesystem::path>> pending_paths_;
  std::vector<std::filesystem::path> early_drops_;
  ui::job::JobHandle<WorkspaceFile> load_{"Read workspace history"};
  ui::job::JobHandle<void> save_{"Save workspace history"};
  ui::job::JobHandle<std::vector<std::filesystem::path>> gather_{"Read dropped files"};
  ui::job::JobHandle<CheckedRequest> check_{"Check files for editor"};
  bool started_ = false;
  std::chrono::steady_clock::time_point last_pass_;
};

}  // namespace app::workspace
