// The chat engine's pure parts: settings text and rules, Twitch IRC lines,
// YouTube video references, Kick webhook checks and PKCE.
#include <gtest/gtest.h>

#include "chat/config.hpp"
#include "chat/kick.hpp"
#include "chat/message.hpp"
#include "chat/oauth.hpp"
#include "chat/twitch_chat.hpp"
#include "chat/state.hpp"
#include "chat/youtube_ref.hpp"
#include "support/rsa_test_key.hpp"
#include "support/temp_dir.hpp"

namespace chat {
namespace {

Config valid_config() {
  Config c;
  c.token = std::string(64, 'a');
  return c;
}

TEST(ChatConfig, DefaultsWriteTheGoldenFile) {
  Config c = valid_config();
  c.sources = {{Platform::twitch, "some_channel", "", true}, {Platform::kick, "kicker", "abc", false}};
  const std::string golden = R"({
  "listen": "127.0.0.1:4480",
  "token": ")" + std::string(64, 'a') + R"(",
  "sources": [
    {
      "platform": "twitch",
      "channel": "some_channel",
      "clientId": "",
      "enabled": true
    },
    {
      "platform": "kick",
      "channel": "kicker",
      "clientId": "abc",
      "enabled": false
    }
  ],
  "font": "Atkinson Hyperlegible Next",
  "fontSize": 18,
  "textColor": "#293e47",
  "background": "#ffffff",
  "transparent": true,
  "groupUser": true,
  "autoMod": false,
  "phrases": [
    "cheap viewers",
    "buy followers"
  ],
  "kickBroker": ""
}
)";
  EXPECT_EQ(c.to_text(), golden);
  auto back = Config::parse(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ChatConfig, RefusesMalformedText) {
  const std::string_view bad[] = {
      R"({"fontSize": "18"})",                  // wrong type
      R"({"font": "A", "font": "B"})",          // a key twice
      R"({"sources": [{"platform": "irc"}]})",  // unknown platform
      "[1]",  // the array form holds the values in order: a number is no listen address
      "{",
  };
  for (std::string_view text : bad) EXPECT_FALSE(Config::parse(text)) << text;
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(Config::parse(deep));
}

TEST(ChatConfig, ValidationNamesTheFirstBrokenRule) {
  struct Case {
    std::function<void(Config&)> edit;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {[](Config&) {}, std::nullopt},
      {[](Config& c) { c.listen = "0.0.0.0:4480"; },
       "Chat listens on loopback; expose a hosted broker through an HTTPS reverse proxy"},
      {[](Config& c) { c.listen = "[::1]:4480"; }, std::nullopt},
      {[](Config& c) { c.listen = "localhost"; }, "Listen address must be IP:port"},
      {[](Config& c) { c.token = "short"; }, "The page token in chat.json is invalid. Clear it to make a new one."},
      {[](Config& c) { c.font_size = 65; }, "Font size must be from 10 to 64 px"},
      {[](Config& c) { c.text_color = "293e47"; }, "Text color must be a hex color such as #293e47"},
      {[](Config& c) { c.background = "#fffffg"; }, "Background must be a hex color such as #ffffff"},
      {[](Config& c) {
         c.sources = {{Platform::twitch, "one", "", true}, {Platform::twitch, "one", "", true}};
       },
       "Duplicate chat source"},
      {[](Config& c) { c.sources = {{Platform::kick, "bad name!", "", true}}; },
       "Kick: enter the channel name as it appears in its URL"},
      {[](Config& c) { c.sources = {{Platform::youtube, "https://example.com/watch?v=dQw4w9WgXcQ", "", true}}; },
       "Use an official YouTube video URL"},
      {[](Config& c) { c.phrases = {"   "}; }, "Use up to fifty nonempty phrases of at most 120 characters"},
      {[](Config& c) { c.kick_broker = "http://broker.example"; },
       "Kick broker must be HTTPS without URL credentials, query or fragment"},
  };
  for (const Case& c : cases) {
    Config config = valid_config();
    c.edit(config);
    EXPECT_EQ(config.validate(), c.message) << config.to_text();
  }
}

TEST(ChatConfig, PageTokensAreFreshHex) {
  const std::string a = new_page_token();
  const std::string b = new_page_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(TwitchChatLines, PrivmsgOnlyFromTheRoomWithItsTags) {
  const std::string line =
      "@badge-info=;display-name=Some\\sViewer;id=abc-1;mod=1;room-id=42;user-id=7 "
      ":viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #chan :<img src=x onerror=alert(1)>\r\n";
  auto m = twitch_chat::parse_privmsg(line, "42", "chan");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Some Viewer");
  EXPECT_EQ(m->text, "<img src=x onerror=alert(1)>");  // kept as text; the page shows it as a text node
  EXPECT_EQ(m->message_id, "abc-1");
  EXPECT_TRUE(m->moderator);
  EXPECT_FALSE(m->owner);

  const std::string_view refused[] = {
      ":viewer!viewer@viewer.tmi.twitch.tv PRIVMSG #chan :no tags",
      "@display-name=A;id=1;room-id=43;user-id=7 :v PRIVMSG #chan :another room",
      "@display-name=A;id=1;room-id=42;source-room-id=99;user-id=7 :v PRIVMSG #chan :shared chat from elsewhere",
      "@display-name=A;room-id=42;user-id=7 :v PRIVMSG #chan :no id",
      "@display-name=A;id=1;room-id=42;user-id=7 :v NOTICE #chan :not a message",
  };
  for (std::string_view bad : refused) EXPECT_FALSE(twitch_chat::parse_privmsg(bad, "42", "chan")) << bad;

  EXPECT_EQ(twitch_chat::unescape_tag_value("a\\:b\\sc\\\\d\\re\\nf"), "a;b c\\d\re\nf");
}

TEST(TwitchChatLines, EachLineChangesTheChatState) {
  test_support::DataFolder data;
  auto state = std::make_shared<runtime::ChatState>();
  Config config;
  config.sources = {{Platform::twitch, "chan", "cid", true}};
  runtime::Shared shared(data.path(), config, state);
  const runtime::ChannelAccess access{"chan", "42", "1000", "token", "cid", Platform::twitch};
  std::vector<std::string> written;
  const twitch_chat::Writer write = [&](std::string_view bytes) {
    written.emplace_back(bytes);
    return true;
  };
  const auto line = [&](const std::string& text) {
    return twitch_chat::handle_line(text + "\r\n", config.sources[0], "42", access, shared, write);
  };
  const auto privmsg = [](std::string id, std::string user, std::string text) {
    return "@display-name=U" + user + ";id=" + id + ";room-id=42;user-id=" + user + " :u!u@u PRIVMSG #chan :" + text;
  };
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const Message& m : state->snapshot().messages) out.push_back(m.message_id);
    return out;
  };

