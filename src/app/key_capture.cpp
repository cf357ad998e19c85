#include "app/key_capture.hpp"

#include <imgui.h>

#include <map>
#include <string>
#include <vector>

#include "ui/context.hpp"

namespace app {

namespace {

// The toolkit's codes of left and right Shift, Ctrl, Alt and Super.
constexpr int first_modifier_key = 340;
constexpr int last_modifier_key = 347;

// Toolkit key code -> the key's canonical name.
const std::map<int, std::string>& key_names() {
  static const std::map<int, std::string> names = [] {
    std::vector<std::string> candidates = {"Escape", "Space", "Tab", "Enter", "Backspace", "Delete", "Insert",
                                           "Home", "End", "PageUp", "PageDown", "ArrowLeft", "ArrowRight",
                                           "ArrowUp", "ArrowDown", "Comma", "Period", "Minus"};
    for (char c = 'A'; c <= 'Z'; ++c) candidates.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) candidates.emplace_back(1, c);
    for (int f = 1; f <= 35; ++f) candidates.push_back("F" + std::to_string(f));
    std::map<int, std::string> out;
    for (const std::string& name : candidates) {
      const std::string canonical = ui::normalize_key_name(name);
      if (auto code = ui::key_code(canonical)) out.emplace(*code, canonical);
    }
    return out;
  }();
  return names;
}

}  // namespace

std::optional<ui::Chord> take_pressed_chord(ui::Context& ctx) {
  ImGuiIO& io = ImGui::GetIO();
  constexpr int key_count = static_cast<int>(IM_ARRAYSIZE(io.KeysDown));
  for (int code = 0; code < key_count; ++code) {
    if (code >= first_modifier_key && code <= last_modifier_key) continue;
    if (ctx.is_key_consumed(code) || !ImGui::IsKeyPressed(code, false)) continue;
    ui::Chord chord;
    const auto it = key_names().find(code);
    chord.key = it != key_names().end() ? it->second : "Key " + std::to_string(code);
    chord.ctrl = io.KeyCtrl || io.KeySuper;
    chord.alt = io.KeyAlt;
    chord.shift = io.KeyShift;
    for (int other = 0; other < key_count; ++other)
      if (ImGui::IsKeyPressed(other, false)) ctx.consume_key(other);
    io.InputQueueCharacters.resize(0);
    return chord;
  }
  return std::nullopt;
}

}  // namespace app
