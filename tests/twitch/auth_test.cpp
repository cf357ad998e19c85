// Refreshing a stored Twitch sign-in against a loopback fake of Twitch's
// token endpoint.
#include "twitch/auth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/credentials.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"

namespace twitch {
namespace {

constexpr std::string_view kCredential = "twitch_token";

struct TokenFake {
  test_support::TestCa ca;
  test_support::DataFolder data;
  // What the token endpoint does with a refresh request.
  std::function<test_support::FakeResponse(const test_support::FakeRequest&)> answer;
  test_support::HttpsFake fake{ca.issue({"id.twitch.tv"}, {}),
                               [this](const test_support::FakeRequest& r) { return answer(r); }};
  test_support::ScopedEnv map{"KIVO_TEST_CONNECT_TO", "id.twitch.tv:443:127.0.0.1:" + std::to_string(fake.port())};
  test_support::ScopedEnv trust{"KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string()};
  test_support::ScopedEnv no_override{"KIVO_TOOLS_TWITCH_TOKEN", std::nullopt};

  Client client() const { return Client::make(data.path(), std::string(kCredential), "cid"); }
  void store(const Tokens& tokens) const {
    ASSERT_TRUE(core::credentials::protect(data.path(), kCredential, auth::encode(tokens)));
    auth::forget_cached_tokens(data.path(), kCredential);
  }
  std::optional<Tokens> stored() const {
    auto text = core::credentials::unprotect(data.path(), kCredential);
    return text ? auth::decode(*text) : std::nullopt;
  }
};

Tokens expired(std::string access, std::string refresh) {
  return {std::move(access), std::move(refresh), auth::unix_now() - 10, "cid", "twitch"};
}

TEST(TwitchSignIn, ARefreshedSignInIsStored) {
  TokenFake f;
  f.answer = [](const test_support::FakeRequest& r) {
    EXPECT_EQ(r.target, "/oauth2/token");
    EXPECT_NE(r.body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_NE(r.body.find("refresh_token=old-refresh"), std::string::npos);
    return test_support::FakeResponse{
        200, R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":14400,"token_type":"bearer"})"};
  };
  f.store(expired("old-access", "old-refresh"));
  auto token = auth::load_tokens(f.client());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "new-access");
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->refresh_token, "new-refresh");
}

TEST(TwitchSignIn, ARefusedRefreshUsesASignInAnotherProgramJustStored) {
  TokenFake f;
  const Tokens fresh{"other-access", "other-refresh", auth::unix_now() + 3600, "cid", "twitch"};
  // The other program (the window beside a broker) refreshed first: our
  // refresh token is spent by the time Twitch sees it.
  f.answer = [&](const test_support::FakeRequest&) {
    EXPECT_TRUE(core::credentials::protect(f.data.path(), kCredential, auth::encode(fresh)));
    return test_support::FakeResponse{400, R"({"status":400,"message":"Invalid refresh token"})"};
  };
  f.store(expired("old-access", "old-refresh"));
  auto token = auth::load_tokens(f.client());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "other-access");
  EXPECT_EQ(f.stored(), fresh);

  // With nothing newer stored, the refused sign-in is removed.
  f.answer = [](const test_support::FakeRequest&) {
    return test_support::FakeResponse{401, R"({"status":401,"message":"Invalid refresh token"})"};
  };
  f.store(expired("old-access", "old-refresh"));
  auto refused = auth::load_tokens(f.client());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The Twitch sign-in expired. Sign in again.");
  EXPECT_FALSE(auth::has_sign_in(f.client()));
}

TEST(TwitchSignIn, DeviceCodeSignInWaitsForTheUserThenStoresIt) {
  TokenFake f;
  std::atomic<int> polls{0};
  std::atomic<bool> decline{false};
  f.answer = [&](const test_support::FakeRequest& r) {
    if (r.target == "/oauth2/device") {
      EXPECT_NE(r.body.find("client_id=cid"), std::string::npos);
      return test_support::FakeResponse{200, R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://www.twitch.tv/activate?device-code=ABCD-EFGH","interval":1,"expires_in":60})"};
    }
    if (r.target == "/oauth2/token") {
      if (decline) return test_support::FakeResponse{400, R"({"status":400,"message":"access_denied"})"};
      if (++polls < 2) return test_support::FakeResponse{400, R"({"status":400,"message":"authorization_pending"})"};
      return test_support::FakeResponse{200, R"({"access_token":"device-access","refresh_token":"device-refresh","expires_in":14400,"scope":["chat:read"],"token_type":"bearer"})"};
    }
    if (r.target == "/oauth2/validate") {
      EXPECT_EQ(r.headers.at("authorization"), "OAuth device-access");
      return test_support::FakeResponse{200, R"({"client_id":"cid","login":"bot","user_id":"1000","scopes":["chat:read"],"expires_in":14400})"};
    }
    return test_support::FakeResponse{404, "{}"};
  };
  const Client client = f.client();
  auto code = auth::start_device_sign_in(client, {"chat:read"});
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(code->user_code, "ABCD-EFGH");
  core::blocking::CancelToken cancel;
  auto info = auth::finish_device_sign_in(client, *code, cancel);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->login, "bot");
  EXPECT_EQ(polls.load(), 2);  // one pending answer, then the sign-in
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->access_token, "device-access");

  decline = true;
  auto again = auth::start_device_sign_in(client, {"chat:read"});
  ASSERT_TRUE(again);
  auto declined = auth::finish_device_sign_in(client, *again, cancel);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message, "Sign-in was declined on Twitch.");
}

}  // namespace
}  // namespace twitch
