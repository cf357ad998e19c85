// AMF0, the value encoding of RTMP commands and data messages: numbers,
// booleans, strings, objects, ECMA and strict arrays, null and undefined.
//
// Decoding reads untrusted bytes: every length is checked against what is
// left of the message before anything is kept, nesting deeper than 32 levels
// is refused, and nothing is allocated ahead of the bytes that carry it.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace relay::amf0 {

struct Value {
  enum class Type : std::uint8_t { number, boolean, string, object, null, undefined, ecma_array, strict_array, date };
  Type type = Type::null;
  double number = 0;
  bool boolean = false;
  std::string string;
  std::vector<std::pair<std::string, Value>> properties;  // object, ECMA array
  std::vector<Value> items;                                // strict array

  static Value num(double v) { Value x; x.type = Type::number; x.number = v; return x; }
  static Value boolean_of(bool v) { Value x; x.type = Type::boolean; x.boolean = v; return x; }
  static Value str(std::string v) { Value x; x.type = Type::string; x.string = std::move(v); return x; }
  static Value null() { return {}; }
  static Value undefined() { Value x; x.type = Type::undefined; return x; }
  static Value object(std::vector<std::pair<std::string, Value>> props) {
    Value x; x.type = Type::object; x.properties = std::move(props); return x;
  }
  static Value ecma_array(std::vector<std::pair<std::string, Value>> props) {
    Value x; x.type = Type::ecma_array; x.properties = std::move(props); return x;
  }

  bool is_object_like() const { return type == Type::object || type == Type::ecma_array; }
  // The first property of that name of an object or ECMA array; null otherwise.
  const Value* get(std::string_view name) const;
  // The property's text when it is a string.
  std::optional<std::string> string_property(std::string_view name) const;
};

inline constexpr std::size_t kMaxDepth = 32;

// Every value of a message body, in order. Failure says what is wrong, never
// quoting the bytes.
core::Result<std::vector<Value>> decode(std::string_view bytes);

void encode(const Value& value, std::string& out);
std::string encode_all(const std::vector<Value>& values);

}  // namespace relay::amf0
