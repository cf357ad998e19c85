// Protection of small secrets for the current user on this computer.
//
// `protect` turns bytes into an opaque blob that only `unprotect`, run by the
// same user on the same computer, turns back; a blob from another user or
// computer, or one changed in any byte, is refused. On Linux the blob is
// sealed with AES-256-GCM under a per-user key kept outside the data folder
// ($XDG_CONFIG_HOME/kivo-tools/user.key, else ~/.config/kivo-tools/user.key;
// folder 0700, file 0600, made on first use), bound to the user id and the
// machine id. The key never leaves this module and is never logged.
//
// A damaged key (a file of ours with the wrong size) would make every blob
// unreadable and every save fail for good, so it is set aside as
// "user.key.bad" beside it and a new key is made; blobs sealed before cannot
// be opened any more, which `take_key_replaced_notice` lets callers say once.
// Links, files of another user and unreadable keys are never replaced.
//
// Both functions may be called from any thread and from several processes at
// once: the first to need the key creates it, the others read that one.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform::user_secret {

// Largest input of either direction, in bytes.
inline constexpr std::size_t kMaxInputBytes = 65536;

enum class Failure {
  too_large,        // the input is over kMaxInputBytes
  key_unavailable,  // the user's key cannot be found, read or made
  failed,           // not a blob of this user and computer, damaged, or the cipher failed
};

// Seals `bytes`; the blob is 32 bytes longer than the input, so only inputs of
// up to kMaxInputBytes - 32 give a blob that `unprotect` accepts.
std::expected<std::string, Failure> protect(std::span<const char> bytes);

// Opens a blob made by `protect` for this user on this computer.
std::expected<std::string, Failure> unprotect(std::span<const char> blob);

// True exactly once after a damaged key was replaced, across all threads and
// processes of the user: the first caller takes the notice, later ones get
// false until the key is replaced again.
bool take_key_replaced_notice();

}  // namespace platform::user_secret
