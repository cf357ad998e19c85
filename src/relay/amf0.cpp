#include "relay/amf0.hpp"

#include <bit>
#include <cstring>

namespace relay::amf0 {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ >= bytes_.size(); }
  std::size_t left() const { return bytes_.size() - pos_; }

  core::Status need(std::size_t n) const {
    if (left() < n) return core::fail("AMF0 value runs past the end of the message");
    return {};
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(bytes_[pos_++]); }
  std::uint32_t be(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | u8();
    return v;
  }
  double f64() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | u8();
    return std::bit_cast<double>(bits);
  }
  std::string take(std::size_t n) {
    std::string s(bytes_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  bool peek_object_end() const {
    return left() >= 3 && bytes_[pos_] == 0 && bytes_[pos_ + 1] == 0 && bytes_[pos_ + 2] == 9;
  }
  void skip(std::size_t n) { pos_ += n; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

core::Result<Value> read_value(Reader& r, std::size_t depth);

core::Result<std::string> read_short_string(Reader& r) {
  if (auto s = r.need(2); !s) return core::fail(s.error());
  const std::uint32_t n = r.be(2);
  if (auto s = r.need(n); !s) return core::fail(s.error());
  return r.take(n);
}

core::Status read_properties(Reader& r, std::size_t depth, std::vector<std::pair<std::string, Value>>& out) {
  for (;;) {
    if (r.peek_object_end()) {
      r.skip(3);
      return {};
    }
    // Some encoders end an ECMA array at the end of the message without the marker.
    if (r.at_end()) return core::fail("AMF0 object runs past the end of the message");
    auto name = read_short_string(r);
    if (!name) return core::fail(name.error());
    auto value = read_value(r, depth + 1);
    if (!value) return core::fail(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
}

core::Result<Value> read_value(Reader& r, std::size_t depth) {
  if (depth > kMaxDepth) return core::fail("AMF0 values nested too deeply");
  if (auto s = r.need(1); !s) return core::fail(s.error());
  Value v;
  const std::uint8_t marker = r.u8();
  switch (marker) {
    case 0x00:
      if (auto s = r.need(8); !s) return core::fail(s.error());
      v.type = Value::Type::number;
      v.number = r.f64();
      return v;
    case 0x01:
      if (auto s = r.need(1); !s) return core::fail(s.error());
      v.type = Value::Type::boolean;
      v.boolean = r.u8() != 0;
      return v;
    case 0x02: {
      auto s = read_short_string(r);
      if (!s) return core::fail(s.error());
      v.type = Value::Type::string;
      v.string = std::move(*s);
      return v;
    }
    case 0x0C: {
      if (auto s = r.need(4); !s) return core::fail(s.error());
      const std::uint32_t n = r.be(4);
      if (auto s = r.need(n); !s) return core::fail(s.error());
      v.type = Value::Type::string;
      v.string = r.take(n);
      return v;
    }
    case 0x03:
      v.type = Value::Type::object;
      if (auto s = read_properties(r, depth, v.properties); !s) return core::fail(s.error());
      return v;
    case 0x08:
      if (auto s = r.need(4); !s) return core::fail(s.error());
      r.be(4);  // the count is only a hint; the end marker ends the array
      v.type = Value::Type::ecma_array;
      if (auto s = read_properties(r, depth, v.properties); !s) return core::fail(s.error());
      return v;
    case 0x0A: {
      if (auto s = r.need(4); !s) return core::fail(s.error());
      const std::uint32_t n = r.be(4);
      // Each value takes at least one byte: a count beyond what is left is a lie.
      if (n > r.left()) return core::fail("AMF0 array runs past the end of the message");
      v.type = Value::Type::strict_array;
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = read_value(r, depth + 1);
        if (!item) return core::fail(item.error());
        v.items.push_back(std::move(*item));
      }
      return v;
    }
    case 0x05: v.type = Value::Type::null; return v;
    case 0x06: v.type = Value::Type::undefined; return v;
    case 0x0B:
      if (auto s = r.need(10); !s) return core::fail(s.error());
      v.type = Value::Type::date;
      v.number = r.f64();
      r.skip(2);
      return v;
    default: return core::fail("unsupported AMF0 type " + std::to_string(marker));
  }
}

void put_be(std::string& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_short_string(std::string& out, std::string_view s) {
  const std::size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
  put_be(out, static_cast<std::uint32_t>(n), 2);
  out.append(s.substr(0, n));
}

void put_properties(std::string& out, const std::vector<std::pair<std::string, Value>>& props) {
  for (const auto& [name, value] : props) {
    put_short_string(out, name);
    encode(value, out);
  }
  out.append("\x00\x00\x09", 3);
}

}  // namespace

const Value* Value::get(std::string_view name) const {
  if (!is_object_like()) return nullptr;
  for (const auto& [key, value] : properties)
    if (key == name) return &value;
  return nullptr;
}

std::optional<std::string> Value::string_property(std::string_view name) const {
  const Value* v = get(name);
  if (v == nullptr || v->type != Type::string) return std::nullopt;
  return v->string;
}

core::Result<std::vector<Value>> decode(std::string_view bytes) {
  Reader r(bytes);
  std::vector<Value> out;
  while (!r.at_end()) {
    auto v = read_value(r, 0);
    if (!v) return core::fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

void encode(const Value& v, std::string& out) {
  switch (v.type) {
    case Value::Type::number: {
      out += '\x00';
      const auto bits = std::bit_cast<std::uint64_t>(v.number);
      for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
      return;
    }
    case Value::Type::boolean:
      out += '\x01';
      out += v.boolean ? '\x01' : '\x00';
      return;
    case Value::Type::string:
      if (v.string.size() > 0xFFFF) {
        out += '\x0C';
        put_be(out, static_cast<std::uint32_t>(v.string.size()), 4);
        out += v.string;
      } else {
        out += '\x02';
        put_short_string(out, v.string);
      }
      return;
    case Value::Type::object:
      out += '\x03';
      put_properties(out, v.properties);
      return;
    case Value::Type::ecma_array:
      out += '\x08';
      put_be(out, static_cast<std::uint32_t>(v.properties.size()), 4);
      put_properties(out, v.properties);
      return;
    case Value::Type::strict_array:
      out += '\x0A';
      put_be(out, static_cast<std::uint32_t>(v.items.size()), 4);
      for (const Value& item : v.items) encode(item, out);
      return;
    case Value::Type::undefined: out += '\x06'; return;
    case Value::Type::date: {
      out += '\x0B';
      const auto bits = std::bit_cast<std::uint64_t>(v.number);
      for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
      out.append("\x00\x00", 2);
      return;
    }
    case Value::Type::null: break;
  }
  out += '\x05';
}

std::string encode_all(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) encode(v, out);
  return out;
}

}  // namespace relay::amf0
