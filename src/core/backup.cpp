#include "core/backup.hpp"

#include <cstdint>
#include <optional>

#include "core/text.hpp"

namespace core::storage {

bool valid_json_file_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 128 || !name.ends_with(".json")) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '/';
    if (!ok) return false;
  }
  const auto segments = text::split(name, '/');
  for (std::string_view segment : segments) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  // The file itself needs a name before the extension: ".json" alone is none.
  return segments.back().size() > 5;
}

}  // namespace core::storage

namespace core::backup {
namespace {

using json::Json;
using Segments = std::span<const std::string>;

// An array index: one optional '+', then at least one decimal digit, no
// overflow of 64 bits, and below `size`.
std::optional<std::size_t> index_of(std::string_view segment, std::size_t size) {
  if (segment.starts_with('+')) segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value >= size) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// Calls `visit` with every value the segments reach, in walking order, until
// it returns false. Returns false when stopped.
template <class Visit>
bool walk(const Json& node, Segments segments, Visit& visit) {
  if (segments.empty()) return visit(node);
  const std::string& head = segments.front();
  const Segments rest = segments.subspan(1);
  if (node.is_array()) {
    if (head == "*") {
      for (const Json& element : node) {
        if (!walk(element, rest, visit)) return false;
      }
      return true;
    }
    if (auto i = index_of(head, node.size())) return walk(node[*i], rest, visit);
    return true;
  }
  if (node.is_object()) {
    if (head == "*") {
      for (const auto& [key, value] : node.items()) {
        if (!walk(value, rest, visit)) return false;
      }
      return true;
    }
    if (auto it = node.find(head); it != node.end()) return walk(*it, rest, visit);
  }
  return true;
}

bool non_empty_string(const Json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// Walks to the containers the last segment applies to and removes there.
void remove_walk(Json& node, Segments segments) {
  if (segments.empty()) return;
  const std::string& head = segments.front();
  const Segments rest = segments.subspan(1);
  const bool last = rest.empty();
  if (node.is_array()) {
    if (head == "*") {
      if (last) {
        node.clear();
        return;
      }
      for (Json& element : node) remove_walk(element, rest);
      return;
    }
    auto i = index_of(head, node.size());
    if (!i) return;
    if (last) node.erase(*i);
    else remove_walk(node[*i], rest);
    return;
  }
  if (node.is_object()) {
    if (head == "*") {
      if (last) {
        node.clear();
        return;
      }
      for (auto& [key, value] : node.items()) remove_walk(value, rest);
      return;
    }
    auto it = node.find(head);
    if (it == node.end()) return;
    if (last) node.erase(it);
    else remove_walk(*it, rest);
  }
}

bool empty_slot(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

void fill_member(Json& target, const Json& source, const std::string& key) {
  auto from = source.find(key);
  if (from == source.end()) return;
  auto to = target.find(key);
  if (to == target.end() || empty_slot(*to)) target[key] = *from;
}

}  // namespace

void fill_at(Json& target, const Json& source, Segments segments) {
  if (segments.empty()) return;
  const std::string& head = segments.front();
  const Segments rest = segments.subspan(1);
  if (target.is_object() && source.is_object()) {
    if (head == "*") {
      for (const auto& [key, value] : source.items()) {
        if (rest.empty()) fill_member(target, source, key);
        else if (auto it = target.find(key); it != target.end()) fill_at(*it, value, rest);
      }
      return;
    }
    if (rest.empty()) {
      fill_member(target, source, head);
      return;
    }
    auto to = target.find(head);
    auto from = source.find(head);
    if (to != target.end() && from != source.end()) fill_at(*to, *from, rest);
    return;
  }
  if (target.is_array() && source.is_array() && !rest.empty()) {
    if (head == "*") {
      for (std::size_t i = 0; i < target.size() && i < source.size(); ++i) fill_at(target[i], source[i], rest);
      return;
    }
    auto i = index_of(head, target.size());
    if (i && *i < source.size()) fill_at(target[*i], source[*i], rest);
  }
}

std::vector<std::string> pattern_segments(std::string_view pattern) {
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  std::vector<std::string> out;
  for (std::string_view segment : text::split(pattern, '/')) {
    // "~1" first, then "~0", so "~01" becomes "~1" and not "/".
    out.push_back(text::replace_all(text::replace_all(segment, "~1", "/"), "~0", "~"));
  }
  return out;
}

bool has_secret_at(const Json& document, std::span<const std::string> segments) {
  bool found = false;
  auto visit = [&](const Json& value) {
    found = non_empty_string(value);
    return !found;
  };
  walk(document, segments, visit);
  return found;
}

void remove_at(Json& document, std::string_view pattern) {
  const auto segments = pattern_segments(pattern);
  remove_walk(document, segments);
}

void collect_texts(const Json& document, std::span<const std::string> segments, std::vector<std::string_view>& out) {
  auto visit = [&](const Json& value) {
    if (non_empty_string(value)) out.emplace_back(value.get_ref<const std::string&>());
    return true;
  };
  walk(document, segments, visit);
}

}  // namespace core::backup
