// What the tools not built yet and the shell's three pages answer the shell
// (identity, save hint, palette sections, settings files, storage areas,
// whether they need OBS and whether they draw a toolbar strip), and the tab
// groups. A built tool answers all of this itself; which tools exist, in what
// order and group, is the tool table's (app/tool_table.hpp).
//
// A tool whose own component is not part of this build yet is represented by
// `PendingTool`: it answers from its catalogue entry and its page says that
// the tool itself is not here yet, without any control that pretends to work.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/module.hpp"

namespace app {

enum class ModuleGroup : std::uint8_t { Stream = 0, Edit = 1, Agents = 2, Setup = 3 };
std::string_view group_name(ModuleGroup group);
inline constexpr std::array<ModuleGroup, 4> all_groups = {ModuleGroup::Stream, ModuleGroup::Edit,
                                                           ModuleGroup::Agents, ModuleGroup::Setup};

// One tool of the build, as module lists and the setup wizard show it.
struct ModuleSummary {
  std::string_view title;
  std::string_view description;
  bool needs_obs = false;
  bool built = true;  // false for a `PendingTool`, whose own component is not in this build
};

struct StorageAreaEntry {
  std::string_view id;
  std::string_view title;
  std::string_view description;
  std::string_view folder;  // relative to the data folder
  std::span<const std::string_view> kept_entries;
  bool clearable = false;
  bool list_items = false;
  bool clear_old = false;
};

struct ModuleEntry {
  std::string_view id;  // empty for the shell's pages
  std::string_view title;
  std::string_view description;
  std::string_view save_hint = default_save_hint;
  std::span<const SearchSection> sections;
  std::span<const SettingsFile> settings_files;
  std::span<const StorageAreaEntry> storage;
  bool needs_obs = false;
  bool show_toolbar = true;
};

// Every entry: the tools not built yet in tab order, then the shell's pages.
std::span<const ModuleEntry> module_catalogue();
// The entry with this title (exact), or null.
const ModuleEntry* find_entry(std::string_view title);
// The entry of the tool with this id, or null.
const ModuleEntry* catalogue_entry(std::string_view id);

// The storage areas of an entry, with folders resolved in `data_dir`.
std::vector<StorageArea> storage_areas_of(const ModuleEntry& entry, const std::filesystem::path& data_dir);

// A tool answering from its catalogue entry until its component is built.
class PendingTool : public Module {
 public:
  PendingTool(const ModuleEntry& entry, std::filesystem::path data_dir);

  std::span<const SearchSection> search_sections() const override { return entry_.sections; }
  std::string_view save_hint() const override { return entry_.save_hint; }
  std::string_view title() const override { return entry_.title; }
  std::string_view description() const override { return entry_.description; }
  bool needs_obs() const override { return entry_.needs_obs; }
  bool show_toolbar() const override { return entry_.show_toolbar; }
  void toolbar_ui(ui::Context& ctx) override;
  void ui(ui::Context& ctx) override;
  std::span<const SettingsFile> settings_files() const override { return entry_.settings_files; }
  std::vector<StorageArea> storage_areas() const override;

  const ModuleEntry& entry() const { return entry_; }

 private:
  const ModuleEntry& entry_;
  std::filesystem::path data_dir_;
};

}  // namespace app
