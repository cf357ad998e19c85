#include "ui/shortcuts.hpp"

#include <array>
#include <charconv>
#include <unordered_map>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include "core/text.hpp"
#include "ui/context.hpp"

namespace ui {
namespace {

constexpr std::string_view kUnassigned = "Unassigned";
constexpr std::string_view kUnknownAction = "Unknown shortcut action";
constexpr std::string_view kBadKey = "Choose a letter, arrow, Space or function key";
constexpr int kNoKey = -1;  // a name the toolkit knows but GLFW has no key for

Chord chord(std::string key, bool ctrl = false, bool shift = false, bool alt = false) {
  return Chord{std::move(key), ctrl, shift, alt};
}

const std::vector<ShortcutCommand>& command_table() {
  static const std::vector<ShortcutCommand> table = {
      {"open", "Open files", chord("O", true)},
      {"find", "Find tool or setting", chord("K", true)},
      {"recent", "Continue working", chord("R", true, true)},
      {"help", "Keyboard shortcuts", chord("F1")},
      {"save", "Save in current editor", chord("S", true)},
      {"undo", "Undo in current editor", chord("Z", true)},
      {"redo", "Redo in current editor", chord("Z", true, true)},
      {"redo_alt", "Redo alternate key", chord("Y", true)},
      {"split", "Split Voiceover clip", chord("S")},
      {"remove", "Remove Voiceover clip", chord("Delete")},
      {"play", "Play / pause", chord("Space")},
      {"in", "Set In", chord("I")},
      {"out", "Set Out", chord("O")},
      {"back", "Previous frame", chord("ArrowLeft")},
      {"forward", "Next frame", chord("ArrowRight")},
      {"back_second", "Back one second", chord("ArrowLeft", false, true)},
      {"forward_second", "Forward one second", chord("ArrowRight", false, true)},
      {"previous_marker", "Previous marker", chord("ArrowUp")},
      {"next_marker", "Next marker", chord("ArrowDown")},
      {"previous_tool", "Previous tool", chord("ArrowLeft", true, false, true)},
      {"next_tool", "Next tool", chord("ArrowRight", true, false, true)},
      {"stop_recording", "Stop Voiceover recording", std::nullopt},
  };
  return table;
}

struct KeyEntry {
  std::string name;
  int code = kNoKey;
  bool allowed = true;  // false: known to the toolkit but never a shortcut key
};

const std::vector<KeyEntry>& key_table() {
  static const std::vector<KeyEntry> table = [] {
    std::vector<KeyEntry> keys;
    for (int i = 0; i < 26; ++i) keys.push_back({std::string(1, static_cast<char>('A' + i)), GLFW_KEY_A + i});
    for (int i = 0; i < 10; ++i) keys.push_back({std::string(1, static_cast<char>('0' + i)), GLFW_KEY_0 + i});
    // GLFW stops at F25; the higher names stay valid so stored bindings keep them.
    for (int i = 1; i <= 35; ++i) keys.push_back({"F" + std::to_string(i), i <= 25 ? GLFW_KEY_F1 + (i - 1) : kNoKey});
    const KeyEntry named[] = {
        {"ArrowLeft", GLFW_KEY_LEFT},
        {"ArrowRight", GLFW_KEY_RIGHT},
        {"ArrowUp", GLFW_KEY_UP},
        {"ArrowDown", GLFW_KEY_DOWN},
        {"Space", GLFW_KEY_SPACE},
        {"Delete", GLFW_KEY_DELETE},
        {"Home", GLFW_KEY_HOME},
        {"End", GLFW_KEY_END},
        {"PageUp", GLFW_KEY_PAGE_UP},
        {"PageDown", GLFW_KEY_PAGE_DOWN},
        {"Insert", GLFW_KEY_INSERT},
        {"Backspace", GLFW_KEY_BACKSPACE},
        {"Comma", GLFW_KEY_COMMA},
        {"Minus", GLFW_KEY_MINUS},
        {"Period", GLFW_KEY_PERIOD},
        {"Slash", GLFW_KEY_SLASH},
        {"Semicolon", GLFW_KEY_SEMICOLON},
        {"Equals", GLFW_KEY_EQUAL},
        {"OpenBracket", GLFW_KEY_LEFT_BRACKET},
        {"CloseBracket", GLFW_KEY_RIGHT_BRACKET},
        {"Backslash", GLFW_KEY_BACKSLASH},
        {"Backtick", GLFW_KEY_GRAVE_ACCENT},
        {"Quote", GLFW_KEY_APOSTROPHE},
        // Known keys that a shortcut may not use: they move focus, confirm,
        // cancel or are modifiers themselves.
        {"Tab", GLFW_KEY_TAB, false},
        {"Enter", GLFW_KEY_ENTER, false},
        {"Escape", GLFW_KEY_ESCAPE, false},
        {"ShiftLeft", GLFW_KEY_LEFT_SHIFT, false},
        {"ShiftRight", GLFW_KEY_RIGHT_SHIFT, false},
        {"ControlLeft", GLFW_KEY_LEFT_CONTROL, false},
        {"ControlRight", GLFW_KEY_RIGHT_CONTROL, false},
        {"AltLeft", GLFW_KEY_LEFT_ALT, false},
        {"AltRight", GLFW_KEY_RIGHT_ALT, false},
        {"SuperLeft", GLFW_KEY_LEFT_SUPER, false},
        {"SuperRight", GLFW_KEY_RIGHT_SUPER, false},
    };
    for (const auto& entry : named) keys.push_back(entry);
    return keys;
  }();
  return table;
}

// Other spellings of the same keys, matched without regard to case.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"left", "ArrowLeft"},     {"right", "ArrowRight"},   {"up", "ArrowUp"},         {"down", "ArrowDown"},
    {"leftarrow", "ArrowLeft"}, {"rightarrow", "ArrowRight"}, {"uparrow", "ArrowUp"}, {"downarrow", "ArrowDown"},
    {"del", "Delete"},         {"esc", "Escape"},         {"return", "Enter"},       {"ins", "Insert"},
    {"pgup", "PageUp"},        {"pgdn", "PageDown"},      {"spacebar", "Space"},     {" ", "Space"},
    {"shift", "ShiftLeft"},    {"ctrl", "ControlLeft"},   {"control", "ControlLeft"}, {"alt", "AltLeft"},
    {"super", "SuperLeft"},    {"meta", "SuperLeft"},     {",", "Comma"},            {"-", "Minus"},
    {".", "Period"},           {"/", "Slash"},            {";", "Semicolon"},        {"=", "Equals"},
    {"equal", "Equals"},       {"[", "OpenBracket"},      {"]", "CloseBracket"},     {"\\", "Backslash"},
    {"`", "Backtick"},         {"'", "Quote"},            {"apostrophe", "Quote"},   {"grave", "Backtick"},
};

const KeyEntry* find_key(std::string_view canonical) {
  for (const auto& entry : key_table()) {
    if (entry.name == canonical) return &entry;
  }
  return nullptr;
}

// Lower-case spelling -> canonical name, for every table name and alias.
const std::unordered_map<std::string, std::string>& spellings() {
  static const std::unordered_map<std::string, std::string> map = [] {
    std::unordered_map<std::string, std::string> out;
    for (const auto& entry : key_table()) out.emplace(core::text::ascii_lower(entry.name), entry.name);
    for (const auto& [alias, canonical] : kAliases) out.emplace(std::string(alias), std::string(canonical));
    return out;
  }();
  return map;
}

bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  int number = 0;
  const auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), number);
  return ec == std::errc() && end == key.data() + key.size() && key[1] != '0' && number >= 1 && number <= 35;
}

