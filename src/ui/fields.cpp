#include "ui/fields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "ui/drag_value.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace ui::fields {
namespace {

constexpr std::uint64_t kMaxNumberSeconds = 4'294'967'295u;

// ---- colours ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t to_byte(float f) { return static_cast<std::uint8_t>(std::clamp(std::lround(f * 255.0f), 0L, 255L)); }

ImU32 to_u32(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// Copies at most `size - 1` bytes of `text`, never splitting a UTF-8 sequence.
void copy_to_buffer(char* buf, std::size_t size, std::string_view text) {
  std::size_t n = std::min(text.size(), size - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// Puts the program's value into the box while it is being typed in; the
// toolkit keeps its own copy of an active box's text.
struct BoxReload {
  bool pending = false;
  const char* text = nullptr;
};

int reload_box(ImGuiInputTextCallbackData* data) {
  auto* reload = static_cast<BoxReload*>(data->UserData);
  if (reload->pending) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, reload->text);
    data->SelectionStart = data->SelectionEnd = data->CursorPos = data->BufTextLen;
    reload->pending = false;
  }
  return 0;
}

// ---- search ----

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the rule the same on every computer (no Turkish dotless i).
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---- durations ----

std::string preset_label(std::uint32_t seconds) {
  const std::uint32_t h = seconds / 3600;
  const std::uint32_t m = seconds / 60 % 60;
  const std::uint32_t s = seconds % 60;
  if (seconds < 3600) {
    if (m == 0) return fmt::format("{} s", s);
    if (s != 0) return fmt::format("{} s", seconds);
    return fmt::format("{} min", m);
  }
  if (s != 0) return fmt::format("{} s", seconds);
  if (m == 0) return fmt::format("{} h", h);
  return fmt::format("{} h {} min", h, m);
}

std::optional<double> parse_duration_value(std::string_view text) {
  const auto seconds = parse_duration(text);
  if (!seconds) return std::nullopt;
  return static_cast<double>(*seconds);
}

std::string format_duration_value(double seconds) { return format_duration(seconds); }

std::uint32_t whole_seconds(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(kMaxNumberSeconds)) return static_cast<std::uint32_t>(kMaxNumberSeconds);
  return static_cast<std::uint32_t>(value);
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_clock_duration(std::string_view text) {
  const auto parts = core::text::split(text, ':');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::uint64_t values[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = core::text::trim(parts[i]);
    if (part.empty() || part.size() > 9 || !all_ascii_digits(part)) return std::nullopt;
    std::from_chars(part.data(), part.data() + part.size(), values[i]);
  }
  std::uint64_t hours = 0, minutes = 0, seconds = 0;
  if (parts.size() == 2) {
    minutes = values[0];
    seconds = values[1];
  } else {
    hours = values[0];
    minutes = values[1];
    seconds = values[2];
    if (minutes > 59) return std::nullopt;
  }
  if (seconds > 59) return std::nullopt;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(hours, std::uint64_t{3600}, &total) ||
      __builtin_add_overflow(total, minutes * 60, &total) || __builtin_add_overflow(total, seconds, &total))
    return std::nullopt;
  return total;
}

std::optional<double> unit_factor(std::string_view unit) {
  static constexpr std::string_view kSeconds[] = {"", "s", "sec", "secs", "second", "seconds"};
  static constexpr std::string_view kMinutes[] = {"m", "min", "mins", "minute", "minutes"};
  static constexpr std::string_view kHours[] = {"h", "hr", "hrs", "hour", "hours"};
  const auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), unit) != std::end(list); };
  if (in(kSeconds)) return 1.0;
  if (in(kMinutes)) return 60.0;
  if (in(kHours)) return 3600.0;
  return std::nullopt;
}

}  // namespace

// ---- colours ----------------------------------------------------------------

std::optional<Color> parse_color(std::string_view text, bool alpha) {
  std::string_view s = core::text::trim(text);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  int digits[8];
  if (s.size() > 8) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    digits[i] = hex_value(s[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  const auto single = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 17); };
  const auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
  switch (s.size()) {
    case 3:
      return Color{single(0), single(1), single(2), 255};
    case 4:
      if (!alpha) return std::nullopt;
      return Color{single(0), single(1), single(2), single(3)};
    case 6:
      return Color{pair(0), pair(2), pair(4), 255};
    case 8:
      if (!alpha) return std::nullopt;
      return Color{pair(0), pair(2), pair(4), pair(6)};
    default:
      return std::nullopt;
  }
}

