#include "app/navigation_file.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/storage.hpp"

namespace app::navigation {
namespace {

using core::json::Json;
using core::json::OrderedJson;

core::Result<std::string> text_of(const Json& value, std::string_view key) {
  if (!value.is_string()) return core::fail(fmt::format("`{}` must be a string", key));
  return value.get<std::string>();
}

core::Result<std::optional<std::array<float, 2>>> size_of(const Json& value) {
  if (value.is_null()) return std::optional<std::array<float, 2>>{};
  if (!value.is_array() || value.size() != 2) return core::fail("`size` must be null or two numbers");
  std::array<float, 2> out{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!value[i].is_number()) return core::fail("`size` must be null or two numbers");
    out[i] = static_cast<float>(value[i].get<double>());
  }
  return std::optional<std::array<float, 2>>(out);
}

core::Result<std::optional<Rect>> rect_of(const Json& value) {
  if (value.is_null()) return std::optional<Rect>{};
  if (!value.is_array() || value.size() != 4) return core::fail("`normal` must be null or four integers");
  std::array<std::int32_t, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& part = value[i];
    std::int64_t number = 0;
    if (part.is_number_unsigned()) {
      if (part.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return core::fail("`normal` is out of range");
      number = static_cast<std::int64_t>(part.get<std::uint64_t>());
    } else if (part.is_number_integer()) {
      number = part.get<std::int64_t>();
    } else {
      return core::fail("`normal` must be null or four integers");
    }
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
      return core::fail("`normal` is out of range");
    parts[i] = static_cast<std::int32_t>(number);
  }
  return std::optional<Rect>(Rect{parts[0], parts[1], parts[2], parts[3]});
}

// A record may also be given as an array of its values in field order.
core::Result<Placement> placement_of(const Json& value) {
  Placement out;
  auto take = [&](std::string_view key, const Json& v) -> core::Status {
    if (key == "size") {
      auto size = size_of(v);
      if (!size) return core::fail(size.error());
      out.size = *size;
    } else if (key == "maximized") {
      if (!v.is_boolean()) return core::fail("`maximized` must be a boolean");
      out.maximized = v.get<bool>();
    } else if (key == "normal") {
      auto rect = rect_of(v);
      if (!rect) return core::fail(rect.error());
      out.normal = *rect;
    }
    return {};
  };
  static constexpr std::array<std::string_view, 3> order = {"size", "maximized", "normal"};
  if (value.is_array()) {
    if (value.size() > order.size()) return core::fail("`window` has too many values");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto s = take(order[i], value[i]); !s) return core::fail(s.error());
    return out;
  }
  if (!value.is_object()) return core::fail("`window` must be a map");
  for (const auto& [key, v] : value.items())
    if (auto s = take(key, v); !s) return core::fail(s.error());
  return out;
}

core::Status take_member(Navigation& out, std::string_view key, const Json& v) {
  if (key == "last_tab") {
    auto text = text_of(v, key);
    if (!text) return core::fail(text.error());
    out.last_tab = *text;
  } else if (key == "favorites") {
    if (!v.is_array()) return core::fail("`favorites` must be a list");
    out.favorites.clear();
    for (const Json& item : v) {
      auto text = text_of(item, key);
      if (!text) return core::fail(text.error());
      out.favorites.push_back(*text);
    }
  } else if (key == "workload") {
    auto text = text_of(v, key);
    if (!text) return core::fail(text.error());
    if (*text == "Automatic") {
      out.workload = Workload::Automatic;
    } else if (*text == "Streaming") {
      out.workload = Workload::Streaming;
    } else {
      return core::fail("`workload` must be Automatic or Streaming");
    }
  } else if (key == "group_tabs") {
    if (!v.is_object()) return core::fail("`group_tabs` must be a map");
    out.group_tabs.clear();
    for (const auto& [group, tab] : v.items()) {
      auto text = text_of(tab, key);
      if (!text) return core::fail(text.error());
      out.group_tabs[group] = *text;
    }
  } else if (key == "window") {
    auto placement = placement_of(v);
    if (!placement) return core::fail(placement.error());
    out.window = *placement;
  }
  return {};
}

// The shortest decimal that reads back as the same 32-bit float.
Json float_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  return std::stod(fmt::format("{}", value));
}

}  // namespace

core::Result<Navigation> parse(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  const Json& root = doc->root();
  Navigation out;
  static constexpr std::array<std::string_view, 5> order = {"last_tab", "favorites", "workload", "group_tabs",
                                                            "window"};
  if (root.is_array()) {
    if (root.size() > order.size()) return core::fail("navigation record has too many values");
    for (std::size_t i = 0; i < root.size(); ++i)
      if (auto s = take_member(out, order[i], root[i]); !s) return core::fail(s.error());
    return out;
  }
  if (!root.is_object()) return core::fail("navigation record must be a map");
  for (const auto& [key, v] : root.items())
    if (auto s = take_member(out, key, v); !s) return core::fail(s.error());
  return out;
}

std::string to_text(const Navigation& record) {
  OrderedJson window = OrderedJson::object();
  if (record.window.size) {
    window["size"] = OrderedJson::array({float_value((*record.window.size)[0]), float_value((*record.window.size)[1])});
  } else {
    window["size"] = nullptr;
  }
  window["maximized"] = record.window.maximized;
  if (record.window.normal) {
    const Rect& r = *record.window.normal;
    window["normal"] = OrderedJson::array({r.left, r.top, r.right, r.bottom});
  } else {
    window["normal"] = nullptr;
  }
  OrderedJson groups = OrderedJson::object();
  for (const auto& [group, tab] : record.group_tabs) groups[group] = tab;  // std::map: byte order
  OrderedJson root = OrderedJson::object();
  root["last_tab"] = record.last_tab;
  root["favorites"] = record.favorites;
  root["workload"] = record.workload == Workload::Streaming ? "Streaming" : "Automatic";
  root["group_tabs"] = std::move(groups);
  root["window"] = std::move(window);
  return core::json::to_pretty(root);
}

Navigation load_file(const std::filesystem::path& file) {
  auto text = core::storage::read_file(file, max_file_bytes);
  if (!text) return {};
  auto record = parse(*text);
  if (!record) return {};
  return std::move(*record);
}


core::Status save_file(const std::filesystem::path& file, const Navigation& record) {
  return core::storage::write_file_atomic(file, to_text(record));
}

std::optional<std::array<float, 2>> usable_size(const Placement& placement) {
  if (!placement.size) return std::nullopt;
  const auto [width, height] = *placement.size;
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  if (width < 480 || width > 16384 || height < 360 || height > 16384) return std::nullopt;
  return placement.size;
}

bool plausible_rect(const Rect& rect) {
  const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
  const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
  return width >= 200 && width <= 32768 && height >= 150 && height <= 32768;
}

}  // namespace app::navigation
