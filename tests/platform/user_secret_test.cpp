#include "platform/user_secret.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::user_secret::Failure;
using platform::user_secret::kMaxInputBytes;
using platform::user_secret::protect;
using platform::user_secret::unprotect;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

std::span<const char> bytes(const std::string& s) { return {s.data(), s.size()}; }

class UserSecretTest : public ::testing::Test {
 protected:
  TempDir config;
  ScopedEnv env{"XDG_CONFIG_HOME", config.path().string()};
  fs::path key() const { return config / "kivo-tools" / "user.key"; }
};

TEST_F(UserSecretTest, RoundTripsAnyBytesUpToTheLimit) {
  // The largest input whose blob still fits the same limit.
  const std::string largest(kMaxInputBytes - 32, 'k');
  for (const std::string& plain : {std::string(), std::string("\0\xff\n", 3), largest}) {
    auto blob = protect(bytes(plain));
    ASSERT_TRUE(blob.has_value()) << plain.size();
    EXPECT_EQ(blob->size(), plain.size() + 32);
    auto back = unprotect(bytes(*blob));
    ASSERT_TRUE(back.has_value()) << plain.size();
    EXPECT_EQ(*back, plain);
  }
  // A fresh nonce each time: the same input never gives the same blob.
  EXPECT_NE(protect(bytes("same")).value(), protect(bytes("same")).value());

  const std::string over(kMaxInputBytes + 1, 'k');
  EXPECT_EQ(protect(bytes(over)).error(), Failure::too_large);
  EXPECT_EQ(unprotect(bytes(over)).error(), Failure::too_large);
}

TEST_F(UserSecretTest, ConcurrentFirstUseAgreesOnOneKey) {
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&blobs, i] { blobs[i] = protect(bytes("value " + std::to_string(i))).value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(unprotect(bytes(blobs[i])).value_or("<failed>"), "value " + std::to_string(i));
  }
  // Only the key is left in its folder: no temporary files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(key().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"user.key"});
}

// A key cut short (or grown) can open nothing and would refuse every save for
// good: it is set aside for whatever it may still recover and a new key is made.
TEST_F(UserSecretTest, ADamagedKeyIsSetAsideAndReplaced) {
  const std::string cut(31, 'k');
  write_text(key(), cut);
  auto blob = protect(bytes("after"));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(unprotect(bytes(*blob)).value(), "after");
  EXPECT_EQ(fs::file_size(key()), 32u);
  EXPECT_EQ(test_support::read_text(key().parent_path() / "user.key.bad"), cut);
  // The notice is there for one taker only.
  EXPECT_TRUE(platform::user_secret::take_key_replaced_notice());
  EXPECT_FALSE(platform::user_secret::take_key_replaced_notice());
  // The key is sound now: nothing more is set aside, no notice appears.
  ASSERT_TRUE(protect(bytes("again")).has_value());
  EXPECT_FALSE(platform::user_secret::take_key_replaced_notice());

  // Damaged again: the earlier damaged key is kept too.
  write_text(key(), std::string(33, 'j'));
  ASSERT_TRUE(unprotect(bytes(*blob)).error() == Failure::failed);
  EXPECT_EQ(test_support::read_text(key().parent_path() / "user.key.bad"), cut);
  EXPECT_EQ(test_support::read_text(key().parent_path() / "user.key.bad.2"), std::string(33, 'j'));
  EXPECT_TRUE(platform::user_secret::take_key_replaced_notice());
}

TEST_F(UserSecretTest, ConcurrentUsersOfADamagedKeyReplaceItOnce) {
  write_text(key(), std::string(31, 'k'));
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&blobs, i] { blobs[i] = protect(bytes("value " + std::to_string(i))).value_or(""); });
  }
  for (auto& t : threads) t.join();
  // All agree on one new key; the damaged one was set aside once.
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(unprotect(bytes(blobs[i])).value_or("<failed>"), "value " + std::to_string(i));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(key().parent_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.key", "user.key.bad", "user.key.replaced"}));
  EXPECT_TRUE(platform::user_secret::take_key_replaced_notice());
}

TEST_F(UserSecretTest, AKeyThatIsNoFileOfOursIsNeverReplaced) {
  // A link in place of the key is not followed, and not moved.
  write_text(config / "elsewhere", std::string(32, 'k'));
  fs::create_directories(key().parent_path());
  fs::create_symlink(config / "elsewhere", key());
  EXPECT_EQ(protect(bytes("x")).error(), Failure::key_unavailable);
  EXPECT_TRUE(fs::is_symlink(key()));

  // Nor is a folder.
  fs::remove(key());
  fs::create_directories(key());
  EXPECT_EQ(protect(bytes("x")).error(), Failure::key_unavailable);
  EXPECT_TRUE(fs::is_directory(key()));
  EXPECT_FALSE(fs::exists(key().parent_path() / "user.key.bad"));
  EXPECT_FALSE(platform::user_secret::take_key_replaced_notice());
}

TEST_F(UserSecretTest, KeyReadableByOthersIsMadeOwnerOnly) {
  ASSERT_TRUE(protect(bytes("x")).has_value());
  fs::permissions(key(), fs::perms(0644));
  ASSERT_TRUE(protect(bytes("x")).has_value());
  EXPECT_EQ(test_support::mode_of(key()), 0600u);
}

TEST_F(UserSecretTest, NoConfigFolderMeansNoKey) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(protect(bytes("x")).error(), Failure::key_unavailable);
}

}  // namespace