std::string format_color(Color color, bool alpha, bool upper_case) {
  std::string out = alpha && color.a < 255 ? fmt::format("#{:02x}{:02x}{:02x}{:02x}", color.r, color.g, color.b, color.a)
                                           : fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b);
  return upper_case ? core::text::ascii_upper(out) : out;
}

Id color_field_id(const std::string& value) {
  ImGui::PushID(&value);
  const Id id = make_id("kivo-color-field");
  ImGui::PopID();
  return id;
}

void color_field(Context& ctx, const ColorFieldArgs& args) {
  std::string& value = args.value;
  const bool alpha = args.alpha;
  const Id state_id = color_field_id(value);
  ImGui::PushID(&value);
  ImGui::BeginGroup();
  ColorFieldState state = ctx.get<ColorFieldState>(state_id).value_or(ColorFieldState{});

  BoxReload reload;
  if (value != state.last_value) {
    state.edit_text = value;
    state.last_value = value;
    reload.pending = true;
  }

  Color shown = parse_color(value, alpha).or_else([&] { return parse_color(args.default_text, alpha); }).value_or(Color{});
  float rgba[4] = {shown.r / 255.0f, shown.g / 255.0f, shown.b / 255.0f, shown.a / 255.0f};
  const bool picked =
      alpha ? ImGui::ColorEdit4("##picker", rgba,
                                ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                    ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf)
            : ImGui::ColorEdit3("##picker", rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
  if (picked) {
    const Color c{to_byte(rgba[0]), to_byte(rgba[1]), to_byte(rgba[2]), alpha ? to_byte(rgba[3]) : std::uint8_t{255}};
    value = format_color(c, alpha, args.upper_case);
    state.edit_text = value;
    reload.pending = true;
  }

  ImGui::SameLine();
  // Nine bytes hold every colour text; a longer value shows cut until replaced.
  char buf[10];
  copy_to_buffer(buf, sizeof buf, state.edit_text);
  reload.text = buf;
  const bool parses = parse_color(state.edit_text, alpha).has_value();
  ImGui::SetNextItemWidth(alpha ? 84.0f : 68.0f);
  if (!parses) ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().error);
  const bool typed = ImGui::InputText("##hex", buf, sizeof buf, ImGuiInputTextFlags_CallbackAlways, reload_box, &reload);
  if (!parses) ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    tooltip(alpha ? "Type #RRGGBB, or #RRGGBBAA for transparency." : "Type #RRGGBB.");
  }
  const bool box_active = ImGui::IsItemActive();
  if (typed) {
    state.edit_text = buf;
    if (const auto c = parse_color(state.edit_text, alpha)) value = format_color(*c, alpha, args.upper_case);
  }
  if (state.editing && !box_active) state.edit_text = value;  // focus left: show the value, drop a bad text
  state.editing = box_active;

  const auto value_colour = parse_color(value, alpha);
  const auto default_colour = parse_color(args.default_text, alpha);
  if (!(value_colour && default_colour && *value_colour == *default_colour)) {
    ImGui::SameLine();
    if (ImGui::Button("Reset")) {
      value = std::string(args.default_text);
      state.edit_text = value;
    }
    if (ImGui::IsItemHovered()) tooltip("Back to " + std::string(args.default_text));
  }

  if (!args.presets.empty()) {
    ImGui::SameLine();
    if (const auto c = color_swatches(ctx, args.presets, alpha)) {
      value = format_color(*c, alpha, args.upper_case);
      state.edit_text = value;
    }
  }

  state.last_value = value;
  ctx.set(state_id, std::move(state));
  ImGui::EndGroup();
  ImGui::PopID();
}