bool same_chord(const Chord& a, const Chord& b) {
  return a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt &&
         normalize_key_name(a.key) == normalize_key_name(b.key);
}

Id bindings_id() { return fixed_id("kivo-shortcut-bindings"); }

bool any_key_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  for (float duration : io.KeysDownDuration) {
    if (duration == 0.0f) return true;
  }
  return false;
}

// A text field holds keyboard focus: the field active right now, or one that
// asked for text input at the end of the previous frame (the toolkit's flag
// lags a frame behind a field that has just been clicked or left).
bool typing_focus() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (ImGui::GetIO().WantTextInput) return true;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// One stored chord: an object with the four fields, or an array of the four
// values in field order.
core::Result<Chord> read_chord(const core::json::Document& doc, const core::json::Pointer& at) {
  Chord c;
  const core::json::Json& value = doc.root().at(at);
  if (!value.is_array()) {
    auto fields = core::json::ObjectReader::of(doc, at);
    if (!fields) return core::fail(fields.error());
    if (auto s = core::json::first_failure({fields->required("key", c.key), fields->required("command", c.ctrl),
                                            fields->required("shift", c.shift), fields->required("alt", c.alt)});
        !s)
      return core::fail(s.error());
    return c;
  }
  static constexpr std::array<std::string_view, 4> names = {"key", "command", "shift", "alt"};
  if (value.size() < names.size())
    return core::fail("missing field `" + std::string(names[value.size()]) + "`" + doc.where(at));
  if (value.size() > names.size())
    return core::fail("invalid length " + std::to_string(value.size()) + ", expected 4 values" + doc.where(at));
  auto type_error = [&](std::size_t i, std::string_view expected) {
    return core::fail("invalid type: " + core::json::describe(value[i]) + ", expected " + std::string(expected) +
                      doc.where(at / i));
  };
  if (!value[0].is_string()) return type_error(0, "a string");
  c.key = value[0].get<std::string>();
  bool* flags[] = {&c.ctrl, &c.shift, &c.alt};
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (!value[i].is_boolean()) return type_error(i, "a boolean");
    *flags[i - 1] = value[i].get<bool>();
  }
  return c;
}

}  // namespace

