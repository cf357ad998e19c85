// The Kick sign-in in the browser (PKCE, callback on 127.0.0.1:4481) with
// the browser opener replaced and Kick's token endpoint faked on loopback.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "chat/oauth.hpp"
#include "core/credentials.hpp"
#include "net/url.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"
#include "twitch/browser.hpp"

namespace chat {
namespace {

constexpr std::string_view kAccess = "kick-access-0123456789-secret";

std::string param(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return {};
}

struct OpenerGuard {
  twitch::browser::Opener previous;
  explicit OpenerGuard(twitch::browser::Opener opener) : previous(twitch::browser::set_opener(std::move(opener))) {}
  ~OpenerGuard() { twitch::browser::set_opener(previous); }
};

TEST(ProviderSignIn, KickByPkceThroughTheLoopbackCallback) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  std::mutex mutex;
  std::string challenge;
  test_support::HttpsFake kick(ca.issue({"id.kick.com"}, {}), [&](const test_support::FakeRequest& r) {
    const auto form = net::parse_form(r.body);
    std::lock_guard lock(mutex);
    // The verifier sent with the code must be the one behind the challenge.
    if (r.target != "/oauth/token" || param(form, "grant_type") != "authorization_code" ||
        param(form, "code") != "the-code" || param(form, "client_secret") != "app-secret" ||
        oauth::code_challenge(param(form, "code_verifier")) != challenge) {
      return test_support::FakeResponse{400, R"({"error":"invalid_grant"})"};
    }
    return test_support::FakeResponse{
        200, nlohmann::json{{"access_token", kAccess},
                            {"refresh_token", "kick-refresh-secret"},
                            {"expires_in", 3600},
                            {"token_type", "Bearer"},
                            {"scope", "user:read channel:read events:subscribe chat:write moderation:chat_message:manage"}}
                 .dump()};
  });
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "id.kick.com:443:127.0.0.1:" + std::to_string(kick.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  ASSERT_TRUE(core::credentials::protect(data.path(), "kick_client_secret", "app-secret"));

  // The "browser": checks the consent address, then calls back as the
  // provider would, after two callbacks that must be refused.
  std::future<std::vector<int>> browser;
  OpenerGuard opener([&](const std::string& address) -> core::Status {
    auto url = net::parse_url(address);
    if (!url || url->host != "id.kick.com" || url->path != "/oauth/authorize") return core::fail("unexpected page");
    const auto query = net::parse_form(url->query.value_or(""));
    EXPECT_EQ(param(query, "redirect_uri"), "http://127.0.0.1:4481/oauth/callback");
    EXPECT_EQ(param(query, "code_challenge_method"), "S256");
    EXPECT_EQ(param(query, "client_id"), "kick-app");
    const std::string state = param(query, "state");
    {
      std::lock_guard lock(mutex);
      challenge = param(query, "code_challenge");
    }
    browser = std::async(std::launch::async, [state] {
      std::vector<int> statuses;
      for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
               {"GET", "/oauth/callback?code=the-code&state=wrong"},
               {"POST", "/oauth/callback?code=the-code&state=" + state},
               {"GET", "/oauth/callback?code=the-code&code=again&state=" + state},
               {"GET", "/oauth/callback?code=the-code&state=" + state}}) {
        auto reply = test_support::http_request(4481, method, target);
        statuses.push_back(reply ? reply->status : 0);
      }
      return statuses;
    });
    return {};
  });

  const Source source{Platform::kick, "kicker", "kick-app", true};
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;
  auto signed_in = oauth::authorize(data.path(), source, job, cancel);
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_EQ(browser.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(browser.get(), (std::vector<int>{400, 400, 400, 200}));

  // Stored, usable, and nowhere in the clear.
  auto token = oauth::provider_tokens(data.path(), source);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, kAccess);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test_support::read_text(entry.path());
    EXPECT_EQ(bytes.find(kAccess), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("kick-refresh-secret"), std::string::npos) << entry.path();
  }
}

TEST(ProviderSignIn, CancelledAndMisconfiguredSignInsEndWithTheirSentence) {
  test_support::DataFolder data;
  OpenerGuard opener([](const std::string&) -> core::Status { return {}; });
  auto job = core::blocking::JobState::create();
  // Without a client secret Kick cannot exchange the code.
  core::blocking::CancelToken cancel;
  EXPECT_FALSE(oauth::authorize(data.path(), {Platform::kick, "kicker", "kick-app", true}, job, cancel));
  // Cancelled while waiting for the browser.
  ASSERT_TRUE(core::credentials::protect(data.path(), "kick_client_secret", "app-secret"));
  auto waiting = std::async(std::launch::async, [&] {
    return oauth::authorize(data.path(), {Platform::kick, "kicker", "kick-app", true}, job, cancel);
  });
  ASSERT_TRUE(test_support::eventually([] {
    auto reply = test_support::http_request(4481, "GET", "/oauth/callback?state=x");
    return reply && reply->status == 400;
  })) << "waited for the callback listener to refuse a wrong state";
  cancel.cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Authorization cancelled");
}

}  // namespace
}  // namespace chat
