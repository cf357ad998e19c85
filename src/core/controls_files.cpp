#include "core/controls_files.hpp"

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "core/workload.hpp"
#include "platform/folders.hpp"

namespace core::controls::files {

namespace {

// The path's last named component: trailing separators and "." components
// do not count; none for a root, an empty path or a last component "..".
std::optional<std::string_view> last_component(std::string_view s) {
  std::size_t end = s.size();
  for (;;) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = s.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = s.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (part != ".") return part;
    end = start;
  }
}

bool range_target(std::string_view target_id) {
  return target_id == "gif-creator" || target_id == "finish" || target_id == "clips";
}

}  // namespace

bool extension_in(std::span<const std::string> extensions, const std::filesystem::path& path) {
  const auto name = last_component(path.native());
  if (!name || !text::is_valid_utf8(*name)) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name->substr(dot + 1);
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return text::equals_ascii_nocase(e, extension); });
}

// ---------------------------------------------------------------------------
// Editor targets

EditorTarget::EditorTarget(std::string tool_title, std::string target_id, std::string action_label,
                           std::vector<std::string> extensions, bool multiple)
    : prefix_("editor-" + target_id + "/"),
      descriptor_{
          .open_id = "editor-" + target_id + "/open",
          .tool_title = std::move(tool_title),
          .action_label = std::move(action_label),
          .extensions = std::move(extensions),
          .multiple = multiple,
          .range_allowed = range_target(target_id),
      } {}

Status EditorTarget::accept_editor_files(EditorRequest request) {
  const std::size_t count = request.files.size();
  if (descriptor_.multiple) {
    if (count < 1 || count > max_editor_files) return fail("Choose between 1 and 128 files");
  } else if (count != 1) {
    return fail("Choose one file for this tool");
  }
  for (const auto& file : request.files) {
    if (!platform::folders::is_absolute(file) || !extension_in(descriptor_.extensions, file)) {
      return fail("A file type is not supported by this destination");
    }
  }
  if (request.range) {
    if (!descriptor_.range_allowed) {
      return fail("This tool opens whole files. Send the whole file or export the selection first.");
    }
    if (count != 1 || !request.range->is_valid()) return fail("Choose a valid range in one file");
  }
  std::lock_guard lock(pending_mutex_);
  if (pending_) return fail("This editor already has a pending file. Open the tool to review it.");
  pending_ = std::move(request);
  return {};
}

std::optional<EditorRequest> EditorTarget::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

void EditorTarget::add_recent(const std::filesystem::path& path) {
  std::lock_guard lock(recent_mutex_);
  std::erase_if(recent_, [&](const std::filesystem::path& p) { return blocking::same_path(p, path); });
  recent_.push_back(path);
  if (recent_.size() > max_recent_files) recent_.erase(recent_.begin(), recent_.end() - max_recent_files);
}

std::vector<std::filesystem::path> EditorTarget::take_recent_files() {
  std::lock_guard lock(recent_mutex_);
  return std::exchange(recent_, {});
}

Status EditorTarget::run_control(std::string_view) { return fail("Use the editor file chooser"); }

std::shared_ptr<EditorTarget> register_editor_target(const RegistryHandle& handle, std::string tool_title,
                                                     std::string target_id, std::string action_label,
                                                     std::vector<std::string> extensions, bool multiple) {
  auto target = std::make_shared<EditorTarget>(std::move(tool_title), std::move(target_id), std::move(action_label),
                                               std::move(extensions), multiple);
  if (handle.registry) handle.registry->register_provider(target);
  return target;
}

// ---------------------------------------------------------------------------
// File actions

Result<TaskOutput> run_file_action(const RegistryHandle& handle, std::string_view id, const MediaTask& task,
                                   const std::shared_ptr<blocking::JobState>& job,
                                   const blocking::CancelToken& token) {
  if (token.is_cancelled()) return cancelled();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(task.input, ec)) return fail("The input file is missing");
  if (task.range && !task.range->is_valid()) return fail("Invalid media range");

  job->set_gate(handle.gate);
  const std::size_t dash = id.find('-');
  std::string label(dash == std::string_view::npos ? id : id.substr(0, dash));
  label += ": ";
  if (auto name = last_component(task.input.native())) label += text::lossy_utf8(*name);

  auto permit = workload::WorkloadGate::acquire(job, label, token);
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto provider = handle.registry ? handle.registry->find_provider(id) : nullptr;
  Result<TaskOutput> result =
      provider ? provider->run_file_action(id, task, job, token) : fail("Missing module for " + std::string(id));
  permit->release();
  return result;
}

}  // namespace core::controls::files
