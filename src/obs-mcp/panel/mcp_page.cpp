#include "obs-mcp/panel/mcp_page.hpp"

#include <imgui.h>

#include "core/paths.hpp"
#include "obs-mcp/agent.hpp"
#include "ui/context.hpp"
#include "ui/section_links.hpp"
#include "ui/widgets.hpp"

namespace obs::panel {

namespace {

struct Toggle {
  Permission permission;
  const char* label;
  const char* explanation;
};

constexpr Toggle kToggles[] = {
    {Permission::outputs, "Output control",
     "Lets AI clients start and stop streaming, recording, the replay buffer and the virtual camera, and send stream "
     "captions."},
    {Permission::remove, "Removal",
     "Lets AI clients delete scenes, sources, filters and profiles. OBS has no undo for these."},
    {Permission::secrets, "Secrets",
     "Lets AI clients read and change stream keys. When off, keys, passwords and tokens are hidden from the AI."},
};

bool& field(obs_mcp::Config& config, Permission permission) {
  switch (permission) {
    case Permission::outputs: return config.allow_outputs;
    case Permission::remove: return config.allow_remove;
    case Permission::secrets: break;
  }
  return config.allow_secrets;
}

// A collapsible section that a navigation target (under any of `names`) opens.
bool disclosure(ui::Context& ctx, std::string_view section, std::initializer_list<std::string_view> names) {
  bool targeted = false;
  for (std::string_view name : names) targeted = targeted || ui::navigation::is_target(ctx, tool_title, name);
  if (targeted) ImGui::SetNextItemOpen(true);
  const std::string label =
      std::string(section) + "###task-disclosure/" + std::string(tool_title) + "/" + std::string(section);
  const bool open = ImGui::CollapsingHeader(label.c_str());
  if (targeted) {
    for (std::string_view name : names) ui::navigation::take_target(ctx, name, true);
  }
  return open;
}

}  // namespace

ObsMcpPanel ObsMcpPanel::create_in(const std::filesystem::path& data_folder,
                                   std::optional<std::filesystem::path> program_folder) {
  ObsMcpPanel panel;
  panel.settings_path_ = data_folder / obs_mcp::config_file_name;
  obs_mcp::Config::Read read = obs_mcp::Config::read_file(panel.settings_path_);
  panel.load_error_ = std::move(read.error);
  panel.current_ = panel.saved_ = read.config;
  panel.clients_ = ui::mcp::client_snippets_in(std::move(program_folder), "kivo-obs", "kivo_obs_mcp");
  panel.call_log_.path = data_folder / log_file_name;
  return panel;
}

void ObsMcpPanel::set(Permission permission, bool allowed) {
  field(current_, permission) = allowed;
  save();
}

void ObsMcpPanel::save() {
  if (auto written = current_.write_file(settings_path_); !written) {
    save_error_ = written.error();
    return;
  }
  saved_ = current_;
  save_error_.reset();
}

void ObsMcpPanel::revert() {
  current_ = saved_;
  save_error_.reset();
}

void ObsMcpPanel::ui(ui::Context& ctx) {
  if (load_error_) ui::widgets::error_area(ctx, "Could not read settings: " + *load_error_);

  ImGui::PushID("obs-mcp-permissions");
  ui::widgets::section(ctx, "Permissions",
                       "Limits what AI clients can do in OBS through this server. Changes apply to running servers on "
                       "their next tool call.");
  bool changed = false;
  for (const Toggle& toggle : kToggles) {
    bool value = field(current_, toggle.permission);
    if (ImGui::Checkbox(toggle.label, &value)) {
      field(current_, toggle.permission) = value;
      changed = true;
    }
    ImGui::SameLine();
    ui::widgets::hint(ctx, toggle.explanation);
  }
  bool save_now = changed;
  if (has_unsaved_changes()) {
    if (ImGui::Button("Save")) save_now = true;
    ImGui::SameLine();
    if (ImGui::Button("Revert")) revert();
  }
  if (save_now) save();
  if (save_error_) ui::widgets::error_area(ctx, *save_error_);
  ImGui::PopID();

  ImGui::Dummy(ImVec2(0, 6));
  ui::widgets::section(ctx, "Clients",
                       "Copy one of these into an AI client to add kivo-obs-mcp. It connects to OBS with the settings "
                       "in the Settings tab.");
  ui::mcp::client_setup(clients_, ctx, module_id);

  ImGui::Dummy(ImVec2(0, 6));
  if (disclosure(ctx, "Available tools", {"Available tools", "Tools"})) {
    ui::widgets::section(ctx, "Tools",
                         "What an AI client can use. Each tool also describes itself to the client in more detail.");
    if (ImGui::BeginTable("obs-mcp-tools", 2, ImGuiTableFlags_SizingStretchProp)) {
      for (const core::mcp::Tool& tool : agent::TOOLS) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(tool.name.data(), tool.name.data() + tool.name.size());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(tool.title.data(), tool.title.data() + tool.title.size());
        const std::string_view line = page_line(tool.name);
        if (!line.empty()) {
          ImGui::SameLine();
          ImGui::PushID(tool.name.data(), tool.name.data() + tool.name.size());
          ui::widgets::hint(ctx, line);
          ImGui::PopID();
        }
      }
      ImGui::EndTable();
    }
  }
  if (disclosure(ctx, "Activity", {"Activity"})) {
    ui::widgets::section(ctx, "Activity",
                         "Recent tool calls, newest last. Only the tool, command names, result and time are logged, "
                         "never the data sent.");
    ui::mcp::call_log_view(call_log_, ctx);
  }
}


std::vector<core::storage::StorageArea> storage_areas_in(const std::filesystem::path& data_folder) {
  core::storage::StorageArea area;
  area.folder = data_folder / log_file_name;
  area.id = "obs-mcp-log";
  area.title = "OBS MCP call log";
  area.description = "Tool names, request types, results and durations of agent calls.";
  area.clearable = true;
  area.removable_entries = false;
  area.offer_clear_old = false;
  return {area};
}

std::string_view page_line(std::string_view tool_name) {
  struct Line {
    std::string_view name, line;
  };
  static constexpr Line kLines[] = {
      {"obs_status", "Reads versions, scenes and transitions, and whether you are streaming or recording."},
      {"obs_scene", "Reads the sources in a scene with their positions, sizes and filters."},
      {"obs_audio", "Reads volume, mute and other audio settings, and can measure live levels."},
      {"obs_screenshot", "Returns an image of a scene for the client to inspect."},
      {"obs_request", "Sends any single OBS WebSocket command."},
      {"obs_batch", "Sends many OBS WebSocket commands at once."},
      {"obs_animate", "Moves, scales and fades sources frame by frame."},
      {"obs_events", "Reads what changed in OBS recently."},
      {"obs_api", "Looks up OBS WebSocket commands and their fields. Downloads the reference from GitHub once."},
  };
  for (const Line& l : kLines) {
    if (l.name == tool_name) return l.line;
  }
  return {};
}

}  // namespace obs::panel
