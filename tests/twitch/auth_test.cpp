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

}  // namespace
}  // namespace twitch
