// The chat service end to end on loopback: its overlay server, the page
// token, the style counter, and the overlay page as Chromium draws it.
#include <gtest/gtest.h>

#include "chat/server.hpp"
#include "chat/service.hpp"
#include "chat/state.hpp"
#include "support/chromium.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace chat {
namespace {

using namespace std::chrono_literals;

Config running_config() {
  Config c;
  c.listen = "127.0.0.1:0";
  c.token = std::string(64, 'c');
  return c;
}

std::uint16_t port_of(const std::string& status) {
  return static_cast<std::uint16_t>(std::stoi(status.substr(status.rfind(':') + 1)));
}

Message hostile_message(std::uint64_t n) {
  Message m;
  m.platform = Platform::twitch;
  m.channel_id = "42";
  m.channel_name = "chan";
  m.message_id = "m" + std::to_string(n);
  m.user_id = "u" + std::to_string(n);
  m.name = "<img src=x onerror=alert(1)>";
  m.text = "<img src=x onerror=alert(2)><script>document.title='owned'</script>";
  return m;
}

TEST(ChatService, ServesPagesAndStateOnlyToTheTokenHolder) {
  test_support::DataFolder data;
  auto service = std::make_shared<ChatService>(data.path());
  ASSERT_TRUE(service->start(running_config()));
  const auto status = service->status();
  ASSERT_TRUE(status);
  const std::uint16_t port = port_of(*status);

  auto page = test_support::http_request(port, "GET", "/overlay");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The five headers of every page.
  EXPECT_EQ(page->headers["content-type"], "text/html");
  EXPECT_EQ(page->headers["content-security-policy"], server::content_security_policy);
  EXPECT_EQ(page->headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(page->headers["cache-control"], "no-store");
  EXPECT_EQ(page->headers["referrer-policy"], "no-referrer");

  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"", 401},
      {"X-Kivo-Token: " + std::string(64, 'd') + "\r\n", 401},
      {"X-Kivo-Token: " + std::string(63, 'c') + "\r\n", 401},
      {"X-Kivo-Token: " + std::string(64, 'c') + "\r\n", 200},
  };
  for (const Case& c : cases) {
    auto reply = test_support::http_request(port, "GET", "/api/state", c.headers);
    ASSERT_TRUE(reply) << c.headers;
    EXPECT_EQ(reply->status, c.status) << c.headers;
  }
  EXPECT_EQ(test_support::http_request(port, "POST", "/api/state")->status, 404);

  // Nothing new since the revision the poller holds: 204.
  const std::string auth = "X-Kivo-Token: " + std::string(64, 'c') + "\r\n";
  auto first = test_support::http_request(port, "GET", "/api/state", auth);
  const auto state = nlohmann::json::parse(first->body);
  const auto revision = state.at("revision").get<std::uint64_t>();
  EXPECT_EQ(test_support::http_request(port, "GET", "/api/state?since=" + std::to_string(revision), auth)->status, 204);

  // A saved look reaches the pages: the style counter moves and the revision with it.
  Config look = running_config();
  look.text_color = "#000000";
  service->apply_live_settings(look);
  auto after = nlohmann::json::parse(test_support::http_request(port, "GET", "/api/state", auth)->body);
  EXPECT_EQ(after.at("style").get<std::uint64_t>(), state.at("style").get<std::uint64_t>() + 1);
  EXPECT_NE(test_support::http_request(port, "GET", "/style.css")->body.find("#000000"), std::string::npos);

  service->stop();
  EXPECT_FALSE(service->status());
  EXPECT_FALSE(test_support::http_request(port, "GET", "/overlay"));
}

TEST(ChatService, AHeldPortIsReportedAndNothingRuns) {
  test_support::DataFolder data;
  auto first = std::make_shared<ChatService>(data.path());
  ASSERT_TRUE(first->start(running_config()));
  Config same = running_config();
  same.listen = *first->status();
  auto second = std::make_shared<ChatService>(data.path());
  auto started = second->start(same);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Cannot bind chat listener; choose a free port");
  EXPECT_FALSE(second->status());
}

TEST(ChatService, ControlsStartFromTheSavedFile) {
  test_support::DataFolder data;
  auto service = std::make_shared<ChatService>(data.path());
  EXPECT_EQ(service->run_control("chat/restart").error(), "Unknown Chat control");
  EXPECT_EQ(service->control_state("chat/start")->text, "Stopped");
  EXPECT_EQ(service->control_state("chat/start")->active, false);
  test_support::write_text(data.path() / "chat.json", "{");
  EXPECT_FALSE(service->run_control("chat/start"));
  test_support::write_text(data.path() / "chat.json", running_config().to_text());
  ASSERT_TRUE(service->run_control("chat/start"));
  EXPECT_TRUE(service->run_control("chat/start"));  // already running: success, no second start
  EXPECT_EQ(service->control_state("chat/stop")->text, "Running");
  EXPECT_EQ(service->control_state("chat/stop")->active, true);
  EXPECT_TRUE(service->run_control("chat/stop"));
  EXPECT_FALSE(service->status());
}

// Chromium loads the overlay with the token in the fragment and prints the
// DOM: names and texts are text, never markup, and a saved look is taken up.
TEST(ChatService, ChromiumShowsHostileNamesAndTextsAsText) {
  if (!test_support::chromium_installed()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  test_support::DataFolder data;
  auto service = std::make_shared<ChatService>(data.path());
  ASSERT_TRUE(service->start(running_config()));
  ASSERT_TRUE(service->state()->add_message(hostile_message(1), true));
  // A saved look: the page's poll sees the style counter move and reloads its style sheet.
  Config look = running_config();
  look.text_color = "#123456";
  service->apply_live_settings(look);
  const std::uint16_t port = port_of(*service->status());

  auto dom_or = test_support::chromium_dom("http://127.0.0.1:" + std::to_string(port) + "/overlay#token=" +
                                          std::string(64, 'c'));
  ASSERT_TRUE(dom_or) << dom_or.error();
  const std::string& dom = *dom_or;
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << dom;
  EXPECT_NE(dom.find("&lt;script&gt;document.title='owned'&lt;/script&gt;"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("owned</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("href=\"/style.css?v=1\""), std::string::npos) << dom;
}

}  // namespace
}  // namespace chat
