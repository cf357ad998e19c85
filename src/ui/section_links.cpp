#include "ui/section_links.hpp"

#include <imgui_internal.h>

#include "core/controls_files.hpp"
#include "ui/context.hpp"
#include "ui/current_tool.hpp"

namespace ui::navigation {
namespace {

constexpr double kTargetSeconds = 4.0;

Id target_id() { return fixed_id("kivo-nav-target"); }
Id open_tool_id() { return fixed_id("kivo-open-tool"); }

}  // namespace

void go_to(Context& ctx, std::string_view tool_title, std::string_view section_title) {
  NavTarget target{std::string(tool_title), std::string(section_title), ctx.input_time() + kTargetSeconds, false,
                   false};
  ctx.set(target_id(), std::move(target));
}

std::optional<NavTarget> current_target(Context& ctx) { return ctx.get<NavTarget>(target_id()); }

bool is_target(Context& ctx, std::string_view tool_title, std::string_view section_title) {
  auto target = current_target(ctx);
  if (!target || target->tool_title != tool_title || target->section_title != section_title) return false;
  return target->expires_at > ctx.input_time();
}

void take_target(Context& ctx, std::string_view section_title, bool strong) {
  if (!is_target(ctx, job::current_tool(ctx), section_title)) return;
  auto target = current_target(ctx);
  if (!target) return;
  if (target->taken && target->strong && !strong) return;
  target->taken = true;
  target->strong = strong;
  ctx.set(target_id(), *target);
  // Align the item's top edge with the top of the visible area.
  ImGui::SetScrollFromPosY(ImGui::GetItemRectMin().y - ImGui::GetWindowPos().y, 0.0f);
}

void section_heading(Context& ctx, std::string_view section_title) {
  if (!is_target(ctx, job::current_tool(ctx), section_title)) return;
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().hyperlink);
  const std::string text = "Selected section: " + std::string(section_title);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  take_target(ctx, section_title, false);
  // The line must go when the target expires even if nothing else repaints.
  ctx.request_repaint_after(kTargetSeconds);
}

void open_tool(Context& ctx, std::string_view tool_title) { ctx.set(open_tool_id(), std::string(tool_title)); }

std::optional<std::string> take_open_tool_request(Context& ctx) { return ctx.take<std::string>(open_tool_id()); }

std::optional<core::Status> editor_button(Context& ctx, const core::controls::ControlRegistry& registry,
                                          std::string_view open_id, std::string_view label,
                                          const std::filesystem::path& path) {
  std::optional<core::controls::files::EditorDescriptor> target;
  for (auto& descriptor : registry.editor_targets()) {
    if (descriptor.open_id == open_id && core::controls::files::extension_in(descriptor.extensions, path)) {
      target = std::move(descriptor);
      break;
    }
  }
  if (!target) return std::nullopt;
  ImGui::PushID(open_id.data(), open_id.data() + open_id.size());
  const std::string text(label);
  const bool clicked = ImGui::Button(text.c_str());
  ImGui::PopID();
  if (!clicked) return std::nullopt;
  core::controls::files::EditorRequest request;
  request.files.push_back(path);
  auto sent = registry.send_to_editor(open_id, std::move(request));
  if (sent) open_tool(ctx, target->tool_title);
  return sent;
}

}  // namespace ui::navigation
