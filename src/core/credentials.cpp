#include "core/credentials.hpp"

#include <filesystem>
#include <system_error>

#include "core/paths.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/user_secret.hpp"

namespace core::credentials {
namespace {

// Kept word for word: users and support know the sentence.
constexpr const char* kCipherFailed = "Windows could not protect/unprotect this credential for the current user";
constexpr const char* kTooLarge = "Protected credential is too large";
constexpr const char* kKeyReplaced =
    "The key protecting saved credentials was damaged and has been replaced; enter earlier saved credentials again";

static_assert(kMaxProtectedBytes == platform::user_secret::kMaxInputBytes);

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Valid UTF-8 of at most 8,192 bytes with no C0 or C1 control character and no DEL.
bool valid_value(std::string_view value) {
  if (value.size() > kMaxValueBytes) return false;
  const auto chars = text::decode_utf8(value);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::filesystem::path file_of(const std::filesystem::path& data_dir, std::string_view name) {
  return data_dir / (std::string(name) + ".secret");
}

std::string missing_message(std::string_view name) {
  const std::string upper = text::ascii_upper(name);
  return "Set the " + std::string(name) + " credential in the module or KIVO_TOOLS_" + upper;
}

}  // namespace

Result<std::string> unprotect(const std::filesystem::path& data_dir, std::string_view name) {
  if (!valid_name(name)) return fail("Invalid credential name");

  const std::string variable = "KIVO_TOOLS_" + text::ascii_upper(name);
  if (auto value = platform::env::get(variable.c_str()); value && text::is_valid_utf8(*value)) {
    if (!valid_value(*value)) return fail("Invalid environment credential");
    return *value;
  }

  auto blob = storage::read_file(file_of(data_dir, name), kMaxProtectedBytes);
  if (!blob) {
    if (blob.error().kind == storage::ReadFailure::too_large) return fail(kTooLarge);
    return fail(missing_message(name));
  }

  auto plain = platform::user_secret::unprotect(*blob);
  if (!plain) {
    if (plain.error() == platform::user_secret::Failure::too_large) return fail(kTooLarge);
    // Said once, at the first credential that the new key cannot open.
    if (plain.error() == platform::user_secret::Failure::failed && platform::user_secret::take_key_replaced_notice()) {
      return fail(kKeyReplaced);
    }
    return fail(kCipherFailed);
  }
  if (!text::is_valid_utf8(*plain)) return fail("Invalid protected credential");
  return std::move(*plain);
}

Status protect(const std::filesystem::path& data_dir, std::string_view name, std::string_view value) {
  if (!valid_name(name)) return fail("Invalid credential name");
  if (!valid_value(value)) return fail("Invalid credential");

  const auto path = file_of(data_dir, name);
  if (value.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a missing file is no error
    if (ec) return fail("Cannot remove credential");
    return {};
  }

  auto blob = platform::user_secret::protect(std::span<const char>(value.data(), value.size()));
  if (!blob) return fail(kCipherFailed);
  // Owner-only: the blob is bound to the user, and nobody else needs to see it.
  if (!storage::write_private_file_atomic(path, std::string_view(*blob))) return fail("Cannot save protected credential");
  return {};
}

}  // namespace core::credentials
