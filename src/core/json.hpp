// Strict JSON reading and deterministic writing for every settings file.
//
// Reading is stricter than plain nlohmann parsing: a key given twice is refused
// ("duplicate field `key` at line L column C"), nesting is limited, nothing but
// white space may follow the value (a NUL byte included), and every message
// carries the line and column. Time and memory grow linearly with the text. Keys are
// case-sensitive; readers skip keys they do not know unless they ask for
// `ObjectReader::only`.
//
// Writing: `to_pretty` gives two-space indentation and one line feed at the end.
// An `OrderedJson` keeps the declared key order, a `Json` sorts its keys.
// Numbers come out in their shortest round-trip form, floats always with a
// fraction (1.0). Invalid UTF-8 in strings is written as U+FFFD, never thrown.
//
// All functions are thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace core::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

struct ReadLimits {
  std::size_t max_depth = 128;  // objects and arrays nested deeper are refused
};

// A parsed document and its text, so that later type checks can say "at line
// L column C" too. Positions are found again in the text when asked for, which
// costs one pass over it: meant for messages, not for every value.
class Document {
 public:
  Document() = default;
  const Json& root() const { return root_; }
  Json& root() { return root_; }

  // " at line L column C" for the value at `at`, or empty when unknown.
  std::string where(const Pointer& at) const;

 private:
  friend class Builder;
  friend Result<Document> parse(std::string_view text, ReadLimits limits);
  Json root_;
  std::string text_;  // kept for line/column lookup
};

// Parses `text` as one JSON value; failure is the reader's message.
Result<Document> parse(std::string_view text, ReadLimits limits = {});

// The member `key` of `value`; none when `value` is not an object or lacks
// it. For reading outside answers, whose shape is never trusted.
const Json* member(const Json& value, std::string_view key);

// Describes a value for "invalid type" messages: `string "yes"`, `integer 5`, `a map`.
std::string describe(const Json& value);

// Reads the members of one object with type checks and positioned messages.
class ObjectReader {
 public:
  // Fails with "invalid type: ..., expected a map" unless the value at `at` is an object.
  static Result<ObjectReader> of(const Document& doc, const Pointer& at = Pointer());

  bool has(std::string_view key) const;
  const Json* find(std::string_view key) const;
  Pointer pointer_to(std::string_view key) const { return at_ / std::string(key); }
  const Document& document() const { return *doc_; }

  // Reads `key` into `out` when present; a missing key leaves `out` as it was.
  template <class T>
  Status optional(std::string_view key, T& out) const;
  // Like `optional`, but a missing key is "missing field `key`".
  template <class T>
  Status required(std::string_view key, T& out) const;

  // Refuses any member not in `keys`: "unknown field `x`, expected one of `a`, `b`".
  Status only(std::initializer_list<std::string_view> keys) const;

 private:
  ObjectReader(const Document& doc, Pointer at, const Json& object) : doc_(&doc), at_(std::move(at)), object_(&object) {}
  Status convert(std::string_view key, const Json& value, bool& out) const;
  Status convert(std::string_view key, const Json& value, std::string& out) const;
  Status convert(std::string_view key, const Json& value, std::int64_t& out) const;
  Status convert(std::string_view key, const Json& value, std::uint64_t& out) const;
  Status convert(std::string_view key, const Json& value, std::uint32_t& out) const;
  Status convert(std::string_view key, const Json& value, double& out) const;
  Status convert(std::string_view key, const Json& value, Json& out) const;
  template <class T>
  Status convert(std::string_view key, const Json& value, std::optional<T>& out) const {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto s = convert(key, value, inner); !s) return s;
    out = std::move(inner);
    return {};
  }
  std::string type_error(std::string_view key, const Json& value, std::string_view expected) const;

  const Document* doc_;
  Pointer at_;
  const Json* object_;
};

// The first failure among member reads made together, or success.
Status first_failure(std::initializer_list<Status> statuses);

// Reads the text of one settings file as an object and hands it to `read`;
// every failure, the reader's own included, reads "<file>: <message>".
Status read_object_text(const std::filesystem::path& file, std::string_view text,
                        const std::function<Status(const ObjectReader&)>& read);

template <class T>
Status ObjectReader::optional(std::string_view key, T& out) const {
  const Json* value = find(key);
  if (value == nullptr) return {};
  return convert(key, *value, out);
}

template <class T>
Status ObjectReader::required(std::string_view key, T& out) const {
  const Json* value = find(key);
  if (value == nullptr) return fail("missing field `" + std::string(key) + "`" + doc_->where(at_));
  return convert(key, *value, out);
}

// Two-space indentation, one line feed at the end.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);
// One line, no spaces.
std::string to_compact(const Json& value);

}  // namespace core::json
