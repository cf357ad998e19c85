#include "core/clients.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using core::clients::Clients;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* kInvalid = "Client identifiers contain invalid characters";

class ClientsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv launcher{"KIVO_UPDATE_LAUNCHER", std::nullopt};

  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path primary() const { return dir / "data" / "clients.json"; }
};

TEST_F(ClientsTest, NeitherFilePresentGivesEmptyIdentifiers) {
  auto ids = Clients::load(data());
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_EQ(*ids, Clients{});
  EXPECT_EQ(Clients::client_id(data(), "twitch", ""), "");
}

TEST_F(ClientsTest, ReadsOnlyTheThreeStringMembers) {
  struct Case {
    const char* text;
    Clients expected;  // when `error` is empty
    const char* error;  // a part of the message; "path" stands for the file's path
  };
  const Case cases[] = {
      {"{}", {}, ""},
      {"  \n{\"kick\": \"k-1.x_Y\"}\n\n", {"", "", "k-1.x_Y"}, ""},
      {R"({"youtube": "y", "twitch": "t"})", {"t", "y", ""}, ""},
      {"", {}, "path"},
      {"{} x", {}, "path"},
      {"[]", {}, "expected a map"},
      {R"({"twitch": "a", "twitter": "b"})", {}, "unknown field `twitter`"},
      {R"({"twitch": "a", "twitch": "b"})", {}, "duplicate field `twitch`"},
      {R"({"kick": null})", {}, "invalid type: null"},
      {R"({"kick": 5})", {}, "invalid type: integer"},
      {R"({"twitch": "a b"})", {}, kInvalid},
      {"{\"youtube\": \"caf\xc3\xa9\"}", {}, kInvalid},
  };
  for (const auto& c : cases) {
    write_text(primary(), c.text);
    auto ids = Clients::load(data());
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(ids.has_value()) << c.text << " -> " << ids.error();
      EXPECT_EQ(*ids, c.expected) << c.text;
      continue;
    }
    ASSERT_FALSE(ids.has_value()) << c.text;
    const std::string want = c.error == std::string("path") ? primary().string() + ": " : c.error;
    EXPECT_NE(ids.error().find(want), std::string::npos) << c.text << " -> " << ids.error();
    if (std::string(c.error) != kInvalid) {
      EXPECT_TRUE(ids.error().starts_with(primary().string() + ": ")) << ids.error();
    } else {
      EXPECT_EQ(ids.error(), kInvalid);
    }
  }
}

TEST_F(ClientsTest, IdentifierLengthAndSizeLimits) {
  Clients ids;
  ids.kick = std::string(256, 'a');
  EXPECT_TRUE(ids.validate().has_value());
  ids.kick += 'a';
  EXPECT_EQ(ids.validate().error(), kInvalid);

  // Exactly 4,096 bytes is read; one more is refused before parsing.
  std::string text = "{\"twitch\": \"abc\"}";
  text += std::string(4096 - text.size(), ' ');
  write_text(primary(), text);
  ASSERT_TRUE(Clients::load(data()).has_value());
  EXPECT_EQ(Clients::client_id(data(), "twitch", ""), "abc");

  write_text(primary(), text + " ");
  EXPECT_EQ(Clients::load(data()).error(), "Client configuration exceeds limit");
  for (const char* provider : {"twitch", "youtube", "kick"}) EXPECT_EQ(Clients::client_id(data(), provider, ""), "");
}

TEST_F(ClientsTest, ConfiguredIdentifierWinsWhenNotBlank) {
  write_text(primary(), R"({"twitch": "stored", "youtube": "yt", "kick": "kk"})");
  EXPECT_EQ(Clients::client_id(data(), "twitch", "  own \t"), "own");
  EXPECT_EQ(Clients::client_id(data(), "twitch", "\xc2\xa0own\xe3\x80\x80"), "own");  // Unicode spaces
  EXPECT_EQ(Clients::client_id(data(), "twitch", "   "), "stored");
  EXPECT_EQ(Clients::client_id(data(), "youtube", ""), "yt");
  EXPECT_EQ(Clients::client_id(data(), "kick", ""), "kk");
  EXPECT_EQ(Clients::client_id(data(), "Twitch", ""), "");
  EXPECT_EQ(Clients::client_id(data(), "twitter", ""), "");

  // No caching: a saved change is used by the next call.
  write_text(primary(), R"({"twitch": "changed"})");
  EXPECT_EQ(Clients::client_id(data(), "twitch", ""), "changed");
}

TEST_F(ClientsTest, DefaultFileFromTheLauncherFolderUnlessClientsJsonExists) {
  // A staged update copy runs from elsewhere; the installed executable's folder
  // is the second search folder.
  const auto install = dir / "install";
  write_text(install / "kivo_tools", "");
  write_text(install / "desktop-clients.json", R"({"twitch": "shipped"})");
  ScopedEnv staged("KIVO_UPDATE_LAUNCHER", (install / "kivo_tools").string());
  EXPECT_EQ(Clients::chosen_file(data()), install / "desktop-clients.json");
  EXPECT_EQ(Clients::client_id(data(), "twitch", ""), "shipped");

  // A damaged clients.json is reported, never replaced by the defaults.
  write_text(primary(), "{");
  EXPECT_EQ(Clients::chosen_file(data()), primary());
  EXPECT_FALSE(Clients::load(data()).has_value());
  EXPECT_EQ(Clients::client_id(data(), "twitch", ""), "");
}

TEST_F(ClientsTest, FolderNamedLikeTheDefaultFileDoesNotCount) {
  const auto install = dir / "install";
  write_text(install / "kivo_tools", "");
  std::filesystem::create_directories(install / "desktop-clients.json");
  ScopedEnv staged("KIVO_UPDATE_LAUNCHER", (install / "kivo_tools").string());
  EXPECT_NE(Clients::chosen_file(data()), install / "desktop-clients.json");
  auto ids = Clients::load(data());
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_EQ(*ids, Clients{});
}

TEST_F(ClientsTest, SavesTheExactFormAndReadsItBack) {
  const Clients ids{"tw", "yt.apps", "k_1"};
  EXPECT_EQ(ids.to_json_text(), "{\n  \"twitch\": \"tw\",\n  \"youtube\": \"yt.apps\",\n  \"kick\": \"k_1\"\n}\n");
  EXPECT_EQ(Clients{}.to_json_text(), "{\n  \"twitch\": \"\",\n  \"youtube\": \"\",\n  \"kick\": \"\"\n}\n");

  ASSERT_TRUE(ids.save_file(data()).has_value());
  EXPECT_EQ(test_support::read_text(primary()), ids.to_json_text());
  EXPECT_EQ(Clients::load(data()).value(), ids);

  const Clients bad{"has space", "", ""};
  EXPECT_EQ(bad.save_file(data()).error(), kInvalid);
  EXPECT_EQ(Clients::load(data()).value(), ids);
}

}  // namespace
