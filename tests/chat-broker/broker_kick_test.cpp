// Kick through a hosted broker: a second kivo_chat_broker subscribes to the
// channel's webhooks on a fake of Kick's API and takes a signed delivery; an
// HTTPS reverse proxy in front of it (as its start line asks) is what the
// local chat service polls.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <ctime>

#include <nlohmann/json.hpp>

#include "chat/service.hpp"
#include "chat/state.hpp"
#include "core/digest.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/rsa_test_key.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"


namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;


std::string now_rfc3339() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

TEST(ChatBrokerKick, MessagesReachTheWindowThroughAHostedBroker) {
  test_support::TestCa ca;
  test_support::DataFolder hosted_data, local_data;
  const auto ca_file = hosted_data.write("ca.pem", ca.certificate_pem());
  const test_support::RsaTestKey key(2048);
  ASSERT_TRUE(key.usable());

  std::atomic<bool> subscribed{false};
  test_support::HttpsFake kick(ca.issue({"api.kick.com"}, {}), [&](const test_support::FakeRequest& r) {
    if (r.target == "/public/v1/public-key") {
      return test_support::FakeResponse{200, Json{{"data", {{"public_key", key.public_pem()}}}}.dump()};
    }
    if (r.target == "/public/v1/users") return test_support::FakeResponse{200, R"({"data":[{"user_id":1000,"name":"bot"}]})"};
    if (r.target == "/public/v1/channels?slug=kicker") {
      return test_support::FakeResponse{200, R"({"data":[{"broadcaster_user_id":555,"slug":"kicker"}]})"};
    }
    if (r.method == "GET" && r.target == "/public/v1/events/subscriptions?broadcaster_user_id=555") {
      return test_support::FakeResponse{200, R"({"data":[]})"};
    }
    if (r.method == "POST" && r.target == "/public/v1/events/subscriptions") {
      const Json body = Json::parse(r.body, nullptr, false);
      EXPECT_EQ(body["broadcaster_user_id"], 555);
      EXPECT_EQ(body["method"], "webhook");
      subscribed = true;
      return test_support::FakeResponse{200, R"({"data":[{"subscription_id":"s1","error":null}]})"};
    }
    return test_support::FakeResponse{404, R"({"message":"not found"})"};
  });

  // The hosted broker.
  chat::Config hosted;
  const std::uint16_t hosted_port = test_support::free_loopback_port();
  hosted.listen = "127.0.0.1:" + std::to_string(hosted_port);
  hosted.token = std::string(64, 'd');
  hosted.sources = {{chat::Platform::kick, "kicker", "", true}};
  const auto hosted_file = hosted_data.write("chat.json", hosted.to_text());
  platform::process::Command command;
  command.program = KIVO_CHAT_BROKER_PROGRAM;
  command.args = {"--config", hosted_file.string()};
  command.out = platform::process::Stream::pipe;
  command.env = {{"KIVO_TOOLS_DATA_DIR", hosted_data.path().string()},
                 {"KIVO_TOOLS_KICK_TOKEN", "kick-user-token"},
                 {"KIVO_TEST_CONNECT_TO", "api.kick.com:443:127.0.0.1:" + std::to_string(kick.port())},
                 {"KIVO_TEST_CA", ca_file.string()}};
  auto broker = platform::process::spawn(std::move(command));
  ASSERT_TRUE(broker) << broker.error().message();
  ASSERT_TRUE(test_support::eventually([&] { return subscribed.load(); }, 30s)) << "waited for the webhook subscription";

  // Kick's signed delivery reaches the hosted broker.
  const std::string body =
      R"({"message_id":"k-1","broadcaster":{"user_id":555,"username":"kicker"},"sender":{"user_id":77,"username":"viewer","identity":{"badges":[]}},"content":"<img src=x onerror=alert(1)>"})";
  const std::string when = now_rfc3339();
  const std::string signature = core::digest::base64(key.sign("evt-1." + when + "." + body));
  auto delivered = test_support::http_request(
      hosted_port, "POST", "/kick/webhook",
      "Content-Type: application/json\r\nKick-Event-Message-Id: evt-1\r\nKick-Event-Message-Timestamp: " + when +
          "\r\nKick-Event-Signature: " + signature + "\r\nKick-Event-Type: chat.message.sent\r\nKick-Event-Version: 1\r\n"
          "Content-Length: " + std::to_string(body.size()) + "\r\n",
      body);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->status, 200) << delivered->body;

  // The reverse proxy: HTTPS in front, the hosted broker behind.
  test_support::HttpsFake proxy(ca.issue({"broker.example"}, {}), [&](const test_support::FakeRequest& r) {
    std::string headers;
    if (auto token = r.headers.find("x-kivo-token"); token != r.headers.end()) {
      headers = "X-Kivo-Token: " + token->second + "\r\n";
    }
    auto answer = test_support::http_request(hosted_port, r.method, r.target, headers);
    if (!answer) return test_support::FakeResponse{502, "", "text/plain"};
    return test_support::FakeResponse{answer->status, answer->body, "application/json"};
  });

  // The window's side: its Kick channel reads through the hosted broker.
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "broker.example:443:127.0.0.1:" + std::to_string(proxy.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", ca_file.string());
  test_support::ScopedEnv broker_token("KIVO_TOOLS_CHAT_BROKER_TOKEN", hosted.token);
  auto service = std::make_shared<chat::ChatService>(local_data.path());
  chat::Config local;
  local.listen = "127.0.0.1:0";
  local.token = std::string(64, 'e');
  local.kick_broker = "https://broker.example";
  local.sources = {{chat::Platform::kick, "kicker", "", true}};
  ASSERT_TRUE(service->start(local));
  chat::Snapshot snapshot;
  ASSERT_TRUE(test_support::eventually([&] {
    snapshot = service->state()->snapshot();
    return snapshot.messages.size() == 1;
  }, 20s)) << "waited for the Kick message through the broker";
  EXPECT_EQ(snapshot.messages[0].text, "<img src=x onerror=alert(1)>");
  EXPECT_EQ(snapshot.messages[0].channel_name, "kicker");
  bool connected = false;
  for (const auto& [label, text] : snapshot.statuses) connected = connected || text == "Connected through HTTPS broker";
  EXPECT_TRUE(connected);
  service->stop();

  broker->signal(SIGTERM);
  auto ended = broker->wait_for(20s);
  ASSERT_TRUE(ended && *ended);
}

}  // namespace
