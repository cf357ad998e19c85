// Settings files as documents: the rule for the relative names of settings
// files inside a backup, and path patterns that address values inside a JSON
// document, with three operations on them (test for a secret, remove,
// collect).
//
// A pattern is a JSON Pointer (RFC 6901) in which the segment "*" stands for
// every element of an array or every value of an object (in key order, which
// is ascending byte order). Leading slashes are dropped; "~1" means "/" and
// "~0" means "~". At an array a segment is an index: an optional "+" and
// decimal digits, below the length; "+", "-" and anything else address
// nothing, as does a missing key or a segment left over at a non-container.
//
// Pure functions without shared state; any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace core::storage {

// True for a relative settings file name of 5 to 128 bytes ending in ".json",
// made of "/"-separated segments none of which is empty, "." or "..", with
// only ASCII letters, digits, '-', '.' and '_' besides the separators, and
// whose last segment has a name before ".json".
// "clips.json" and "finish/presets.json" pass; "/clips.json", "a//b.json",
// "../x.json" and ".json" do not.
bool valid_json_file_name(std::string_view name);

}  // namespace core::storage

namespace core::backup {

// The segments of a pattern, unescaped. Empty segments stay: "a//b" gives
// three segments, "a/" gives "a" and "", and "" or "/" gives one empty one.
std::vector<std::string> pattern_segments(std::string_view pattern);

// True when any value the pattern reaches is a non-empty string; a wildcard
// stops at the first one.
bool has_secret_at(const json::Json& document, std::span<const std::string> segments);

// Removes every value `pattern` reaches: at the last segment an array loses
// the element at the index (later ones move down) or, for "*", all elements;
// an object loses the member or, for "*", all members. Emptied containers
// stay. A pattern that reaches nothing changes nothing.
void remove_at(json::Json& document, std::string_view pattern);

// Fills `target` from `source` where the pattern reaches: at the last segment
// an object member of `source` is copied into the same object of `target`
// when `target` lacks it or holds null or an empty string there ("*": every
// member). On the way, "*" visits the members present in both objects and
// the elements of two arrays pairwise. Nothing else changes.
void fill_at(json::Json& target, const json::Json& source, std::span<const std::string> segments);

// Appends, in walking order, every non-empty string the pattern reaches, as
// views into `document`; they stay valid while the document is not changed.
void collect_texts(const json::Json& document, std::span<const std::string> segments,
                   std::vector<std::string_view>& out);

}  // namespace core::backup
