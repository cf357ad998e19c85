// The Whisper tokenizer as decoding needs it: the special token ids that steer
// the decoder, the language tokens, and the bytes of every ordinary token so
// that chosen ids become UTF-8 text. It never encodes text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace captions::whisper {

// The parts of tokenizer.json that are read; every other key is ignored.
struct TokenizerFile {
  struct Added {
    std::uint32_t id = 0;
    std::string content;
  };
  std::vector<Added> added_tokens;                             // in file order
  std::vector<std::pair<std::string, std::uint32_t>> vocab;    // model.vocab, in file order
};

// Parses tokenizer.json; failures read "<file>: <the JSON reader's fault>".
core::Result<TokenizerFile> parse_tokenizer_file(const std::filesystem::path& file, std::string_view text);

struct Tokenizer {
  std::vector<std::string> token_bytes;                          // exactly `eot` entries
  std::vector<std::pair<std::string, std::uint32_t>> languages;  // (code, id), sorted by id
  std::uint32_t eot = 0;
  std::uint32_t sot = 0;
  std::uint32_t start_of_prev = 0;
  std::uint32_t translate = 0;
  std::uint32_t transcribe = 0;
  std::uint32_t no_speech = 0;
  std::uint32_t no_timestamps = 0;
  std::uint64_t timestamp_begin = 0;  // no_timestamps + 1, never looked up

  // Fails with "missing special token <name>".
  static core::Result<Tokenizer> from_file(const TokenizerFile& file);
};

using AddedMap = std::unordered_map<std::string, std::uint32_t>;

// The id of the first spelling present; else "missing special token <first spelling>".
core::Result<std::uint32_t> special_token(const AddedMap& added, std::initializer_list<std::string_view> spellings);

// Entries strictly between `sot` and `translate` shaped "<|code|>", unsorted.
std::vector<std::pair<std::string, std::uint32_t>> language_tokens(const std::vector<TokenizerFile::Added>& added,
                                                                   std::uint32_t sot, std::uint32_t translate);

// The byte-level table: character (code point) → byte.
const std::unordered_map<char32_t, std::uint8_t>& byte_decoder();

}  // namespace captions::whisper