std::span<const ShortcutCommand> shortcut_commands() { return command_table(); }

std::optional<std::string_view> shortcut_label(std::string_view id) {
  for (const auto& command : command_table()) {
    if (command.id == id) return command.label;
  }
  return std::nullopt;
}

Bindings default_shortcuts() {
  Bindings out;
  for (const auto& command : command_table()) out.emplace(std::string(command.id), command.default_chord);
  return out;
}

std::string normalize_key_name(std::string_view name) {
  // A lone blank is the space bar; anything else is trimmed first.
  const std::string_view trimmed = name == " " ? name : core::text::trim(name);
  const auto it = spellings().find(core::text::ascii_lower(trimmed));
  return it != spellings().end() ? it->second : std::string(trimmed);
}

Chord normalize_chord(Chord c) {
  c.key = normalize_key_name(c.key);
  return c;
}

std::optional<int> key_code(std::string_view canonical_name) {
  const KeyEntry* entry = find_key(canonical_name);
  if (entry == nullptr || entry->code == kNoKey) return std::nullopt;
  return entry->code;
}

std::string chord_text(const Chord& c) {
  std::string out;
  if (c.ctrl) out += "Ctrl+";
  if (c.alt) out += "Alt+";
  if (c.shift) out += "Shift+";
  out += normalize_key_name(c.key);
  return out;
}

std::string shortcut_text(const Bindings& bindings, std::string_view id) {
  const auto it = bindings.find(std::string(id));
  if (it == bindings.end() || !it->second) return std::string(kUnassigned);
  return chord_text(*it->second);
}

core::Status check_shortcuts(const Bindings& bindings) {
  std::vector<Chord> seen;
  for (const auto& [id, bound] : bindings) {
    if (!shortcut_label(id)) return core::fail(std::string(kUnknownAction));
    if (!bound) continue;
    const Chord c = normalize_chord(*bound);
    const KeyEntry* entry = find_key(c.key);
    if (entry == nullptr || !entry->allowed) return core::fail(std::string(kBadKey));
    for (const auto& earlier : seen) {
      if (earlier == c) return core::fail(chord_text(c) + " is already assigned");
    }
    seen.push_back(c);
  }
  return {};
}

core::Result<Bindings> rebind_shortcut(const Bindings& bindings, std::string_view id, std::optional<Chord> c) {
  Bindings copy = bindings;
  if (c) c = normalize_chord(std::move(*c));
  copy[std::string(id)] = std::move(c);
  if (auto status = check_shortcuts(copy); !status) return core::fail(status.error());
  return copy;
}

void publish_shortcuts(Context& ctx, const Bindings& bindings) { ctx.set(bindings_id(), bindings); }

Bindings current_shortcuts(Context& ctx) {
  if (auto bindings = ctx.get<Bindings>(bindings_id())) return std::move(*bindings);
  return default_shortcuts();
}

