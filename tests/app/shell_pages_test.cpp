#include "app/shell_pages.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(ConnectionsPage, ADamagedIdentifiersFileIsShownAndReplacedOnlyWhenConfirmed) {
  test_support::DataFolder data;
  const std::string damaged = "{\"twitch\": 5}";
  data.write("clients.json", damaged);
  app::connections::ConnectionsPage page(data.path(), std::make_shared<core::controls::ControlRegistry>());
  ASSERT_TRUE(page.identifiers_error);
  EXPECT_NE(page.identifiers_error->find("clients.json"), std::string::npos) << *page.identifiers_error;
  EXPECT_TRUE(page.identifiers.twitch.empty());

  page.identifiers.twitch = "public-id";
  page.save_identifiers(false);
  EXPECT_EQ(data.read("clients.json"), damaged);
  ASSERT_TRUE(page.identifiers_error);

  page.save_identifiers(true);  // the user confirmed the replacement
  EXPECT_FALSE(page.identifiers_error);
  EXPECT_NE(data.read("clients.json").find("public-id"), std::string::npos);
  ASSERT_TRUE(page.message);
  EXPECT_FALSE(page.message->error) << page.message->text;

  // A file that reads is saved without asking.
  page.identifiers.youtube = "yt-id";
  page.save_identifiers(false);
  EXPECT_NE(data.read("clients.json").find("yt-id"), std::string::npos);
}

}  // namespace
