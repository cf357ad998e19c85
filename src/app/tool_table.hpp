// The one place a tool joins the program: its row in the tool table.
//
// A row names the tool (its id), its tab group and the factory that builds
// its module from a small context. The module then answers everything else
// itself: title, description, palette sections, settings files, storage areas;
// its factory registers its editor targets and control providers with the
// registry in the context. Tools whose component is not built yet are rows
// too, built as placeholders from their catalogue entry.
//
// The rows are in construction order, which is also tab order and the order
// in which providers reach the registry. A row without a tab (the live OBS
// status) only registers what it offers. See docs/adding-a-tool.md.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "app/module.hpp"
#include "core/controls.hpp"
#include "core/obs_settings.hpp"

namespace app {

struct Services;

// What a factory may use to build its tool.
struct ToolContext {
  std::filesystem::path data_dir;
  core::controls::RegistryHandle controls;  // the control registry and the offline-work gate
  // Whether the user has OBS turned on; OBS slots and tabs that need OBS follow it.
  std::shared_ptr<core::obs_settings::ObsUse> obs_use;
  const Services& services;  // stand-ins that tests give; empty hooks mean the real thing
};

struct ToolRow {
  std::string_view id;  // "clips"; empty for a row without a tab
  ModuleGroup group = ModuleGroup::Edit;
  // Builds the module (null for a row without a tab).
  std::function<std::unique_ptr<Module>(ToolContext&)> build;
  // The prefix of the file actions ("clips-files/") that other tools and the
  // finishing pipeline run by id; registered before any module is built.
  std::string_view file_actions = {};
  // The provider of those file actions, built from the data folder; none: a
  // stand-in that refuses them until the tool is built.
  std::function<std::shared_ptr<core::controls::ControlProvider>(const std::filesystem::path&)> file_provider = {};
};

// Every row, in construction order.
std::span<const ToolRow> tool_table();

// The row of a tool, or null.
const ToolRow* find_row(std::string_view id);

}  // namespace app
