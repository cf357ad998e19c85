// The two font family pickers: a combo box with a filter field, and a warning
// beside it when the chosen name is not available on this computer.
//
// `font_picker` offers the built-in families under "Included" and
// `ui::fonts::installed_families` under "Installed" (chat overlays, title
// graphics); `win32_font_picker` offers `ui::fonts::win32_families` only
// (captions). The filter text lives in the UI context's memory while the
// popup is open; the family under the pointer is kept for the frame under an
// id made from the salt alone (`hovered_font`), so the caller can preview it.
// UI thread only, inside a frame.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class Context;
}

namespace ui::widgets {

// True when the user picked a different family this frame (`family` then holds it).
bool font_picker(Context& ctx, std::string_view id_salt, std::string& family);
bool win32_font_picker(Context& ctx, std::string_view id_salt, std::string& family);

// The same with the installed list given by the caller (tests, previews).
bool font_picker_from(Context& ctx, std::string_view id_salt, std::string& family,
                      std::span<const std::string> installed);
bool win32_font_picker_from(Context& ctx, std::string_view id_salt, std::string& family,
                            std::span<const std::string> installed);

// The family under the pointer in the picker with this salt, this frame.
std::optional<std::string> hovered_font(Context& ctx, std::string_view id_salt);

// The built-in families, in the order "Included" shows them.
std::vector<std::string> included_families();

}  // namespace ui::widgets
