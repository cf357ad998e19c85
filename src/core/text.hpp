// Small text helpers shared by the core services. Texts are UTF-8 in
// std::string; "characters" are Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);

// Decodes well-formed UTF-8; nullopt when it is not.
std::optional<std::u32string> decode_utf8(std::string_view s);

// Encodes scalar values as UTF-8.
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Replaces every ill-formed sequence by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Number of scalar values (ill-formed bytes count one each).
std::size_t char_count(std::string_view s);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Trims Unicode white space at both ends / at the end only.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII-only case mapping.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// Replaces every occurrence of `from` (non-empty) by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Splits at every `sep`; empty pieces are kept.
std::vector<std::string_view> split(std::string_view s, char sep);

// A file URI of an absolute path, every byte but unreserved ones and "/"
// percent-escaped (so it also survives comma-separated lists).
std::string file_uri(std::string_view path);

}  // namespace core::text
