// Handing files from one tool to another through the control registry.
//
// Editor targets: a tool registers one target per kind of file it opens; a
// sender (send-to menus, dropped files, the workspace) hands it an
// `EditorRequest` through `ControlRegistry::send_to_editor`, and the target
// keeps it pending until its tool takes it on its next frame. Targets are
// shared by the registry and their tool and may be used from any thread.
//
// File actions: `run_file_action` checks a `MediaTask`, waits at the
// offline-work gate and runs the action of the provider that owns the id on
// the calling (worker) thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/controls.hpp"

namespace core::controls::files {

// The extensions the program's editor targets accept, without the dot.
inline constexpr std::array<std::string_view, 10> video_extensions = {
    "mkv", "mp4", "mov", "flv", "ts", "mts", "m2ts", "m4v", "webm", "avi"};
inline constexpr std::array<std::string_view, 10> audio_extensions = {
    "wav", "flac", "mp3", "m4a", "aac", "ogg", "opus", "aif", "aiff", "wma"};

// Most files a target accepts at once, and most recent files it keeps.
inline constexpr std::size_t max_editor_files = 128;
inline constexpr std::size_t max_recent_files = 128;

// True when the extension of the path's last component is one of
// `extensions`, ignoring ASCII letter case. A last component of "..", one
// without a "." (or whose only "." comes first), or one that is not valid
// UTF-8 has no extension; "name." has the empty one. An empty list accepts
// nothing.
bool extension_in(std::span<const std::string> extensions, const std::filesystem::path& path);

// A place files can be sent to, with one pending request and a list of
// recently used files.
class EditorTarget final : public ControlProvider {
 public:
  // Ranges are allowed exactly for the targets "gif-creator", "finish" and
  // "clips".
  EditorTarget(std::string tool_title, std::string target_id, std::string action_label,
               std::vector<std::string> extensions, bool multiple);

  // Takes the pending request, leaving none.
  std::optional<EditorRequest> take_pending();

  // Records a file as the newest recent one, dropping an equal entry and,
  // past 128 entries, the oldest.
  void add_recent(const std::filesystem::path& path);

  const EditorDescriptor& descriptor() const { return descriptor_; }

  // Checks, in order: the number of files ("Choose between 1 and 128 files"
  // or "Choose one file for this tool"), absolute paths with an accepted
  // extension ("A file type is not supported by this destination"), a range
  // where none is allowed ("This tool opens whole files. Send the whole file
  // or export the selection first."), a range with one file and a valid span
  // ("Choose a valid range in one file"), and a request already pending
  // ("This editor already has a pending file. Open the tool to review it.").
  // A refused request is dropped; an accepted one becomes pending.
  Status accept_editor_files(EditorRequest request) override;

  std::optional<EditorDescriptor> editor_target() override { return descriptor_; }
  std::vector<std::filesystem::path> take_recent_files() override;
  std::string prefix() override { return prefix_; }
  // Files reach a target only through `send_to_editor`: "Use the editor file chooser".
  Status run_control(std::string_view id) override;

 private:
  const std::string prefix_;
  const EditorDescriptor descriptor_;
  std::mutex pending_mutex_;
  std::optional<EditorRequest> pending_;
  std::mutex recent_mutex_;
  std::vector<std::filesystem::path> recent_;
};

// Builds a target with nothing pending and no recent files, registers it
// (replacing an earlier target with the same id) and returns it to the tool.
std::shared_ptr<EditorTarget> register_editor_target(const RegistryHandle& handle, std::string tool_title,
                                                     std::string target_id, std::string action_label,
                                                     std::vector<std::string> extensions, bool multiple);

// Runs the file action `id` on the calling thread. Fails with "cancelled"
// (token set, or while waiting at the gate), "The input file is missing"
// (input not an existing regular file; links are followed), "Invalid media
// range", "Missing module for <id>", or with the provider's own error. The
// step waits at the handle's gate under the label "<id up to its first ->:
// <input file name>" (e.g. "clips: stream.mkv"), and holds the permit until
// the provider returns.
Result<TaskOutput> run_file_action(const RegistryHandle& handle, std::string_view id, const MediaTask& task,
                                   const std::shared_ptr<blocking::JobState>& job,
                                   const blocking::CancelToken& token);

}  // namespace core::controls::files
