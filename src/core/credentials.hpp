// The credential store: sign-in tokens and client secrets, one protected file
// per credential in the data folder ("<name>.secret"), readable only by the
// current user on this computer. An environment variable
// KIVO_TOOLS_<NAME IN UPPER CASE> can supply any credential instead; it never
// changes the file.
//
// Nothing is locked or cached: each call reads the environment and the file
// afresh; concurrent saves of one credential end with the last completed one.
// Any thread may call. No message ever carries the value or a system error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::credentials {

// Longest credential name and value, in bytes.
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxValueBytes = 8192;
// Largest protected file read, in bytes.
inline constexpr std::size_t kMaxProtectedBytes = 65536;

// Loads a credential: the environment override when set to valid UTF-8 (any
// value of at most 8,192 bytes without control characters, the empty one
// included), else the decrypted file. Failures:
//   "Invalid credential name" (not 1-64 ASCII letters, digits or '_'),
//   "Invalid environment credential",
//   "Protected credential is too large" (file over 65,536 bytes, before decrypting),
//   "Set the <name> credential in the module or KIVO_TOOLS_<NAME>" (no readable file),
//   "Windows could not protect/unprotect this credential for the current user"
//     (made by another user or computer, or damaged),
//   "The key protecting saved credentials was damaged and has been replaced;
//     enter earlier saved credentials again" instead, once (across processes),
//     for the first credential that fails after a damaged per-user key was
//     replaced,
//   "Invalid protected credential" (decrypts to something other than UTF-8).
Result<std::string> unprotect(const std::filesystem::path& data_dir, std::string_view name);

// Saves a credential, or removes it when `value` is empty (a credential that
// was never saved counts as removed). The file is replaced atomically and is
// owner-only; a failed save leaves the previous file. A damaged per-user key is
// set aside and replaced, so saving works again. Failures:
//   "Invalid credential name",
//   "Invalid credential" (over 8,192 bytes, not UTF-8, or a control character),
//   "Cannot remove credential",
//   "Windows could not protect/unprotect this credential for the current user",
//   "Cannot save protected credential".
Status protect(const std::filesystem::path& data_dir, std::string_view name, std::string_view value);

}  // namespace core::credentials
