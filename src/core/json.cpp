#include "core/json.hpp"

#include <algorithm>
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

// nlohmann's lexer takes a NUL byte for the end of the input, so its message
// there says "end of input" although text follows; a raw NUL is never JSON.
constexpr std::string_view kEndOfInput = "unexpected end of input";
constexpr std::string_view kNulByte = "unexpected NUL byte";

std::string name_nul_byte(std::string message) {
  if (auto at = message.find(kEndOfInput); at != std::string::npos) message.replace(at, kEndOfInput.size(), kNulByte);
  return message;
}

}  // namespace

// Builds the DOM from SAX events, refusing duplicate keys and deep nesting.
// Nothing is recorded per value: positions are found again on demand (Locator).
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
    const std::size_t at = position == 0 ? 0 : position - 1;
    std::string message = reader_message(ex.what());
    if (at < text_.size() && text_[at] == '\0') message = name_nul_byte(std::move(message));
    error = message + line_column(text_, at);
    return false;
  }

 private:
  std::size_t offset() const { return *last_ == nullptr ? 0 : static_cast<std::size_t>(*last_ - text_.data()); }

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
      array.push_back(std::move(value));
      slot = &array.back();
    } else {
      *element_ = std::move(value);
      slot = element_;
    }
    last_value_ = slot;
    return true;
  }

  bool enter() {
    if (stack_.size() >= limits_.max_depth) return fail_here("recursion limit exceeded");
    stack_.push_back(last_value_);
    return true;
  }

  bool leave() {
    stack_.pop_back();
    return true;
  }

  Document& doc_;
  std::string_view text_;
  const char** last_;
  ReadLimits limits_;
  std::vector<Json*> stack_;
  Json* element_ = nullptr;
  Json* last_value_ = nullptr;
};

namespace {

// Replays the parse of a document's text until the value at one pointer and
// takes the offset the lexer has reached there: the last byte of a string or
// literal, the byte after a number, the opening bracket of an object or array.
// Only the current path's agreement with the pointer is kept, one level per
// nesting, so a search costs one pass over the text and no memory per value.
class Locator : public nlohmann::json_sax<Json> {
 public:
  Locator(const Pointer& target, std::string_view text, const char** last) : text_(text), last_(last) {
    for (Pointer rest = target; !rest.empty(); rest.pop_back()) tokens_.push_back(rest.back());
    std::reverse(tokens_.begin(), tokens_.end());
    indices_.reserve(tokens_.size());
    for (const auto& token : tokens_) indices_.push_back(array_index(token));
  }

  std::optional<std::size_t> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return value() && enter(false); }
  bool key(string_t& k) override {
    const std::size_t level = levels_.size() - 1;
    select(level < tokens_.size() && k == tokens_[level]);
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return value() && enter(true); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Level {
    bool is_array = false;
    std::size_t count = 0;  // elements seen so far, for arrays
  };

  // The index a reference token names, as the writer of the path would spell
  // it ("0", "17"; never "01").
  static std::optional<std::size_t> array_index(std::string_view token) {
    if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
  }

  // The innermost container moved on to a new member or element.
  void select(bool is_target_token) {
    const std::size_t level = levels_.size() - 1;
    if (matched_ >= level) matched_ = level + (is_target_token ? 1 : 0);
  }

  bool value() {
    if (!levels_.empty() && levels_.back().is_array) {
      const std::size_t level = levels_.size() - 1;
      const std::size_t index = levels_.back().count++;
      select(level < indices_.size() && indices_[level] == index);
    }
    if (matched_ == levels_.size() && matched_ == tokens_.size()) {
      found = *last_ == nullptr ? 0 : static_cast<std::size_t>(*last_ - text_.data());
      return false;  // found: stop reading
    }
    return true;
  }

  bool enter(bool is_array) {
    levels_.push_back({is_array, 0});
    return true;
  }

  bool leave() {
    levels_.pop_back();
    matched_ = std::min(matched_, levels_.size());
    return true;
  }

  std::string_view text_;
  const char** last_;
  std::vector<std::string> tokens_;
  std::vector<std::optional<std::size_t>> indices_;
  std::vector<Level> levels_;
  std::size_t matched_ = 0;  // leading levels whose current member is the pointer's token there
};

// Runs nlohmann's SAX parser over `text` with the iterator that tracks the
// furthest byte read; `last` receives that byte's address.
template <class Sax>
bool sax_over(std::string_view text, const char** last, Sax& sax) {
  TrackingIterator first(text.data(), last);
  TrackingIterator end(text.data() + text.size(), last);
  return Json::sax_parse(first, end, &sax, nlohmann::detail::input_format_t::json, true, false);
}

}  // namespace

std::string Document::where(const Pointer& at) const {
  if (text_.empty()) return {};
  const char* last = nullptr;
  Locator locator(at, text_, &last);
  try {
    sax_over(text_, &last, locator);
  } catch (const std::exception&) {
    return {};
  }
  if (!locator.found) return {};
  return line_column(text_, *locator.found);
}

Result<Document> parse(std::string_view text, ReadLimits limits) {
  Document doc;
  doc.text_ = std::string(text);
  const char* last = nullptr;
  Builder builder(doc, doc.text_, &last, limits);
  bool ok = false;
  try {
    ok = sax_over(doc.text_, &last, builder);
  } catch (const std::exception& e) {
    return fail(reader_message(e.what()));
  }
  if (!ok || builder.error) return fail(builder.error.value_or("invalid JSON"));
  // The lexer stopped at a NUL as if the text ended there; nothing but white
  // space may follow the value, so whatever comes from the NUL on is refused.
  if (auto nul = doc.text_.find('\0'); nul != std::string::npos) {
    return fail("syntax error while parsing value - " + std::string(kNulByte) + "; expected end of input" +
                line_column(doc.text_, nul));
  }
  return doc;
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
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
