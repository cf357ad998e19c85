// Public client identifiers of the applications registered with Twitch,
// YouTube and Kick, used to sign the user in.
//
// They are no secrets and are not built in: they come from "clients.json" in
// the data folder (edited on the Connections page) or, when that file does not
// exist, from "desktop-clients.json" delivered beside the executable. Once
// "clients.json" exists only it is read, even when it is damaged.
//
// Nothing is cached: every call reads the file again, so a saved change is used
// by the next sign-in. All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::clients {

// Largest identifiers file read, in bytes.
inline constexpr std::size_t kMaxFileBytes = 4096;
// Longest identifier, in bytes.
inline constexpr std::size_t kMaxIdBytes = 256;

// Three identifiers, each empty when not configured. A valid identifier holds
// only ASCII letters, digits, '-', '.' and '_', at most 256 bytes.
struct Clients {
  std::string twitch;
  std::string youtube;
  std::string kick;

  // Reads the identifiers file chosen as described above. Neither file present
  // gives three empty identifiers. Failure: "Client configuration exceeds
  // limit" (over 4,096 bytes), "<path>: <reason>" for a read or JSON error (an
  // empty file, a member other than twitch/youtube/kick, a repeated member or a
  // non-string value), or the validation sentence.
  static Result<Clients> load(const std::filesystem::path& data_dir);

  // The same rules for one given file; a missing file gives empty identifiers.
  static Result<Clients> load_file(const std::filesystem::path& file);
  // The same rules for the text of such a file; `file` names it in messages.
  static Result<Clients> parse(const std::filesystem::path& file, std::string_view text);

  // The file `load` reads: clients.json in the data folder when it exists, else
  // the first desktop-clients.json file in the tool search folders, else
  // desktop-clients.json in the executable's folder (which then is missing).
  static std::filesystem::path chosen_file(const std::filesystem::path& data_dir);

  // Success, or "Client identifiers contain invalid characters" when an
  // identifier is too long or holds another byte. Empty identifiers pass.
  Status validate() const;

  // The identifier to use for `provider` ("twitch", "youtube" or "kick", exact
  // lower case): `configured` trimmed of white space when anything is left,
  // else the loaded one. Never fails: any load error, or an unknown provider,
  // gives the empty text, which means "not configured".
  static std::string client_id(const std::filesystem::path& data_dir, std::string_view provider,
                               std::string_view configured);

  // The file form: two-space pretty JSON with twitch, youtube and kick always
  // present in that order, and one line feed at the end.
  std::string to_json_text() const;

  // Validates, then writes clients.json in `folder` atomically. Failure: the
  // validation sentence or "<path>: <reason>".
  Status save_file(const std::filesystem::path& folder) const;

  bool operator==(const Clients&) const = default;
};

}  // namespace core::clients
