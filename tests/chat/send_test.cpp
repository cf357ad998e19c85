// Sending a chat message as the signed-in account, through a running chat
// service connected to loopback fakes of Twitch (sign-in check, Helix, chat).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/accounts.hpp"
#include "chat/service.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"

namespace chat {
namespace {

using namespace std::chrono_literals;

TEST(ChatSending, BodiesLimitsAndTwitchsRefusal) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  const auto certificate = ca.issue({"id.twitch.tv", "api.twitch.tv", "irc.chat.twitch.tv"}, {});
  std::atomic<bool> refuse{false};
  test_support::HttpsFake twitch(certificate, [&](const test_support::FakeRequest& r) {
    if (r.target == "/oauth2/validate") {
      return test_support::FakeResponse{200, R"({"client_id":"cid","login":"bot","user_id":"1000","scopes":["chat:read","user:write:chat"],"expires_in":3600})"};
    }
    if (r.target == "/helix/users?login=chan") return test_support::FakeResponse{200, R"({"data":[{"id":"42"}]})"};
    if (r.method == "POST" && r.target == "/helix/chat/messages") {
      return test_support::FakeResponse{
          200, refuse.load() ? R"({"data":[{"message_id":"","is_sent":false,"drop_reason":{"code":"x","message":"y"}}]})"
                             : R"({"data":[{"message_id":"m1","is_sent":true}]})"};
    }
    return test_support::FakeResponse{404, "{}"};
  });
  test_support::TlsPeer irc(certificate, [](test_support::TlsConnection& c) {
    while (auto line = c.read_line(10s)) {
      if (line->starts_with("JOIN ")) c.write("@room-id=42 :tmi.twitch.tv ROOMSTATE #chan\r\n");
    }
  });
  const std::string port = std::to_string(twitch.port());
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "id.twitch.tv:443:127.0.0.1:" + port + ",api.twitch.tv:443:127.0.0.1:" +
                                                          port + ",irc.chat.twitch.tv:6697:127.0.0.1:" +
                                                          std::to_string(irc.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  test_support::ScopedEnv token("KIVO_TOOLS_TWITCH_TOKEN", "send-test-token");

  auto service = std::make_shared<ChatService>(data.path());
  EXPECT_EQ(send_chat_message(service, Platform::twitch, "chan", "hello").error(), "Start Chat first");
  Config config;
  config.listen = "127.0.0.1:0";
  config.token = std::string(64, 'a');
  config.sources = {{Platform::twitch, "chan", "cid", true}};
  ASSERT_TRUE(service->start(config));
  ASSERT_TRUE(test_support::eventually([&] {
    auto shared = service->running();
    return shared && shared->find_access(Platform::twitch, "chan").has_value();
  })) << "waited for the Twitch reader to connect";

  ASSERT_TRUE(send_chat_message(service, Platform::twitch, "chan", "hello <b>there</b>"));
  const auto sent = twitch.requests().back();
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer send-test-token");
  EXPECT_EQ(sent.headers.at("client-id"), "cid");
  EXPECT_EQ(nlohmann::json::parse(sent.body),
            (nlohmann::json{{"broadcaster_id", "42"}, {"sender_id", "1000"}, {"message", "hello <b>there</b>"}}));

  struct Case {
    std::string message;
    std::optional<std::string> error;
  };
  const std::string limit = "Use plain text up to 500 characters";
  std::string three_byte;
  for (int i = 0; i < 200; ++i) three_byte += "\xE3\x81\x82";  // 600 bytes
  const Case cases[] = {
      {std::string(500, 'a'), std::nullopt},
      {std::string(501, 'a'), limit},
      {three_byte, limit},
      {"tab\there", limit},
      {"line\nbreak", limit},
      {"     ", limit},
      {"\xFF\xFE", limit},
  };
  for (const Case& c : cases) {
    auto result = send_chat_message(service, Platform::twitch, "chan", c.message);
    EXPECT_EQ(result ? std::nullopt : std::optional<std::string>(result.error()), c.error) << c.message.size();
  }
  EXPECT_EQ(send_chat_message(service, Platform::twitch, "otherchan", "hi").error(), "This channel has not connected");
  refuse = true;
  EXPECT_EQ(send_chat_message(service, Platform::twitch, "chan", "hi").error(),
            "Twitch did not send this message; check channel restrictions");
  service->stop();
  irc.stop();
}

TEST(ChatReaders, ARefusedTwitchSignInIsShownAndRetriedWithGrowingPauses) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> attempts;
  test_support::HttpsFake twitch(ca.issue({"id.twitch.tv", "api.twitch.tv"}, {}), [&](const test_support::FakeRequest&) {
    std::lock_guard lock(mutex);
    attempts.push_back(std::chrono::steady_clock::now());
    return test_support::FakeResponse{401, R"({"status":401,"message":"invalid access token"})"};
  });
  const std::string port = std::to_string(twitch.port());
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO",
                              "id.twitch.tv:443:127.0.0.1:" + port + ",api.twitch.tv:443:127.0.0.1:" + port);
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  test_support::ScopedEnv token("KIVO_TOOLS_TWITCH_TOKEN", "expired-token");
  auto service = std::make_shared<ChatService>(data.path());
  Config config;
  config.listen = "127.0.0.1:0";
  config.token = std::string(64, 'a');
  config.sources = {{Platform::twitch, "chan", "cid", true}};
  ASSERT_TRUE(service->start(config));
  std::string status;
  ASSERT_TRUE(test_support::eventually([&] {
    for (const auto& [label, text] : service->state()->statuses()) status = text;
    std::lock_guard lock(mutex);
    return !status.empty() && attempts.size() >= 3;
  })) << "waited for two retries";
  service->stop();
  EXPECT_NE(status, "Connected");
  EXPECT_EQ(status.find("expired-token"), std::string::npos) << status;
  // One attempt, then after 1 s, then after 2 s: never a spin.
  std::lock_guard lock(mutex);
  EXPECT_GE(attempts[1] - attempts[0], std::chrono::milliseconds(900));
  EXPECT_GE(attempts[2] - attempts[1], std::chrono::milliseconds(1900));
}

}  // namespace
}  // namespace chat