std::optional<Color> color_swatches(Context& ctx, std::span<const Color> presets, bool alpha) {
  if (presets.empty()) return std::nullopt;
  const float side = std::round(ImGui::GetFrameHeight() * 0.8f);
  const Theme& theme = ctx.theme();
  std::optional<Color> clicked;
  // Centred on the row of standard controls they usually follow.
  const float row_y = ImGui::GetCursorPosY() + std::floor((ImGui::GetFrameHeight() - side) / 2);
  ImGui::PushID("kivo-swatches");
  for (std::size_t i = 0; i < presets.size(); ++i) {
    Color c = presets[i];
    if (!alpha) c.a = 255;
    if (i > 0) ImGui::SameLine(0.0f, 3.0f);
    ImGui::SetCursorPosY(row_y);
    ImGui::PushID(static_cast<int>(i));
    const bool pressed = ImGui::InvisibleButton("swatch", ImVec2(side, side));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemVisible()) {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      if (c.a < 255) {
        const float half = side / 2;
        draw->AddRectFilled(min, max, rgb(0xC8C8C8), 2.0f);
        draw->AddRectFilled(min, ImVec2(min.x + half, min.y + half), rgb(0x787878));
        draw->AddRectFilled(ImVec2(min.x + half, min.y + half), max, rgb(0x787878));
      }
      draw->AddRectFilled(min, max, to_u32(c), 2.0f);
      draw->AddRect(min, max, hovered ? theme.text : theme.passive_outline, 2.0f, 0, 1.0f);
    }
    if (hovered) tooltip(format_color(c, alpha, false));
    if (pressed) clicked = c;
  }
  ImGui::PopID();
  return clicked;
}

// ---- search -------------------------------------------------------------------

bool search_matches(std::string_view query, std::string_view text) {
  if (core::text::trim(query).empty()) return true;
  const std::string haystack = unicode_lower(text);
  const std::string lowered = unicode_lower(query);  // valid UTF-8 after the round trip
  const std::u32string chars = core::text::decode_utf8(lowered).value_or(std::u32string{});
  std::u32string word;
  const auto word_found = [&] {
    if (word.empty()) return true;
    const bool found = haystack.find(core::text::encode_utf8(word)) != std::string::npos;
    word.clear();
    return found;
  };
  for (const char32_t c : chars) {
    if (core::text::is_unicode_space(c)) {
      if (!word_found()) return false;
    } else {
      word.push_back(c);
    }
  }
  return word_found();
}

// ---- buttons and labels -------------------------------------------------------

Response primary_button(Context&, std::string_view text) {
  const std::string label(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImVec2 size(std::max(112.0f, text_size.x + style.FramePadding.x * 2),
                    std::max({ImGui::GetFrameHeight(), 28.0f, text_size.y + style.FramePadding.y * 2}));
  Response r;
  if ((GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0) {
    r.clicked = ImGui::Button(label.c_str(), size);
    r.hovered = ImGui::IsItemHovered();
    return r;
  }
  const ImU32 idle = rgb(0x1E6D3D);
  const ImU32 hovered = rgb(0x175B31);
  const ImU32 pressed = rgb(0x114C29);
  ImGui::PushStyleColor(ImGuiCol_Button, idle);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(0xFFFFFF));
  // The toolkit draws keyboard focus as a 2-point frame in the navigation colour.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, rgb(0xD2FFDE));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  r.clicked = ImGui::Button(label.c_str(), size);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(5);
  r.hovered = ImGui::IsItemHovered();
  r.dragging = ImGui::IsItemActive();
  const ImU32 outline = r.dragging ? pressed : r.hovered ? hovered : idle;
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), outline, style.FrameRounding,
                                      0, 1.0f);
  return r;
}

void label_with_hint(Context& ctx, std::string_view label, std::string_view hint_text) {
  ImGui::BeginGroup();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::SameLine();
  widgets::hint(ctx, hint_text);
  ImGui::EndGroup();
}

Response file_name_label(Context&, const std::filesystem::path& path, float width) {
  const std::string whole = core::text::lossy_utf8(path.string());
  // The last component, ignoring trailing separators and "." as the path's own name.
  std::filesystem::path trimmed = path;
  while (trimmed.has_relative_path() && (trimmed.filename().empty() || trimmed.filename() == ".")) {
    trimmed = trimmed.parent_path();
  }
  const std::filesystem::path file = trimmed.has_relative_path() ? trimmed.filename() : std::filesystem::path{};
  const std::string name = file.empty() || file == ".." || file == "." ? whole : core::text::lossy_utf8(file.string());

  const ImVec2 size(std::max(width, 1.0f), ImGui::GetFrameHeight());
  ImGui::Dummy(size);
  Response r;
  r.hovered = ImGui::IsItemHovered();
  r.clicked = ImGui::IsItemClicked();
  if (ImGui::IsItemVisible()) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float text_y = min.y + (size.y - ImGui::GetTextLineHeight()) / 2;
    const ImVec2 text_pos(min.x, text_y);
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), text_pos, max, max.x, max.x, name.c_str(),
                              name.c_str() + name.size(), nullptr);
    // The elided drawing bypasses the toolkit's text log; log the name like other labels.
    if (GImGui->LogEnabled) ImGui::LogRenderedText(&text_pos, name.c_str(), name.c_str() + name.size());
  }
  if (r.hovered) tooltip(whole);
  return r;
}

