#include "core/credentials.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/user_secret.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::credentials::protect;
using core::credentials::unprotect;
using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* kCipherFailed = "Windows could not protect/unprotect this credential for the current user";

class CredentialsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  ScopedEnv twitch_env{"KIVO_TOOLS_TWITCH_TOKEN", std::nullopt};
  ScopedEnv broker_env{"KIVO_TOOLS_CHAT_BROKER_TOKEN", std::nullopt};
  ScopedEnv kick_env{"KIVO_TOOLS_KICK_TOKEN", std::nullopt};

  fs::path data() const { return dir / "data"; }
  fs::path secret(const std::string& name) const { return dir / "data" / (name + ".secret"); }
  fs::path key() const { return dir / "config" / "kivo-tools" / "user.key"; }
};

TEST_F(CredentialsTest, SavesEncryptedOwnerOnlyAndLoadsBack) {
  const std::string value = R"({"access_token":"abc123secret","scopes":["chat:read"]})";
  ASSERT_TRUE(protect(data(), "twitch_token", value).has_value());
  EXPECT_EQ(unprotect(data(), "twitch_token").value(), value);

  const std::string stored = read_text(secret("twitch_token"));
  EXPECT_EQ(stored.find("abc123secret"), std::string::npos);
  EXPECT_EQ(mode_of(secret("twitch_token")), 0600u);
  // The key lives outside the data folder, private to the user.
  EXPECT_EQ(fs::file_size(key()), 32u);
  EXPECT_EQ(mode_of(key()), 0600u);
  EXPECT_EQ(mode_of(key().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(dir / "data" / "user.key"));

  // A second save replaces the first; non-ASCII text is fine.
  ASSERT_TRUE(protect(data(), "twitch_token", "caf\xc3\xa9 \xe2\x82\xac").has_value());
  EXPECT_EQ(unprotect(data(), "twitch_token").value(), "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);
}

TEST_F(CredentialsTest, RefusesBadNamesWithoutTouchingAnything) {
  const std::string names[] = {"", "Twitch-Token", std::string(65, 'a'), "a b", "tok\xc3\xa9n", "../x", "a.b"};
  for (const auto& name : names) {
    EXPECT_EQ(unprotect(data(), name).error(), "Invalid credential name") << name;
    EXPECT_EQ(protect(data(), name, "value").error(), "Invalid credential name") << name;
    EXPECT_EQ(protect(data(), name, "").error(), "Invalid credential name") << name;
  }
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_FALSE(fs::exists(dir / "config"));

  const std::string longest(64, 'Z');
  ASSERT_TRUE(protect(data(), longest, "v").has_value());
  EXPECT_EQ(unprotect(data(), longest).value(), "v");
}

TEST_F(CredentialsTest, RefusesBadValues) {
  const std::string bad[] = {
      "line\nbreak", "tab\there", std::string("nul\0x", 5), "del\x7f", "c1\xc2\x85", "c1\xc2\x9f",
      "\xff\xfe", std::string(8193, 'a'),
  };
  for (const auto& value : bad) {
    EXPECT_EQ(protect(data(), "youtube_token", value).error(), "Invalid credential") << value.size();
  }
  EXPECT_FALSE(fs::exists(secret("youtube_token")));

  // Boundaries that pass: exactly 8,192 bytes, U+00A0 right after the C1 range.
  for (const std::string& value : {std::string(8192, 'x'), std::string("nbsp\xc2\xa0")}) {
    ASSERT_TRUE(protect(data(), "youtube_token", value).has_value());
    EXPECT_EQ(unprotect(data(), "youtube_token").value(), value);
  }
}

TEST_F(CredentialsTest, MissingCredentialNamesTheVariable) {
  EXPECT_EQ(unprotect(data(), "kick_token").error(), "Set the kick_token credential in the module or KIVO_TOOLS_KICK_TOKEN");
  // The name in the caller's case, the variable in upper case.
  EXPECT_EQ(unprotect(data(), "Kick_Token").error(), "Set the Kick_Token credential in the module or KIVO_TOOLS_KICK_TOKEN");
  // A folder in the way reads as missing too.
  fs::create_directories(secret("kick_token"));
  EXPECT_EQ(unprotect(data(), "kick_token").error(), "Set the kick_token credential in the module or KIVO_TOOLS_KICK_TOKEN");
}

TEST_F(CredentialsTest, EnvironmentOverrideRules) {
  ASSERT_TRUE(protect(data(), "chat_broker_token", "from-file").has_value());
  ASSERT_TRUE(protect(data(), "twitch_token", "from-file").has_value());
  {
    ScopedEnv tab("KIVO_TOOLS_CHAT_BROKER_TOKEN", "a\tb");
    EXPECT_EQ(unprotect(data(), "chat_broker_token").error(), "Invalid environment credential");
  }
  {
    ScopedEnv long_value("KIVO_TOOLS_CHAT_BROKER_TOKEN", std::string(8193, 'e'));
    EXPECT_EQ(unprotect(data(), "chat_broker_token").error(), "Invalid environment credential");
  }
  {
    ScopedEnv empty("KIVO_TOOLS_TWITCH_TOKEN", "");
    EXPECT_EQ(unprotect(data(), "twitch_token").value(), "");
  }
  {
    // Not UTF-8: passed over, the file is used.
    ScopedEnv garbage("KIVO_TOOLS_TWITCH_TOKEN", "\xff\xfe");
    EXPECT_EQ(unprotect(data(), "twitch_token").value(), "from-file");
  }
  {
    // The override wins for loading but saving still acts on the file.
    ScopedEnv set("KIVO_TOOLS_TWITCH_TOKEN", "from-env");
    EXPECT_EQ(unprotect(data(), "twitch_token").value(), "from-env");
    ASSERT_TRUE(protect(data(), "twitch_token", "saved-meanwhile").has_value());
    EXPECT_EQ(unprotect(data(), "twitch_token").value(), "from-env");
  }
  EXPECT_EQ(unprotect(data(), "twitch_token").value(), "saved-meanwhile");
  {
    // An override also answers for a credential that has no file.
    ScopedEnv set("KIVO_TOOLS_KICK_TOKEN", "k");
    EXPECT_EQ(unprotect(data(), "kick_token").value(), "k");
  }
}

TEST_F(CredentialsTest, EmptyValueRemoves) {
  EXPECT_TRUE(protect(data(), "kick_client_secret", "").has_value());  // never saved
  ASSERT_TRUE(protect(data(), "kick_client_secret", "s3cret").has_value());
  ASSERT_TRUE(fs::exists(secret("kick_client_secret")));
  ASSERT_TRUE(protect(data(), "kick_client_secret", "").has_value());
  EXPECT_FALSE(fs::exists(secret("kick_client_secret")));
  EXPECT_TRUE(unprotect(data(), "kick_client_secret").error().starts_with("Set the kick_client_secret credential"));

  // Something that cannot be removed: a folder with content under that name.
  write_text(secret("kick_client_secret") / "inside", "x");
  EXPECT_EQ(protect(data(), "kick_client_secret", "").error(), "Cannot remove credential");
}

TEST_F(CredentialsTest, FileFromAnotherUserOrTamperedIsRefused) {
  ASSERT_TRUE(protect(data(), "social_youtube_token", "refresh-me").has_value());
  const std::string blob = read_text(secret("social_youtube_token"));
  {
    // Another user has another key.
    TempDir other;
    ScopedEnv other_config("XDG_CONFIG_HOME", other.path().string());
    EXPECT_EQ(unprotect(data(), "social_youtube_token").error(), kCipherFailed);
  }
  EXPECT_EQ(unprotect(data(), "social_youtube_token").value(), "refresh-me");

  for (std::size_t at : {std::size_t{0}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
    std::string changed = blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    write_text(secret("social_youtube_token"), changed);
    EXPECT_EQ(unprotect(data(), "social_youtube_token").error(), kCipherFailed) << at;
  }
  for (const std::string& cut : {std::string(), blob.substr(0, 10), blob.substr(0, blob.size() - 1)}) {
    write_text(secret("social_youtube_token"), cut);
    EXPECT_EQ(unprotect(data(), "social_youtube_token").error(), kCipherFailed) << cut.size();
  }
}

TEST_F(CredentialsTest, TooLargeFileIsRefusedBeforeDecryption) {
  write_text(secret("events_twitch_token"), std::string(65537, 'x'));
  EXPECT_EQ(unprotect(data(), "events_twitch_token").error(), "Protected credential is too large");
  // Nothing was decrypted, so no key was needed.
  EXPECT_FALSE(fs::exists(key()));
  // At the limit the blob reaches the cipher, which refuses it.
  write_text(secret("events_twitch_token"), std::string(65536, 'x'));
  EXPECT_EQ(unprotect(data(), "events_twitch_token").error(), kCipherFailed);
}

TEST_F(CredentialsTest, DecryptedBytesMustBeUtf8) {
  auto blob = platform::user_secret::protect(std::string_view("bad\xff"));
  ASSERT_TRUE(blob.has_value());
  write_text(secret("clips_twitch_token"), *blob);
  EXPECT_EQ(unprotect(data(), "clips_twitch_token").error(), "Invalid protected credential");
}

// A damaged per-user key: saving works again at once, and the first credential
// that can no longer be opened says why, once; later ones give the usual text.
TEST_F(CredentialsTest, ADamagedKeyIsReplacedAndTheLossIsToldOnce) {
  ASSERT_TRUE(protect(data(), "twitch_token", "old-twitch").has_value());
  ASSERT_TRUE(protect(data(), "kick_token", "old-kick").has_value());
  const std::string key_bytes = read_text(key());
  write_text(key(), key_bytes.substr(0, 31));

  ASSERT_TRUE(protect(data(), "chat_broker_token", "new").has_value());
  EXPECT_EQ(unprotect(data(), "chat_broker_token").value(), "new");
  EXPECT_EQ(read_text(key().parent_path() / "user.key.bad"), key_bytes.substr(0, 31));

  EXPECT_EQ(unprotect(data(), "twitch_token").error(),
            "The key protecting saved credentials was damaged and has been replaced; enter earlier saved credentials "
            "again");
  EXPECT_EQ(unprotect(data(), "kick_token").error(), kCipherFailed);
  EXPECT_EQ(unprotect(data(), "twitch_token").error(), kCipherFailed);
  // Entered again, it reads back.
  ASSERT_TRUE(protect(data(), "twitch_token", "re-entered").has_value());
  EXPECT_EQ(unprotect(data(), "twitch_token").value(), "re-entered");
}

TEST_F(CredentialsTest, SaveFailuresKeepThePreviousFileAndHideTheSystemText) {
  ASSERT_TRUE(protect(data(), "twitch_token", "old").has_value());
  // The key cannot be made: its folder's place is taken by a file.
  {
    TempDir other;
    write_text(other / "kivo-tools", "not a folder");
    ScopedEnv other_config("XDG_CONFIG_HOME", other.path().string());
    EXPECT_EQ(protect(data(), "twitch_token", "new").error(), kCipherFailed);
  }
  EXPECT_EQ(unprotect(data(), "twitch_token").value(), "old");

  // The data folder cannot be made.
  TempDir blocked;
  write_text(blocked / "file", "x");
  EXPECT_EQ(protect(blocked / "file" / "data", "twitch_token", "new").error(), "Cannot save protected credential");
}

}  // namespace
