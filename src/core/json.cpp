#include "core/json.hpp"

#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace core::json {
namespace {

// A char iterator that remembers the furthest byte the parser has read, so the
// SAX callbacks can tell where in the text they are.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** last) : p_(p), last_(last) {}
  reference operator*() const {
    *last_ = p_;
    return *p_;
  }
  TrackingIterator& operator++() {
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++p_;
    return copy;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  const char** last_ = nullptr;
};

std::string escape_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string line_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The column of the byte at `offset` (1-based); at the very end, one past the last byte.
  const std::size_t column = offset - line_start + 1;
  return fmt::format(" at line {} column {}", line, column);
}

// Strips nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 2: "
// so the message reads like a sentence, then adds our own position.
std::string reader_message(const std::string& what) {
  std::string_view msg = what;
  if (auto close = msg.find("] "); close != std::string_view::npos && msg.starts_with("[json.exception")) {
    msg.remove_prefix(close + 2);
  }
  if (auto colon = msg.find(": "); colon != std::string_view::npos && msg.starts_with("parse error")) {
    msg.remove_prefix(colon + 2);
  }
  return std::string(msg);
}

}  // namespace

// Builds the DOM from SAX events, refusing duplicate keys and deep nesting.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Builder(Document& doc, std::string_view text, const char** last, ReadLimits limits)
      : doc_(doc), text_(text), last_(last), limits_(limits) {}

  std::optional<std::string> error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return fail_here("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!put(Json::object())) return false;
    return enter();
  }
  bool key(string_t& k) override {
    Json& object = *stack_.back();
    if (object.contains(k)) return fail_here("duplicate field `" + k + "`");
    element_ = &object[k];
    paths_.back() = escape_token(k);
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    if (!put(Json::array())) return false;
    return enter();
  }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // `position` counts the bytes read; the offending byte is the last of them.
    error = reader_message(ex.what()) + line_column(text_, position == 0 ? 0 : position - 1);
    return false;
  }

 private:
  std::size_t offset() const { return *last_ == nullptr ? 0 : static_cast<std::size_t>(*last_ - text_.data()); }

  std::string current_path() const {
    std::string path;
    for (const auto& token : paths_) path += "/" + token;
    return path;
  }

  bool fail_here(std::string message) {
    if (!error) error = message + line_column(text_, offset());
    return false;
  }

  bool put(Json value) {
    Json* slot = nullptr;
    if (stack_.empty()) {
      doc_.root_ = std::move(value);
      slot = &doc_.root_;
    } else if (stack_.back()->is_array()) {
      auto& array = *stack_.back();
      paths_.back() = std::to_string(array.size());
      array.push_back(std::move(value));
      slot = &array.back();
    } else {
      *element_ = std::move(value);
      slot = element_;
    }
    last_value_ = slot;
    doc_.ends_[current_path()] = offset();
    return true;
  }

  bool enter() {
    if (stack_.size() >= limits_.max_depth) return fail_here("recursion limit exceeded");
    stack_.push_back(last_value_);
    paths_.emplace_back();
    return true;
  }

  bool leave() {
    stack_.pop_back();
    paths_.pop_back();
    return true;
  }

  Document& doc_;
  std::string_view text_;
  const char** last_;
  ReadLimits limits_;
  std::vector<Json*> stack_;
  std::vector<std::string> paths_;
  Json* element_ = nullptr;
  Json* last_value_ = nullptr;
};

std::string Document::where(const Pointer& at) const {
  auto it = ends_.find(at.to_string());
  if (it == ends_.end()) return {};
  return line_column(text_, it->second);
}

Result<Document> parse(std::string_view text, ReadLimits limits) {
  Document doc;
  doc.text_ = std::string(text);
  const char* last = nullptr;
  const char* begin = doc.text_.data();
  Builder builder(doc, doc.text_, &last, limits);
  TrackingIterator first(begin, &last);
  TrackingIterator end(begin + doc.text_.size(), &last);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, end, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(reader_message(e.what()));
  }
  if (!ok || builder.error) return fail(builder.error.value_or("invalid JSON"));
  return doc;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

Result<ObjectReader> ObjectReader::of(const Document& doc, const Pointer& at) {
  if (!doc.root().contains(at)) return fail("missing value" + doc.where(at));
  const Json& value = doc.root().at(at);
  if (!value.is_object()) return fail("invalid type: " + describe(value) + ", expected a map" + doc.where(at));
  return ObjectReader(doc, at, value);
}

bool ObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

const Json* ObjectReader::find(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

Status ObjectReader::only(std::initializer_list<std::string_view> keys) const {
  for (const auto& [key, value] : object_->items()) {
    bool known = false;
    for (auto k : keys) known = known || k == key;
    if (known) continue;
    std::string expected;
    for (auto k : keys) expected += (expected.empty() ? "`" : ", `") + std::string(k) + "`";
    return fail("unknown field `" + key + "`, expected one of " + expected + doc_->where(pointer_to(key)));
  }
  return {};
}

std::string ObjectReader::type_error(std::string_view key, const Json& value, std::string_view expected) const {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected) + doc_->where(pointer_to(key));
}

Status ObjectReader::convert(std::string_view key, const Json& value, bool& out) const {
  if (!value.is_boolean()) return fail(type_error(key, value, "a boolean"));
  out = value.get<bool>();
  return {};
}

Status ObjectReader::convert(std::string_view key, const Json& value, std::string& out) const {
  if (!value.is_string()) return fail(type_error(key, value, "a string"));
  out = value.get<std::string>();
  return {};
}

Status ObjectReader::convert(std::string_view key, const Json& value, std::int64_t& out) const {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
    return {};
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  return fail(type_error(key, value, "i64"));
}

Status ObjectReader::convert(std::string_view key, const Json& value, std::uint64_t& out) const {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return {};
  }
  return fail(type_error(key, value, "u64"));
}

Status ObjectReader::convert(std::string_view key, const Json& value, std::uint32_t& out) const {
  std::uint64_t wide = 0;
  if (!convert(key, value, wide) || wide > UINT32_MAX) return fail(type_error(key, value, "u32"));
  out = static_cast<std::uint32_t>(wide);
  return {};
}

Status ObjectReader::convert(std::string_view key, const Json& value, double& out) const {
  if (!value.is_number()) return fail(type_error(key, value, "f64"));
  out = value.get<double>();
  return {};
}

Status ObjectReader::convert(std::string_view, const Json& value, Json& out) const {
  out = value;
  return {};
}

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string to_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Status first_failure(std::initializer_list<Status> statuses) {
  for (const Status& status : statuses) {
    if (!status) return status;
  }
  return {};
}

Status read_object_text(const std::filesystem::path& file, std::string_view text,
                        const std::function<Status(const ObjectReader&)>& read) {
  const std::string prefix = file.string() + ": ";
  auto doc = parse(text);
  if (!doc) return fail(prefix + doc.error());
  auto reader = ObjectReader::of(*doc);
  if (!reader) return fail(prefix + reader.error());
  if (auto status = read(*reader); !status) return fail(prefix + status.error());
  return {};
}

}  // namespace core::json