// ---- durations and times -------------------------------------------------------

std::optional<std::uint64_t> parse_duration(std::string_view text) {
  const std::string s = core::text::ascii_lower(core::text::trim(text));
  if (s.find(':') != std::string::npos) return parse_clock_duration(s);

  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
  const std::string_view number_text(s.data(), n);
  if (std::count(number_text.begin(), number_text.end(), '.') > 1) return std::nullopt;
  if (number_text.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  double number = 0;
  const auto [end, ec] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  if (ec != std::errc() || end != number_text.data() + number_text.size()) return std::nullopt;

  const auto factor = unit_factor(core::text::trim(std::string_view(s).substr(n)));
  if (!factor) return std::nullopt;
  const double total = std::round(number * *factor);
  if (!std::isfinite(total) || total < 0 || total > static_cast<double>(kMaxNumberSeconds)) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::string format_duration(double seconds) {
  std::uint64_t s = 0;
  if (seconds > 0) {
    const double rounded = std::round(seconds);
    s = rounded < 18446744073709551616.0 ? static_cast<std::uint64_t>(rounded)
                                         : std::numeric_limits<std::uint64_t>::max();
  }
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

DurationResponse duration_field(Context&, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                                const std::array<std::uint32_t, 3>& presets) {
  max = std::max(min, max);
  const std::uint32_t before = value;
  ImGui::PushID(&value);
  ImGui::BeginGroup();

  detail::DragValueSpec spec;
  spec.min = min;
  spec.max = max;
  spec.speed = 1.0f;
  spec.round_format = "%.0f";
  spec.format = format_duration_value;
  spec.parse = parse_duration_value;
  spec.default_width = 80.0f;
  spec.tooltip = "Type 90, 1:30, 1:30:00 or 5 min, or drag.";
  double box_value = value;
  const detail::DragValueResult box = detail::drag_value("##duration", box_value, spec);
  value = whole_seconds(box_value);

  DurationResponse out;
  out.committed = box.response.drag_stopped || box.response.lost_focus ||
                  (value != before && !box.response.dragging && !box.response.has_focus);

  for (std::size_t i = 0; i < presets.size(); ++i) {
    const std::uint32_t effective = std::clamp(presets[i], min, max);
    const std::string label = preset_label(effective);
    ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    // Inside a popup a preset must not close it.
    if (ImGui::Selectable(label.c_str(), value == effective, ImGuiSelectableFlags_DontClosePopups,
                          ImGui::CalcTextSize(label.c_str()))) {
      value = effective;
      out.committed = true;
    }
    ImGui::PopID();
  }
  out.changed = value != before;

  ImGui::EndGroup();
  ImGui::PopID();
  return out;
}

Response time_field(Context&, double& value, double min, double max, bool snap, double resolution) {
  const double top = std::max(min, max);
  const bool snapping = snap && std::isfinite(resolution) && resolution > 0;
  const double before = value;
  ImGui::PushID(&value);

  detail::DragValueSpec spec;
  spec.min = min;
  spec.max = top;
  spec.speed = snapping ? static_cast<float>(1.0 / resolution) : 0.01f;
  spec.round_format = "%.3f";
  spec.format = core::time::format_clock;
  spec.parse = core::time::parse_clock;
  spec.default_width = 100.0f;
  detail::DragValueResult box = detail::drag_value("##time", value, spec);

  if (box.response.changed && !box.changed_by_drag && snapping) {
    const double steps = std::max(0.0, std::round(value * resolution));
    value = std::clamp(steps / resolution, min, top);
  }
  box.response.changed = value != before;
  ImGui::PopID();
  return box.response;
}

}  // namespace ui::fields
