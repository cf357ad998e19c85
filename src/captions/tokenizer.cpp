#include "captions/tokenizer.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace captions::whisper {
namespace {

using core::json::Json;
using core::json::Pointer;

std::string fault(const core::json::Document& doc, const Pointer& at, std::string_view what, const Json& value) {
  return "invalid type: " + core::json::describe(value) + ", expected " + std::string(what) + doc.where(at);
}

core::Result<std::uint32_t> as_u32(const core::json::Document& doc, const Pointer& at, const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= static_cast<std::int64_t>(UINT32_MAX))
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return core::fail(fault(doc, at, "u32", value));
}

// Splits UTF-8 text into code points; a broken sequence gives its first byte.
void decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + static_cast<std::size_t>(len) > text.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3f);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
}

}  // namespace

core::Result<TokenizerFile> parse_tokenizer_file(const std::filesystem::path& file, std::string_view text) {
  const std::string prefix = file.string() + ": ";
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(prefix + doc.error());
  const Json& root = doc->root();
  if (!root.is_object()) return core::fail(prefix + fault(*doc, Pointer(), "a map", root));
  const auto missing = [&](std::string_view key, const Pointer& at) {
    return core::fail(prefix + "missing field `" + std::string(key) + "`" + doc->where(at));
  };

  TokenizerFile out;
  const auto added = root.find("added_tokens");
  if (added == root.end()) return missing("added_tokens", Pointer());
  const Pointer added_at = Pointer() / "added_tokens";
  if (!added->is_array()) return core::fail(prefix + fault(*doc, added_at, "a sequence", *added));
  for (std::size_t i = 0; i < added->size(); ++i) {
    const Json& entry = (*added)[i];
    const Pointer at = added_at / i;
    if (!entry.is_object()) return core::fail(prefix + fault(*doc, at, "a map", entry));
    const auto id = entry.find("id");
    const auto content = entry.find("content");
    if (id == entry.end()) return missing("id", at);
    if (content == entry.end()) return missing("content", at);
    auto value = as_u32(*doc, at / "id", *id);
    if (!value) return core::fail(prefix + value.error());
    if (!content->is_string()) return core::fail(prefix + fault(*doc, at / "content", "a string", *content));
    out.added_tokens.push_back({*value, content->get<std::string>()});
  }

  const auto model = root.find("model");
  if (model == root.end()) return missing("model", Pointer());
  const Pointer model_at = Pointer() / "model";
  if (!model->is_object()) return core::fail(prefix + fault(*doc, model_at, "a map", *model));
  const auto vocab = model->find("vocab");
  if (vocab == model->end()) return missing("vocab", model_at);
  const Pointer vocab_at = model_at / "vocab";
  if (!vocab->is_object()) return core::fail(prefix + fault(*doc, vocab_at, "a map", *vocab));
  out.vocab.reserve(vocab->size());
  for (const auto& [token, id] : vocab->items()) {
    auto value = as_u32(*doc, vocab_at / token, id);
    if (!value) return core::fail(prefix + value.error());
    out.vocab.emplace_back(token, *value);
  }
  return out;
}

core::Result<std::uint32_t> special_token(const AddedMap& added, std::initializer_list<std::string_view> spellings) {
  for (std::string_view s : spellings) {
    if (auto it = added.find(std::string(s)); it != added.end()) return it->second;
  }
  return core::fail("missing special token " + std::string(*spellings.begin()));
}

std::vector<std::pair<std::string, std::uint32_t>> language_tokens(const std::vector<TokenizerFile::Added>& added,
                                                                   std::uint32_t sot, std::uint32_t translate) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& entry : added) {
    const std::string& c = entry.content;
    if (entry.id > sot && entry.id < translate && c.size() >= 4 && c.starts_with("<|") && c.ends_with("|>"))
      out.emplace_back(c.substr(2, c.size() - 4), entry.id);
  }
  return out;
}

const std::unordered_map<char32_t, std::uint8_t>& byte_decoder() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t.emplace(printable ? static_cast<char32_t>(b) : next++, static_cast<std::uint8_t>(b));
    }
    return t;
  }();
  return table;
}

core::Result<Tokenizer> Tokenizer::from_file(const TokenizerFile& file) {
  AddedMap added;
  for (const auto& entry : file.added_tokens) added[entry.content] = entry.id;  // the later id wins

  Tokenizer t;
  auto eot = special_token(added, {"<|endoftext|>"});
  if (!eot) return std::unexpected(eot.error());
  auto sot = special_token(added, {"<|startoftranscript|>"});
  if (!sot) return std::unexpected(sot.error());
  auto translate = special_token(added, {"<|translate|>"});
  if (!translate) return std::unexpected(translate.error());
  auto no_timestamps = special_token(added, {"<|notimestamps|>"});
  if (!no_timestamps) return std::unexpected(no_timestamps.error());
  t.eot = *eot;
  t.sot = *sot;
  t.translate = *translate;
  t.no_timestamps = *no_timestamps;

  t.languages = language_tokens(file.added_tokens, t.sot, t.translate);
  std::stable_sort(t.languages.begin(), t.languages.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });

  const auto& decoder = byte_decoder();
  t.token_bytes.assign(t.eot, std::string());
  std::vector<char32_t> chars;
  for (const auto& [text, id] : file.vocab) {
    if (id >= t.eot) continue;
    decode_utf8(text, chars);
    std::string bytes;
    bytes.reserve(chars.size());
    for (char32_t c : chars) {
      const auto it = decoder.find(c);
      bytes.push_back(static_cast<char>(it == decoder.end() ? '?' : it->second));
    }
    t.token_bytes[id] = std::move(bytes);
  }

  auto start_of_prev = special_token(added, {"<|startofprev|>"});
  if (!start_of_prev) return std::unexpected(start_of_prev.error());
  auto transcribe = special_token(added, {"<|transcribe|>"});
  if (!transcribe) return std::unexpected(transcribe.error());
  auto no_speech = special_token(added, {"<|nospeech|>", "<|nocaptions|>"});
  if (!no_speech) return std::unexpected(no_speech.error());
  t.start_of_prev = *start_of_prev;
  t.transcribe = *transcribe;
  t.no_speech = *no_speech;
  t.timestamp_begin = static_cast<std::uint64_t>(t.no_timestamps) + 1;
  return t;
}

}  // namespace captions::whisper
