// The "chat-accounts/" provider: checking, refusing and forgetting sign-ins,
// with Kick's API faked on loopback.
#include <gtest/gtest.h>

#include "chat/accounts.hpp"
#include "chat/provider.hpp"
#include "core/credentials.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"

namespace chat {
namespace {

using Mode = core::controls::ConnectMode;

TEST(ChatAccounts, CheckNamesTheAccountAndDisconnectForgetsIt) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  std::atomic<bool> named{false};
  test_support::HttpsFake kick(ca.issue({"api.kick.com"}, {}), [&](const test_support::FakeRequest& r) {
    if (r.target != "/public/v1/users") return test_support::FakeResponse{404, "{}"};
    EXPECT_EQ(r.headers.at("authorization"), "Bearer stored-kick-token");
    return test_support::FakeResponse{200, named ? R"({"data":[{"user_id":1,"name":"streamer"}]})" : R"({"data":[]})"};
  });
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "api.kick.com:443:127.0.0.1:" + std::to_string(kick.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  test_support::ScopedEnv no_override("KIVO_TOOLS_KICK_TOKEN", std::nullopt);
  ASSERT_TRUE(core::credentials::protect(data.path(), "kick_token", "stored-kick-token"));

  auto service = std::make_shared<ChatService>(data.path());
  AccountsProvider accounts(service);
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken token;
  const std::string hint = ". Kick chat also needs its HTTPS webhook broker.";
  EXPECT_EQ(*accounts.connect("chat-accounts/kick", Mode::check, job, token), "Connected as authorized account" + hint);
  named = true;
  EXPECT_EQ(*accounts.connect("chat-accounts/kick", Mode::check, job, token), "Connected as streamer" + hint);
  EXPECT_TRUE(accounts.connections()[2].connected);

  // While chat runs, sign-ins are not changed; a check is allowed.
  Config running;
  running.listen = "127.0.0.1:0";
  running.token = std::string(64, 'a');
  ASSERT_TRUE(service->start(running));
  EXPECT_EQ(accounts.connect("chat-accounts/kick", Mode::disconnect, job, token).error(),
            "Stop Chat before changing provider authorization");
  EXPECT_TRUE(accounts.connect("chat-accounts/kick", Mode::check, job, token));
  service->stop();

  EXPECT_EQ(*accounts.connect("chat-accounts/kick", Mode::disconnect, job, token), "Disconnected");
  EXPECT_FALSE(accounts.connections()[2].connected);
  EXPECT_FALSE(accounts.connect("chat-accounts/kick", Mode::check, job, token));

  // A broken chat.json is the answer for every kind.
  data.write("chat.json", "{");
  EXPECT_FALSE(accounts.connect("chat-accounts/kick", Mode::disconnect, job, token));
  EXPECT_EQ(accounts.connections().size(), 3u);  // listing never fails
}

TEST(ProviderRequests, RedirectsAreNeverFollowed) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  test_support::HttpsFake kick(ca.issue({"api.kick.com"}, {}), [](const test_support::FakeRequest&) {
    return test_support::FakeResponse{302, "", "text/plain", {{"Location", "https://api.kick.com/public/v1/elsewhere"}}};
  });
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "api.kick.com:443:127.0.0.1:" + std::to_string(kick.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  auto reply = runtime::provider_request("GET", "https://api.kick.com/public/v1/users", "a-token", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Provider request failed; retry after reconnecting");
  ASSERT_EQ(kick.requests().size(), 1u);  // the token went nowhere else
  EXPECT_EQ(kick.requests()[0].target, "/public/v1/users");
}

}  // namespace
}  // namespace chat
