#include "app/catalogue.hpp"

#include "app/layout.hpp"
#include "app/settings_files.hpp"

#include <array>

#include <imgui.h>

#include "ui/context.hpp"
#include "ui/theme.hpp"

namespace app {
namespace {

using S = SearchSection;
using P = std::string_view;

// ---- search sections -------------------------------------------------------
constexpr S social_sections[] = {
    {"Drafts", "publish social media upload caption youtube x tiktok instagram"},
    {"API setup", "youtube access token account permissions"}};
constexpr S youtube_sections[] = {{"Video", "url source check"},
                                  {"Output", "folder format resolution"},
                                  {"Download tuning", "connections fragments"},
                                  {"Setup", "helpers yt-dlp deno node FFmpeg"}};
constexpr S thumbnailer_sections[] = {{"Layers", "canvas text shapes images"},
                                      {"Object properties", "content font size shape image"},
                                      {"Position and size", "coordinates dimensions rotation opacity"},
                                      {"Layer style", "fill gradient overlay"},
                                      {"Layer effects", "border stroke shadow glow"}};
constexpr S gif_sections[] = {
    {"Selections", "video ranges still frames timing"},
    {"Layers", "text shapes vector arrows images animation effects wave shake typewriter fade color presets"},
    {"Output", "size palette dithering GIF export"},
    {"Crop and framing", "fill rotation flip"},
    {"Layer timing and position", "attached start end geometry"},
    {"Text effects", "presets typewriter reveal shadow"},
    {"Movement", "keyframes animation easing"},
    {"Palette, canvas and file size", "colors dither transparency optimize"},
    {"FFmpeg", "setup media"}};
constexpr S reencode_sections[] = {{"Files", "bulk folder queue batch"},
                                   {"Output", "codec mp4 audio quality"},
                                   {"Advanced", "encoder streams checks sizing fps"},
                                   {"Saved presets", "save load conversion settings"},
                                   {"Saved batches", "history recovery archive"},
                                   {"FFmpeg", "setup"}};
constexpr S voiceover_sections[] = {{"Project", "open save recovery"},
                                    {"Microphone", "record device monitor countdown"},
                                    {"Text to speech", "script voice piper pronunciation"},
                                    {"Clip editing", "pitch correction autotune speed effects"},
                                    {"Voice effects and timing", "pitch correction autotune speed gain effects"},
                                    {"Recording options", "monitor countdown"},
                                    {"Export", "loudness format normalize"},
                                    {"FFmpeg", "setup dependency"}};
constexpr S deck_sections[] = {{"Phone link", "phone tablet QR code"},
                               {"Layout", "pages buttons"},
                               {"Page options", "columns rename duplicate"},
                               {"Button settings", "label color action controls test"},
                               {"Server settings", "port startup"}};
constexpr S titler_sections[] = {{"Graphics", "overlays names scores countdown"},
                                 {"Colors, font and placement", "appearance layout position size"},
                                 {"Motion options", "entrance exit animation timing"},
                                 {"Server settings", "port serve startup"}};
constexpr S clips_sections[] = {{"Source", "open recording file"},
                                {"Detection options", "moments sensitivity signals chat word analysis"},
                                {"Twitch", "account broadcast vod public clips"},
                                {"Reels", "highlights last time browser sources library"},
                                {"Reel server settings", "browser source port"},
                                {"Preview and trim", "crop timeline selection"},
                                {"Layout", "vertical aspect ratio"},
                                {"Crop and position", "panel geometry coordinates shape"},
                                {"Save layout preset", "named layouts"},
                                {"Encoding and file options", "quality encoder audio file name"},
                                {"Export", "folder format output"},
                                {"FFmpeg", "setup dependency"}};
constexpr S captions_sections[] = {{"Files", "open audio video"},
                                   {"Review", "edit captions approve spelling grammar"},
                                   {"Model", "whisper setup download"},
                                   {"Language", "subtitle language"},
                                   {"Translation", "spanish french"},
                                   {"Translation models", "download opus mt model library"},
                                   {"Glossary", "translation vocabulary terms"},
                                   {"Screen appearance", "live caption font display position"},
                                   {"Caption timing and line breaks", "duration lines characters"},
                                   {"Live microphone captions", "record microphone"},
                                   {"Live application captions", "application window audio"},
                                   {"Output", "export folder subtitles"},
                                   {"Burned-in captions", "style text"},
                                   {"FFmpeg", "setup dependency"}};
constexpr S leveler_sections[] = {{"Files", "open media"},
                                  {"Loudness", "volume target peak normalize"},
                                  {"Custom loudness", "target LUFS ceiling dBTP"},
                                  {"Processing", "highpass gate limiter filters"},
                                  {"Output options", "bitrate file name pattern"},
                                  {"Output", "export folder format"},
                                  {"Listen", "preview play original leveled"},
                                  {"FFmpeg", "setup dependency"}};
constexpr S record_sections[] = {{"Source recordings", "OBS camera audio files"},
                                 {"Recording options", "encoder audio track size split filename"}};
constexpr S studio_sections[] = {{"OBS stream", "follow OBS coordinate actions"}};
constexpr S mcp_sections[] = {{"Agent connections", "permissions AI access"},
                              {"Clients", "connection setup snippets"},
                              {"Available tools", "reference tools"},
                              {"Activity", "logs history"}};
constexpr S events_sections[] = {{"Rules", "triggers steps automation"},
                                 {"Rule options", "cooldown failure remaining steps"},
                                 {"Log", "diagnostics recent events"}};
constexpr S finish_sections[] = {{"Video", "open recording"},
                                 {"Clips", "moments trim"},
                                 {"Regions", "layout crop"},
                                 {"Captions", "subtitle language model"},
                                 {"Postprocessing", "audio watermark"},
                                 {"Export", "folder output"},
                                 {"Social media", "youtube x tiktok instagram upload publish"},
                                 {"Review", "edit subtitles"}};
constexpr S connections_sections[] = {{"Provider accounts", "connect sign in check"},
                                      {"Advanced application identifiers", "client ID Twitch YouTube Kick"}};
constexpr S settings_sections[] = {{"Display", "scale size text spacing accessibility"},
                                   {"Keyboard shortcuts", "keys remap bindings"},
                                   {"System-wide hotkeys", "global hotkey keyboard game mark replay"},
                                   {"Storage", "disk space cache models clear delete"},
                                   {"Updates", "version download automatic install restart"},
                                   {"Back up settings", "backup export move computer transfer"},
                                   {"Restore settings", "restore import backup earlier version"},
                                   {"Support report", "bug diagnostics logs crash version"},
                                   {"OBS", "connection password websocket"},
                                   {"Data folder", "settings location portable"},
                                   {"Installed modules", "tools features build"}};

// ---- settings files: app/settings_files.hpp ------------------------------
using namespace settings_files;

// ---- storage areas ---------------------------------------------------------
constexpr P clips_kept[] = {"review-history.json"};
constexpr StorageAreaEntry gif_storage[] = {
    {"gif-creator-cache", "GIF previews", "Made again when you choose Preview GIF.", "gif-creator-cache", {}, true,
     false, false}};
constexpr StorageAreaEntry reencode_storage[] = {{"reencode-batches", "Re-encoder batch records",
                                                 "Review, archive or remove batches in Re-encoder.",
                                                 "reencode/batches", {}, false, false, false}};
constexpr StorageAreaEntry voiceover_storage[] = {
    {"voiceover-cache", "Voiceover waveforms and previews", "Made again when a project opens or plays.",
     "voiceover/cache-v2", {}, true, false, false},
    {"voiceover-takes", "Voiceover recorded takes", "Recordings you made. Remove takes in Voiceover Studio.",
     "voiceover/takes", {}, false, false, false}};
constexpr StorageAreaEntry clips_storage[] = {
    {"clips-cache", "Moments scans and transcripts",
     "Holds speech text from scanned recordings. Recordings are scanned again when needed. Keep and Discard "
     "history stays.",
     "cache/clips", clips_kept, true, false, true},
    {"clips-media", "Downloaded Twitch clips", "Highlight reels need removed clips downloaded again.", "clips-media",
     {}, true, false, false}};
constexpr StorageAreaEntry captions_storage[] = {{"captions-models", "Speech, translation and word analysis models",
                                                 "Each model downloads again from Captions when needed.", "models",
                                                 {}, true, true, false}};
constexpr StorageAreaEntry mcp_storage[] = {{"mcp-log", "Kivo MCP call log",
                                            "Tool names, results and durations of agent calls.", "mcp.log", {}, true,
                                            false, false}};

const std::array<ModuleEntry, 23> catalogue = {{
    {"social-uploader", "Social Media Uploader", "Prepare uploads for YouTube, X, TikTok and Instagram.",
     "Drafts save automatically. Use Save drafts after a save error. Uploaded files and browser posts remain "
     "separate.",
     social_sections, {}, {}},
    {"youtube-downloader", "YouTube Downloader", "Resumable video and audio downloads from YouTube recordings.", default_save_hint, youtube_sections, youtube_files, {}},
    {"thumbnailer", "Thumbnailer", "Layered thumbnails for YouTube, TikTok, X and Twitch.",
     "Save retains editable layers in a .kivothumb project. Export writes a PNG.", thumbnailer_sections, {}, {}},
    {"brand-kit", "Brand Kit", "Kits, folders and local copies of brand assets.", default_save_hint, {}, {},
     {}, false, false},
    {"gif-creator", "GIF Creator", "Video ranges, held frames and editable layers to GIF.",
     "Save project keeps editable selections and layers. Recovery snapshots are saved after edits.", gif_sections,
     gif_files, gif_storage},
    {"reencode", "Re-encoder", "Convert local media files and folders with verified outputs and batch recovery.",
     "Batch items are saved at each transition. Reopen a saved batch and inspect interrupted files before "
     "restarting.",
     reencode_sections, reencode_files, reencode_storage},
    {"voiceover", "Voiceover Studio", "Record, generate and edit voiceover clips with timing, pitch and voice effects.",
     "Apply commits clip, script and export edits to the session. Save project writes the session to your chosen "
     "file. Autosave is a recovery copy.",
     voiceover_sections, voiceover_files, voiceover_storage},
    {"deck", "Deck", "Phone and tablet control surface over the local network.", default_save_hint,
     deck_sections, deck_files, {}},
    {"titler", "Titler", "Lower thirds, scoreboards, countdowns and tickers as browser sources.",
     default_save_hint, titler_sections, titler_files, {}, false, false},
    {"clips", "Clips", "Vertical clips, Twitch VOD moments and clips, and highlight reels.",
     "Layout settings save automatically. Exported files and source media stay unchanged.", clips_sections,
     clips_files, clips_storage},
    {"captions", "Captions", "Speech-to-text on this computer: subtitle files and burned-in captions.",
     "Settings save automatically. Adding files does not start transcription.", captions_sections, captions_files,
     captions_storage},
    {"leveler", "Leveler", "Evens out and sets the loudness of recordings and videos.",
     "Settings save automatically after editing. Files remain queued until Process is pressed.", leveler_sections,
     leveler_files, {}},
    {"record", "Record", "Records OBS sources or scenes to separate files while OBS streams.",
     default_save_hint, record_sections, record_files, {}, true},
    {"effects", "Effects", "Rendering modes and vignettes for OBS scenes and sources.", default_save_hint,
     {}, effects_files, {}, true, false},
    {"studio", "Studio", "Starts and stops other tools when OBS starts and stops streaming.",
     default_save_hint, studio_sections, studio_files, {}, true},
    {"mcp", "Kivo MCP", "MCP server that lets AI agents operate kivo-tools and make clips.",
     default_save_hint, mcp_sections, mcp_files, mcp_storage, false, false},
    {"events", "Events", "Twitch event rules, moderator commands and timers.", default_save_hint,
     events_sections, events_files, {}},
    {"finish", "Finish", "Open a video, choose clips, regions and captions, then export finished clips.",
     "Output settings save automatically. Save caption corrections in Review; saved jobs can be reopened without "
     "starting work.",
     finish_sections, finish_files, {}},
    {"", "Check setup", "Check prerequisites and run a local sample for a task.", default_save_hint, {}, {},
     {}},
    {"", "Connections", "Connect and check desktop provider accounts.", default_save_hint,
     connections_sections, {}, {}},
    {"", "Settings", "Shared settings and installed modules.", default_save_hint, settings_sections, {}, {},
     false, false},
}};

}  // namespace

std::string_view group_name(ModuleGroup group) {
  switch (group) {
    case ModuleGroup::Stream: return "Stream";
    case ModuleGroup::Edit: return "Edit";
    case ModuleGroup::Agents: return "Agents";
    case ModuleGroup::Setup: return "Setup";
  }
  return "";
}

std::span<const ModuleEntry> module_catalogue() { return catalogue; }

const ModuleEntry* find_entry(std::string_view title) {
  for (const ModuleEntry& entry : catalogue)
    if (entry.title == title) return &entry;
  return nullptr;
}

const ModuleEntry* catalogue_entry(std::string_view id) {
  for (const ModuleEntry& entry : catalogue)
    if (!id.empty() && entry.id == id) return &entry;
  return nullptr;
}

std::vector<StorageArea> storage_areas_of(const ModuleEntry& entry, const std::filesystem::path& data_dir) {
  std::vector<StorageArea> out;
  for (const StorageAreaEntry& area : entry.storage) {
    out.push_back({data_dir / std::filesystem::path(area.folder), std::string(area.id), std::string(area.title),
                   std::string(area.description), {area.kept_entries.begin(), area.kept_entries.end()},
                   area.clearable, area.list_items, area.clear_old});
  }
  return out;
}

PendingTool::PendingTool(const ModuleEntry& entry, std::filesystem::path data_dir)
    : entry_(entry), data_dir_(std::move(data_dir)) {}

std::vector<StorageArea> PendingTool::storage_areas() const { return storage_areas_of(entry_, data_dir_); }

void PendingTool::toolbar_ui(ui::Context& ctx) { weak_text(ctx, "No actions yet"); }

void PendingTool::ui(ui::Context& ctx) {
  ui::panel_title(ctx, entry_.title);
  ImGui::TextWrapped("%.*s", static_cast<int>(entry_.description.size()), entry_.description.data());
  ImGui::Spacing();
  weak_text(ctx, "This tool is not part of this build yet. Its settings and files are left untouched.");
}

}  // namespace app
