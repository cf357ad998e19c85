#include "relay/target.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(RelayTarget, ParsesServerUrlsAndKeys) {
  struct Case {
    std::string url, key;
    std::string host;
    std::uint16_t port;
    bool secure;
    std::string app, stream_key;
  };
  const Case cases[] = {
      {"rtmp://live.example.com/app/key123", "", "live.example.com", 1935, false, "app", "key123"},
      {"RTMPS://Ingest.Example.COM/live2", "sk", "ingest.example.com", 443, true, "live2", "sk"},
      {"rtmp://h/app/extra", "sk", "h", 1935, false, "app/extra", "sk"},
      {"rtmp://h/app/a/b", "", "h", 1935, false, "app", "a/b"},
      {"  rtmp://h:+1935//app//  ", " k ", "h", 1935, false, "app", "k"},
      {"rtmp://[::1]:1936/app", "k", "::1", 1936, false, "app", "k"},
      {"rtmp://h:00019/app", "k", "h", 19, false, "app", "k"},
  };
  for (const Case& c : cases) {
    auto t = parse_target(c.url, c.key);
    ASSERT_TRUE(t) << c.url << ": " << t.error();
    EXPECT_EQ(t->target.host, c.host) << c.url;
    EXPECT_EQ(t->target.port, c.port) << c.url;
    EXPECT_EQ(t->target.secure, c.secure) << c.url;
    EXPECT_EQ(t->target.app, c.app) << c.url;
    EXPECT_EQ(t->key, c.stream_key) << c.url;
  }
}

TEST(RelayTarget, RefusesWithOneSentenceEach) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "k", ": missing rtmp:// or rtmps://"},
      {"host/app/secret", "", "****: missing rtmp:// or rtmps://"},
      {"http://h/app", "k", "unsupported scheme http://. Use rtmp:// or rtmps://."},
      {"://h/app", "k", "unsupported scheme ://. Use rtmp:// or rtmps://."},
      {"rtmp://user:pw@h/app", "k", "user names and passwords in the URL are not supported"},
      {"rtmp://[::1/app", "k", "unterminated [ in the IPv6 address"},
      {"rtmp://[::1]x/app", "k", "invalid text after the IPv6 address"},
      {"rtmp://[]/app", "k", "invalid IPv6 address []"},
      {"rtmp://:1935/app", "k", "missing host name"},
      {"rtmp://h*st/app", "k", "invalid host name h*st"},
      {"rtmp://h:0/app", "k", "invalid port 0"},
      {"rtmp://h:65536/app", "k", "invalid port 65536"},
      {"rtmp://h:/app", "k", "invalid port "},
      {"rtmp://h:-1/app", "k", "invalid port -1"},
      {"rtmp://h/ap p", "k", "the URL path contains spaces or control characters"},
      {"rtmp://h", "k", "rtmp://h: missing application name, as in rtmp://live.twitch.tv/app"},
      {"rtmp://h///", "k", "rtmp://h///: missing application name, as in rtmp://live.twitch.tv/app"},
      {"rtmp://h/app", "   ", "stream key missing. Add it in the Stream key field or at the end of the Server URL."},
      {"rtmp://h/app", "a b", "the stream key contains spaces or control characters"},
  };
  for (const auto& [url, key, message] : cases) {
    auto t = parse_target(url, key);
    ASSERT_FALSE(t) << url;
    EXPECT_EQ(t.error(), message) << url;
  }
}

TEST(RelayTarget, MasksUrlsAfterTheApplication) {
  EXPECT_EQ(mask_url("rtmp://h/app/secret"), "rtmp://h/app/****");
  EXPECT_EQ(mask_url("rtmp://u@h:1/app/a/b"), "rtmp://u@h:1/app/****");
  EXPECT_EQ(mask_url("rtmp://h//app/secret"), "rtmp://h/app/****");
  EXPECT_EQ(mask_url("rtmp://host/app/"), "rtmp://host/app/");
  EXPECT_EQ(mask_url("rtmp://host/app"), "rtmp://host/app");
  EXPECT_EQ(mask_url("rtmp://host"), "rtmp://host");
  EXPECT_EQ(mask_url("no-scheme"), "****");
  EXPECT_EQ(mask_url(""), "");
}

TEST(RelayTarget, SecretsAreLongestFirstAndMaskedWhole) {
  Config c;
  c.ingest_key = "abcdefghijkl";
  c.destinations.push_back({"a", "rtmp://h/app/urlkey-abcdefghijkl-long", "", true, std::nullopt});
  c.destinations.push_back({"b", "rtmp://h/app", " spaced ", false, std::nullopt});
  c.destinations.push_back({"c", "rtmp://h/app", "", true, std::nullopt});
  const auto secrets = collect_secrets(c);
  ASSERT_EQ(secrets.size(), 3u);
  EXPECT_EQ(secrets[0], "urlkey-abcdefghijkl-long");
  EXPECT_EQ(secrets[1], "abcdefghijkl");
  EXPECT_EQ(secrets[2], "spaced");
  EXPECT_EQ(mask_keys("a urlkey-abcdefghijkl-long b abcdefghijkl abcdefghijkl", secrets), "a **** b **** ****");
  EXPECT_EQ(mask_keys("nothing here", {"", "zz"}), "nothing here");
}

TEST(RelayTarget, TcUrlsAndServerTexts) {
  EXPECT_EQ(tc_url({"host", 1935, false, "app"}), "rtmp://host/app");
  EXPECT_EQ(tc_url({"host", 443, true, "app"}), "rtmps://host/app");
  EXPECT_EQ(tc_url({"host", 1936, false, "app"}), "rtmp://host:1936/app");
  EXPECT_EQ(tc_url({"::1", 1935, false, "app"}), "rtmp://[::1]/app");
  EXPECT_TRUE(is_refusal_code("NetStream.Publish.BadName"));
  EXPECT_TRUE(is_refusal_code("NetStream.Unpublish.Success"));
  EXPECT_FALSE(is_refusal_code("NetStream.Publish.Start"));
  EXPECT_FALSE(is_refusal_code("netstream.publish.badname"));
  EXPECT_EQ(clean_server_text("bad\r\nname\x7F\xC2\x85!"), "badname!");
  EXPECT_EQ(clean_server_text(std::string(500, 'x')).size(), 120u);
}

}  // namespace
}  // namespace relay
