#include "relay/config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace relay {
namespace {

using test_support::DataFolder;

TEST(RelayConfig, MissingFileGivesDefaultsAndWritesNothing) {
  DataFolder dir;
  auto config = Config::load(dir / "relay.json");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, Config{});
  EXPECT_EQ(config->listen, "127.0.0.1:1935");
  EXPECT_EQ(config->app, "live");
  EXPECT_FALSE(std::filesystem::exists(dir / "relay.json"));
}

TEST(RelayConfig, ReadsLenientlyAndStrictlyByType) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {"  {}\n\t", true},
      {R"({"comment": [1, {"x": null}], "app": "show"})", true},
      {R"({"destinations": [{}]})", true},
      {R"({"destinations": [{"transcode": null}]})", true},
      {R"({"destinations": [{"transcode": {"bitrateKbps": 3000}}]})", true},
      {R"(["0.0.0.0:1", "a", "k", [["n", "rtmp://h/a", "k", false]]])", true},
      {R"({"destinations": [["n", "u", "k", true, null, 1]]})", false},
      {"", false},
      {"   ", false},
      {"null", false},
      {"\"text\"", false},
      {R"({"listen": "a", "listen": "b"})", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{\"app\": \"\xC3\x28\"}", false},
      {R"({"destinations": [{"transcode": {"fps": 30.0}}]})", false},
      {R"({"destinations": [{"transcode": {"width": -2}}]})", false},
      {R"({"destinations": [{"transcode": {"width": 4294967296}}]})", false},
      {R"({"destinations": [{"transcode": {"width": 1e3}}]})", false},
      {R"({"destinations": [{"enabled": "yes"}]})", false},
      {R"({"app": null})", false},
      {R"({"destinations": {}})", false},
  };
  for (const Case& c : cases) {
    auto config = Config::parse(c.text);
    EXPECT_EQ(config.has_value(), c.ok) << c.text << " -> " << (config ? "ok" : config.error());
  }
}

TEST(RelayConfig, DefaultsFillMissingValues) {
  auto config = Config::parse(R"({"destinations": [{}, {"transcode": {"bitrateKbps": 3000}}]})");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->destinations.size(), 2u);
  const Destination& empty = config->destinations[0];
  EXPECT_TRUE(empty.name.empty() && empty.url.empty() && empty.key.empty());
  EXPECT_TRUE(empty.enabled);
  EXPECT_FALSE(empty.transcode);
  const Profile& p = *config->destinations[1].transcode;
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.height, 1080u);
  EXPECT_EQ(p.fps, 30u);
  EXPECT_EQ(p.bitrate_kbps, 3000u);
  EXPECT_EQ(p.encoder, "libx264");
  EXPECT_FALSE(p.crop);
}

TEST(RelayConfig, FaultsNameThePlaceButNeverQuoteTheFile) {
  // An unterminated key: the JSON reader would quote what it read last.
  auto config = Config::parse("{\n  \"ingestKey\": \"live_123456789_secretpart");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().find("secretpart"), std::string::npos) << config.error();
  EXPECT_EQ(config.error().find("last read"), std::string::npos) << config.error();
  EXPECT_NE(config.error().find("line 2"), std::string::npos) << config.error();

  auto typed = Config::parse("{\"destinations\": [{\"enabled\": \"live_secret\"}]}");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().find("live_secret"), std::string::npos) << typed.error();
  EXPECT_NE(typed.error().find("/destinations/0/enabled"), std::string::npos) << typed.error();
  EXPECT_NE(typed.error().find("line 1"), std::string::npos) << typed.error();

  DataFolder dir;
  const auto path = dir.write("relay.json", "{\"app\": 5}");
  auto loaded = Config::load(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind(path.string() + ": ", 0), 0u) << loaded.error();
}