bool shortcut_pressed(Context& ctx, std::string_view id, bool typing_allowed) {
  if (!any_key_pressed()) return false;
  const bool typing = typing_focus();
  if (!typing_allowed && typing) return false;
  const Bindings bindings = current_shortcuts(ctx);
  const auto it = bindings.find(std::string(id));
  if (it == bindings.end() || !it->second) return false;
  const Chord c = normalize_chord(*it->second);
  if (typing && !c.ctrl && !c.alt && !is_function_key(c.key)) return false;
  const auto code = key_code(c.key);
  if (!code) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (ctx.is_key_consumed(*code) || !ImGui::IsKeyPressed(*code, false)) return false;
  if (io.KeyCtrl != c.ctrl || io.KeyShift != c.shift || io.KeyAlt != c.alt) return false;
  ctx.consume_key(*code);
  return true;
}

TransportKeys transport_keys(Context& ctx) {
  TransportKeys keys;
  if (typing_focus()) return keys;
  keys.play = shortcut_pressed(ctx, "play", false);
  keys.set_in = shortcut_pressed(ctx, "in", false);
  keys.set_out = shortcut_pressed(ctx, "out", false);
  const bool forward = shortcut_pressed(ctx, "forward", false);
  const bool back = shortcut_pressed(ctx, "back", false);
  const bool forward_second = shortcut_pressed(ctx, "forward_second", false);
  const bool back_second = shortcut_pressed(ctx, "back_second", false);
  const bool next_marker = shortcut_pressed(ctx, "next_marker", false);
  const bool previous_marker = shortcut_pressed(ctx, "previous_marker", false);
  keys.frame_step = static_cast<int>(forward) - static_cast<int>(back);
  keys.seconds_step = static_cast<double>(static_cast<int>(forward_second) - static_cast<int>(back_second));
  keys.marker_step = static_cast<int>(next_marker) - static_cast<int>(previous_marker);
  return keys;
}

std::optional<double> next_marker_time(std::span<const timeline::Marker> markers, double seconds, int direction) {
  constexpr double kTolerance = 0.001;
  std::optional<double> best;
  for (const auto& marker : markers) {
    const double t = marker.start;
    if (!std::isfinite(t)) continue;
    if (direction > 0 && t > seconds + kTolerance && (!best || t < *best)) best = t;
    if (direction < 0 && t < seconds - kTolerance && (!best || t > *best)) best = t;
  }
  return best;
}

core::json::OrderedJson write_stored_shortcuts(const Bindings& bindings) {
  core::json::OrderedJson members = core::json::OrderedJson::object();
  for (const auto& [id, bound] : bindings) {
    if (!bound) {
      members[id] = nullptr;
      continue;
    }
    core::json::OrderedJson c = core::json::OrderedJson::object();
    c["key"] = bound->key;
    c["command"] = bound->ctrl;
    c["shift"] = bound->shift;
    c["alt"] = bound->alt;
    members[id] = std::move(c);
  }
  core::json::OrderedJson keys = core::json::OrderedJson::object();
  keys["bindings"] = std::move(members);
  return keys;
}

core::Result<Bindings> read_stored_shortcuts(const core::json::Document& doc, const core::json::Pointer& keys_at) {
  if (!doc.root().contains(keys_at)) return default_shortcuts();
  auto keys = core::json::ObjectReader::of(doc, keys_at);
  if (!keys) return core::fail(keys.error());
  if (!keys->has("bindings")) return default_shortcuts();
  const core::json::Pointer bindings_at = keys->pointer_to("bindings");
  auto members = core::json::ObjectReader::of(doc, bindings_at);
  if (!members) return core::fail(members.error());
  Bindings out;
  for (const auto& member : doc.root().at(bindings_at).items()) {
    const std::string& id = member.key();
    if (member.value().is_null()) {
      out.emplace(id, std::nullopt);
      continue;
    }
    auto c = read_chord(doc, bindings_at / id);
    if (!c) return core::fail(c.error());
    out.emplace(id, normalize_chord(std::move(*c)));
  }
  return out;
}

Bindings complete_shortcuts(Bindings loaded) {
  for (const auto& command : command_table()) {
    const std::string id(command.id);
    if (loaded.contains(id)) continue;
    bool taken = false;
    if (command.default_chord) {
      for (const auto& [other, bound] : loaded) {
        if (bound && same_chord(*bound, *command.default_chord)) {
          taken = true;
          break;
        }
      }
    }
    loaded.emplace(id, taken ? std::nullopt : command.default_chord);
  }
  if (!check_shortcuts(loaded)) return default_shortcuts();
  return loaded;
}

}  // namespace ui
