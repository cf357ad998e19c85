// Kick's signed webhook deliveries against a loopback fake of Kick's public
// key endpoint (reached through the test host map, trusted through the
// test's own CA).
#include <gtest/gtest.h>

#include "chat/kick.hpp"
#include "chat/state.hpp"
#include "chat/runtime.hpp"
#include <nlohmann/json.hpp>
#include "core/digest.hpp"
#include "support/rsa_test_key.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"

namespace chat {
namespace {

using Key = test_support::RsaTestKey;


std::string timestamp(std::int64_t offset_seconds) {
  const std::time_t t = std::time(nullptr) + offset_seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string chat_body(std::string_view message_id, std::string_view content) {
  return R"({"message_id":")" + std::string(message_id) +
         R"(","broadcaster":{"user_id":555,"username":"kicker"},"sender":{"user_id":77,"username":"<b>viewer</b>","identity":{"badges":[]}},"content":")" +
         std::string(content) + R"("})";
}

net::Request delivery(const Key& key, std::string id, std::string when, std::string body) {
  net::Request request;
  request.method = "POST";
  request.target = request.path = "/kick/webhook";
  const std::string signature = core::digest::base64(key.sign(id + "." + when + "." + body));
  request.headers = {{"Kick-Event-Message-Id", id},
                     {"Kick-Event-Message-Timestamp", when},
                     {"Kick-Event-Signature", signature},
                     {"Kick-Event-Type", "chat.message.sent"},
                     {"Kick-Event-Version", "1"}};
  request.body = std::move(body);
  return request;
}

struct KickFake {
  test_support::TestCa ca;
  test_support::DataFolder data;
  std::string served_pem;
  int status = 200;
  std::unique_ptr<test_support::HttpsFake> fake;
  std::unique_ptr<test_support::ScopedEnv> map, trust;

  KickFake() {
    fake = std::make_unique<test_support::HttpsFake>(
        ca.issue({"api.kick.com"}, {}), [this](const test_support::FakeRequest& request) {
          if (status != 200) return test_support::FakeResponse{status, "", "text/plain"};
          if (request.target != "/public/v1/public-key") return test_support::FakeResponse{404, "{}"};
          nlohmann::json answer = {{"data", {{"public_key", served_pem}}}, {"message", "OK"}};
          return test_support::FakeResponse{200, answer.dump()};
        });
    const auto ca_file = data.write("ca.pem", ca.certificate_pem());
    map = std::make_unique<test_support::ScopedEnv>("KIVO_TEST_CONNECT_TO",
                                                    "api.kick.com:443:127.0.0.1:" + std::to_string(fake->port()));
    trust = std::make_unique<test_support::ScopedEnv>("KIVO_TEST_CA", ca_file.string());
  }
};

TEST(KickWebhookDeliveries, TheTableOfChecks) {
  KickFake kick;
  const Key key(2048);
  kick.served_pem = key.public_pem();
  auto state = std::make_shared<runtime::ChatState>();
  runtime::Shared shared(kick.data.path(), Config{}, state);
  kick::KeyCache keys;
  kick::ReplayCache replays;
  const auto send = [&](const net::Request& request) { return kick::handle_webhook(request, shared, keys, replays).status; };
  const auto count = [&] { return state->snapshot().messages.size(); };

  // Before the channel's access is known the delivery is refused; Kick's
  // retry of the same delivery is processed once it is.
  const net::Request first = delivery(key, "evt-1", timestamp(0), chat_body("m-1", "<img src=x onerror=alert(1)>"));
  EXPECT_EQ(send(first), 400);
  shared.register_access({"kicker", "555", "1", "token", "", Platform::kick});
  EXPECT_EQ(send(first), 200);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(state->snapshot().messages[0].text, "<img src=x onerror=alert(1)>");
  EXPECT_EQ(state->snapshot().messages[0].name, "<b>viewer</b>");
  EXPECT_EQ(send(first), 200);  // a repeat is acknowledged, not shown twice
  EXPECT_EQ(count(), 1u);
  // The same id with another body is refused.
  EXPECT_EQ(send(delivery(key, "evt-1", timestamp(0), chat_body("m-2", "other"))), 400);

  struct Case {
    std::string name;
    std::function<net::Request()> make;
    int status;
  };
  const Key stranger(2048);
  const Case cases[] = {
      {"299 s early", [&] { return delivery(key, "evt-a", timestamp(-299), chat_body("m-a", "a")); }, 200},
      {"299 s late", [&] { return delivery(key, "evt-b", timestamp(299), chat_body("m-b", "b")); }, 200},
      {"301 s early", [&] { return delivery(key, "evt-c", timestamp(-301), chat_body("m-c", "c")); }, 400},
      {"301 s late", [&] { return delivery(key, "evt-d", timestamp(301), chat_body("m-d", "d")); }, 400},
      {"another key", [&] { return delivery(stranger, "evt-e", timestamp(0), chat_body("m-e", "e")); }, 400},
      {"signature not base64",
       [&] {
         auto r = delivery(key, "evt-f", timestamp(0), chat_body("m-f", "f"));
         r.headers[2].second = "not*base64";
         return r;
       },
       400},
      {"no id",
       [&] {
         auto r = delivery(key, "", timestamp(0), chat_body("m-g", "g"));
         return r;
       },
       400},
      {"bad date",
       [&] { return delivery(key, "evt-h", "yesterday", chat_body("m-h", "h")); }, 400},
      {"body changed after signing",
       [&] {
         auto r = delivery(key, "evt-i", timestamp(0), chat_body("m-i", "i"));
         r.body = chat_body("m-i", "changed");
         return r;
       },
       400},
      {"wrong types in the body", [&] { return delivery(key, "evt-j", timestamp(0), R"({"message_id": 5})"); }, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.make()), c.status) << c.name;
  EXPECT_EQ(count(), 3u);
}

TEST(KickWebhookDeliveries, WeakKeysAndRedirectsAreNeverTrusted) {
  KickFake kick;
  auto state = std::make_shared<runtime::ChatState>();
  runtime::Shared shared(kick.data.path(), Config{}, state);
  shared.register_access({"kicker", "555", "1", "token", "", Platform::kick});

  const Key weak(1024);
  kick.served_pem = weak.public_pem();
  {
    kick::KeyCache keys;
    kick::ReplayCache replays;
    EXPECT_EQ(kick::handle_webhook(delivery(weak, "evt-1", timestamp(0), chat_body("m-1", "x")), shared, keys, replays)
                  .status,
              400);
  }
  // A key endpoint that redirects is not followed: no key, no delivery.
  const Key key(2048);
  kick.served_pem = key.public_pem();
  kick.status = 302;
  kick::KeyCache keys;
  kick::ReplayCache replays;
  EXPECT_EQ(kick::handle_webhook(delivery(key, "evt-2", timestamp(0), chat_body("m-2", "x")), shared, keys, replays)
                .status,
            400);
  kick.status = 200;
  EXPECT_EQ(kick::handle_webhook(delivery(key, "evt-2", timestamp(0), chat_body("m-2", "x")), shared, keys, replays)
                .status,
            200);
  EXPECT_EQ(state->snapshot().messages.size(), 1u);
}

}  // namespace
}  // namespace chat