TEST(RelayConfig, SavesPrivatelyInKeyOrderAndReadsBackTheSame) {
  DataFolder dir;
  Config config;
  config.ingest_key = "abcdefghijklmnop";
  config.destinations.push_back({"Twitch ü", "rtmp://h/app", "k1", false, std::nullopt});
  config.destinations.push_back({"B", "rtmps://h/app", "k2", true, Profile{1280, 720, 60, 4500, "h264_nvenc", true}});
  const auto path = dir / "relay.json";
  ASSERT_TRUE(config.save(path));
  EXPECT_EQ(test_support::mode_of(path), 0600u);
  const std::string text = dir.read("relay.json");
  EXPECT_EQ(text,
            "{\n  \"listen\": \"127.0.0.1:1935\",\n  \"app\": \"live\",\n  \"ingestKey\": \"abcdefghijklmnop\",\n"
            "  \"destinations\": [\n    {\n      \"name\": \"Twitch \xC3\xBC\",\n      \"url\": \"rtmp://h/app\",\n"
            "      \"key\": \"k1\",\n      \"enabled\": false\n    },\n    {\n      \"name\": \"B\",\n"
            "      \"url\": \"rtmps://h/app\",\n      \"key\": \"k2\",\n      \"enabled\": true,\n"
            "      \"transcode\": {\n        \"width\": 1280,\n        \"height\": 720,\n        \"fps\": 60,\n"
            "        \"bitrateKbps\": 4500,\n        \"encoder\": \"h264_nvenc\",\n        \"crop\": true\n      }\n"
            "    }\n  ]\n}\n");
  auto back = Config::load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);
  ASSERT_TRUE(back->save(path));
  EXPECT_EQ(dir.read("relay.json"), text);
  // A rewrite of a file that had looser rights is private again.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(config.save(path));
  EXPECT_EQ(test_support::mode_of(path), 0600u);
  EXPECT_NE(Config{}.to_text().find("\"destinations\": []\n}\n"), std::string::npos);
}

TEST(RelayConfig, UnknownKeysAreDroppedAtTheNextSave) {
  auto config = Config::parse(R"({"note": "x", "destinations": [{"name": "a", "transcode": null, "extra": 1}]})");
  ASSERT_TRUE(config);
  const std::string text = config->to_text();
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("transcode"), std::string::npos);
}

TEST(RelayConfig, ServerCopyOpensLoopbackListenersToTheNetwork) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:2000", "0.0.0.0:1935"},   {"127.8.9.10:1935", "0.0.0.0:1935"},
      {"[::1]:1935", "0.0.0.0:1935"},       {" 127.0.0.1:1935 ", "0.0.0.0:1935"},
      {"192.168.1.20:1935", "192.168.1.20:1935"}, {"0.0.0.0:1940", "0.0.0.0:1940"},
      {"localhost:1935", "localhost:1935"},
  };
  for (const auto& [listen, expected] : cases) {
    Config c;
    c.listen = listen;
    c.ingest_key = "k";
    const Config server = c.for_server();
    EXPECT_EQ(server.listen, expected) << listen;
    EXPECT_EQ(server.ingest_key, "k");
  }
}

TEST(RelayConfig, IngestKeysAreFreshHex) {
  const std::string a = config::new_ingest_key();
  const std::string b = config::new_ingest_key();
  EXPECT_NE(a, b);
  for (const std::string& k : {a, b}) {
    ASSERT_EQ(k.size(), 32u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(RelayConfig, SettingsValuesAreCheckedWithoutPositions) {
  EXPECT_TRUE(Config::from_value(nlohmann::json::object()));
  EXPECT_FALSE(Config::from_value(nlohmann::json()));
  EXPECT_FALSE(Config::from_value("text"));
  EXPECT_FALSE(Config::from_value(nlohmann::json::parse(R"({"destinations": [{"enabled": "yes"}]})")));
  auto bad = Config::from_value(nlohmann::json::parse(R"({"destinations": [{"transcode": {"fps": -1}}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find(" at line"), std::string::npos) << bad.error();
}

TEST(RelayConfig, KeepsAnUnreadableFileBeforeItIsReplaced) {
  DataFolder dir;
  const auto path = dir.write("relay.json", "{ broken");
  ASSERT_TRUE(config::keep_unreadable(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(dir.read("relay.json.bad"), "{ broken");
  EXPECT_TRUE(config::keep_unreadable(dir / "missing.json"));
}

}  // namespace
}  // namespace relay