  EXPECT_FALSE(line("PING :tmi.twitch.tv"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("PONG :tmi.twitch.tv"), std::string::npos);
  EXPECT_FALSE(line("@room-id=42 :tmi.twitch.tv ROOMSTATE #chan"));
  EXPECT_EQ(state->statuses().at(0).second, "Connected");
  EXPECT_FALSE(line(privmsg("a1", "7", "first")));
  EXPECT_FALSE(line(privmsg("a2", "8", "second")));
  EXPECT_FALSE(line(privmsg("a3", "7", "third")));
  EXPECT_FALSE(line(privmsg("a4", "9", "bad \xFF\xFE bytes")));  // read lossily, still text
  EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_FALSE(line("@room-id=42;target-msg-id=a2 :tmi.twitch.tv CLEARMSG #chan :second"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "a3", "a4"}));
  EXPECT_FALSE(line("@room-id=43;target-user-id=7 :tmi.twitch.tv CLEARCHAT #other :u"));  // another room
  EXPECT_EQ(ids().size(), 3u);
  EXPECT_FALSE(line("@room-id=42;target-user-id=7 :tmi.twitch.tv CLEARCHAT #chan :u"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a4"}));
  EXPECT_FALSE(line("@msg-id=raid;room-id=42 :tmi.twitch.tv USERNOTICE #chan"));
  EXPECT_EQ(state->snapshot().events.back(), "Twitch: raid");
  EXPECT_FALSE(line("@room-id=42 :tmi.twitch.tv CLEARCHAT #chan"));
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(line(":tmi.twitch.tv NOTICE * :Login authentication failed"),
            "Twitch chat authentication expired; authorize again");
}

TEST(YouTubeReference, VideoIdsFromOfficialAddressesOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the id, or the error
    bool ok;
  };
  const Case cases[] = {
      {"dQw4w9WgXcQ", "dQw4w9WgXcQ", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ", true},
      {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ", true},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ", true},
      {"http://www.youtube.com/watch?v=dQw4w9WgXcQ", "Invalid YouTube URL", false},
      {"https://user@www.youtube.com/watch?v=dQw4w9WgXcQ", "Invalid YouTube URL", false},
      {"https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ", "Use an official YouTube video URL", false},
      {"https://www.youtube.com/watch?v=short", "Invalid YouTube video id", false},
      {"not a url", "Enter a YouTube live video URL or video id", false},
  };
  for (const Case& c : cases) {
    auto id = runtime::youtube_video_id(c.text);
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *id : std::string(id.error()), c.expected) << c.text;
  }
}

TEST(ProviderSignIn, PkceChallengeIsTheS256OfTheVerifier) {
  // Computed apart with `openssl dgst -sha256 -binary | base64`, made URL-safe and unpadded.
  EXPECT_EQ(oauth::code_challenge("dBjftJeZ4CVP-mJ0kWF9zEyKe2oeMWbJRi0wYE5fJ5M"),
            "-KdSjLgAmrthQZNSPDlmku-2QEFQ-PiL5qh8Plno6O4");
}


TEST(KickWebhooks, SignaturesKeysAndEncodings) {
  const test_support::RsaTestKey key(2048);
  ASSERT_TRUE(key.usable());
  const std::string signed_bytes = "id-1.2026-01-01T00:00:00Z.{\"a\":1}";
  const std::string signature = key.sign(signed_bytes);
  EXPECT_TRUE(kick::verify_signature(signed_bytes, key.public_der(), signature));
  EXPECT_FALSE(kick::verify_signature(signed_bytes + " ", key.public_der(), signature));
  std::string flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(kick::verify_signature(signed_bytes, key.public_der(), flipped));
  EXPECT_FALSE(kick::verify_signature(signed_bytes, key.public_der().substr(1), signature));  // broken DER

  const test_support::RsaTestKey weak(1024);
  EXPECT_FALSE(kick::verify_signature(signed_bytes, weak.public_der(), weak.sign(signed_bytes)));

  EXPECT_EQ(kick::decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(kick::decode_base64(""), "");
  for (std::string_view bad : {"aGVsbG8", "aGVsbG8=x", "aGVs*G8=", "aGVsbB=="  /* non-canonical padding bits */}) {
    EXPECT_FALSE(kick::decode_base64(bad)) << bad;
  }

  EXPECT_EQ(kick::parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(kick::parse_rfc3339("2026-01-01T01:00:00+01:00"), kick::parse_rfc3339("2026-01-01T00:00:00Z"));
  for (std::string_view bad : {"2026-01-01", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00", "yesterday"}) {
    EXPECT_FALSE(kick::parse_rfc3339(bad)) << bad;
  }
}

TEST(KickWebhooks, ReplayCacheKeepsOneBodyPerIdAndForgetsFailures) {
  kick::ReplayCache cache;
  using Seen = kick::ReplayCache::Seen;
  EXPECT_EQ(cache.record("a", "digest-1"), Seen::fresh);
  EXPECT_EQ(cache.record("a", "digest-1"), Seen::repeat);
  EXPECT_EQ(cache.record("a", "digest-2"), Seen::conflict);
  // A delivery whose processing failed is forgotten, so Kick's retry is processed.
  cache.forget("a");
  EXPECT_EQ(cache.record("a", "digest-1"), Seen::fresh);
  // Bounded: the oldest entries leave once 2000 are held.
  for (int i = 0; i < 2000; ++i) cache.record("n" + std::to_string(i), "d");
  EXPECT_EQ(cache.record("a", "digest-1"), Seen::fresh);
}

TEST(ChatSnapshot, ParsesWhatItServesAndRefusesWrongTypes) {
  Snapshot s;
  s.messages.push_back({3, Platform::kick, "9", "chan", "m1", "u1", "<b>name</b>", "text & more", true, false});
  s.events = {"Kick: connected"};
  s.statuses = {{"Kick kicker", "Connected"}};
  s.chatters = {"a"};
  s.sequence = 3;
  s.revision = 5;
  const std::string body = served_state(s, 5, 2, true);
  auto back = parse_snapshot(body);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_FALSE(parse_snapshot(R"({"messages": 1, "events": [], "statuses": [], "chatters": [], "sequence": 0, "revision": 0})"));
  EXPECT_FALSE(parse_snapshot(R"({"sequence": 1, "sequence": 2})"));
}

}  // namespace
}  // namespace chat
