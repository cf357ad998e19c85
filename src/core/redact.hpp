// Removes passwords, tokens, stream keys and the user's folder names from text
// that leaves the program for a person to read (the support report, messages
// shown from child processes).
//
// `redact_text` applies fixed passes in order: the secrets known by value, the
// profile folder, authorization headers, secret-bearing query parameters, and
// words that look like keys. A removed secret becomes "[redacted]", a stream
// key keeps its "live_" prefix, the profile folder becomes "~". The passes work
// on the text as written: nothing is parsed, decoded or unescaped first.
//
// A `RedactSet` is a plain value: build it on one thread, then any number of
// threads may call `redact_text` with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::redact {

inline constexpr std::string_view kRedacted = "[redacted]";

struct RedactSet {
  // Secrets replaced by value, longest first so a secret is removed before any
  // shorter one contained in it; each at least 4 characters, no duplicates.
  std::vector<std::string> secrets;
  // The user's profile folder, replaced by "~" ignoring ASCII letter case.
  std::optional<std::string> profile;

  // Adds a secret after trimming Unicode white space; ignored when fewer than
  // 4 characters remain or when it is already listed.
  void add(std::string_view secret);

  // Sets `profile` from a folder path: only when it is absolute, and only
  // when at least 4 bytes remain after trailing "/" and "\" are removed.
  void set_profile(std::string_view folder);
};

// The redacted copy of `text`.
std::string redact_text(const RedactSet& set, std::string_view text);

}  // namespace core::redact
