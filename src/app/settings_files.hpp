// The settings files of the program, as a settings backup knows them: the six
// shared files first, then each tool's files in tab order, each with the JSON
// pointers whose values are secrets (kept in a backup only when the user asks)
// or never go into a backup (machine-specific or private values).
//
// A tool answers its own list through `Module::settings_files`; the tools not
// built yet answer from the catalogue, which takes these lists. The whole
// table is also what a staged restore may write at the next start, before any
// tool exists. Constants only; any thread.
#pragma once

#include <span>
#include <string_view>

#include "app/module.hpp"

namespace app::settings_files {

using P = std::string_view;

inline constexpr P obs_secret[] = {"/password"};
inline constexpr P navigation_removed[] = {"/window"};
inline constexpr P workspace_removed[] = {"/recent", "/receipts"};
inline constexpr SettingsFile shared_files[] = {
    {"obs.json", obs_secret, {}},          {"media.json", {}, {}},
    {"clients.json", {}, {}},              {"navigation.json", {}, navigation_removed},
    {"workspace.json", {}, workspace_removed}, {"hotkeys.json", {}, {}},
};

inline constexpr P youtube_removed[] = {"/ytDlp", "/runtime", "/outputDir"};
inline constexpr P deck_removed[] = {"/token", "/windows"};
inline constexpr P titler_removed[] = {"/token"};
inline constexpr P relay_secret[] = {"/destinations/*/key"};
inline constexpr P relay_removed[] = {"/ingestKey"};
// The overlay page's token opens the chat overlay to anyone who has it, like
// the Deck's and Titler's page tokens: it stays on this computer.
inline constexpr P chat_removed[] = {"/token"};
inline constexpr P effects_removed[] = {"/entries"};

inline constexpr SettingsFile youtube_files[] = {{"youtube-downloader.json", {}, youtube_removed}};
inline constexpr SettingsFile gif_files[] = {{"gif-creator-presets.json", {}, {}},
                                             {"gif-creator-text-effects.json", {}, {}}};
inline constexpr SettingsFile reencode_files[] = {{"reencode-presets.json", {}, {}}, {"reencode.json", {}, {}}};
inline constexpr SettingsFile voiceover_files[] = {{"voiceover/presets.json", {}, {}},
                                                   {"voiceover-speech.json", {}, {}}};
inline constexpr SettingsFile deck_files[] = {{"deck.json", {}, deck_removed}};
inline constexpr SettingsFile titler_files[] = {{"titler.json", {}, titler_removed}};
inline constexpr SettingsFile clips_files[] = {{"clips.json", {}, {}}};
inline constexpr SettingsFile captions_files[] = {
    {"captions.json", {}, {}}, {"captions-live.json", {}, {}}, {"captions-app.json", {}, {}}};
inline constexpr SettingsFile leveler_files[] = {{"leveler.json", {}, {}}};
inline constexpr SettingsFile relay_files[] = {{"relay.json", relay_secret, relay_removed}};
inline constexpr SettingsFile chat_files[] = {{"chat.json", {}, chat_removed}};
inline constexpr SettingsFile record_files[] = {{"record.json", {}, {}}};
inline constexpr SettingsFile effects_files[] = {{"effects.json", {}, effects_removed}};
inline constexpr SettingsFile studio_files[] = {{"studio.json", {}, {}}};
inline constexpr SettingsFile obs_mcp_files[] = {{"obs-mcp.json", {}, {}}};
inline constexpr SettingsFile mcp_files[] = {{"mcp.json", {}, {}}};
inline constexpr SettingsFile events_files[] = {{"events.json", {}, {}}};
inline constexpr SettingsFile finish_files[] = {{"finish.json", {}, {}}, {"finish-presets.json", {}, {}}};

// Every tool's list, in tab order.
inline constexpr std::span<const SettingsFile> tool_files[] = {
    youtube_files, gif_files,     reencode_files, voiceover_files, deck_files,    titler_files,
    clips_files,   captions_files, leveler_files, relay_files,     chat_files,    record_files,
    effects_files, studio_files,  obs_mcp_files,  mcp_files,       events_files,  finish_files,
};

// The declaration of `name` among the shared files and every tool's files; null when none.
const SettingsFile* find(std::string_view name);

// Whether `name` is one of the six shared files.
bool is_shared(std::string_view name);

}  // namespace app::settings_files
