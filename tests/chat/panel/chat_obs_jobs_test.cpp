// The Chat tab's OBS jobs against a real OBS Studio, which has no browser
// source kind and no dock bridge here: both end with their sentence.
#include <gtest/gtest.h>

#include "chat/panel/chat_jobs.hpp"
#include "core/obs_settings.hpp"
#include "obs/client.hpp"
#include "support/obs_server.hpp"

namespace chat::tab {
namespace {

TEST(ChatObsJobs, WithoutTheBrowserSourceOrTheBridgeEachEndsWithItsSentence) {
  test_support::ObsServer server;
  KIVO_REQUIRE_OBS(server);
  auto use = std::make_shared<core::obs_settings::ObsUse>(true);
  obs::SharedClient client(
      [&] {
        obs::ConnectOptions options;
        options.url = server.url();
        options.password = server.password();
        return core::Result<obs::ConnectOptions>(options);
      },
      use);
  const std::string address = "http://127.0.0.1:4480/overlay#token=" + std::string(64, 'a');
  auto added = add_browser_source(client, "Chat overlay", address);
  ASSERT_FALSE(added);
  EXPECT_FALSE(added.error().empty());
  EXPECT_EQ(added.error().find(std::string(64, 'a')), std::string::npos) << added.error();  // no token in the notice
  auto docked = open_dock(client, "chat", address);
  ASSERT_FALSE(docked);
  EXPECT_EQ(docked.error(),
            "Install the optional KIVO Docks OBS bridge, or paste the URL into OBS under Docks > Custom Browser Docks.");

  use->set(false);
  client.reset();
  EXPECT_EQ(add_browser_source(client, "Chat overlay", address).error(), obs::obs_off_text);
  EXPECT_EQ(open_dock(client, "chat", address).error(), obs::obs_off_text);
}

}  // namespace
}  // namespace chat::tab
