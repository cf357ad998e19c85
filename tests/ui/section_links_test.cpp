#include <gtest/gtest.h>

#include "core/controls.hpp"
#include "core/controls_files.hpp"
#include "support/ui/harness.hpp"
#include "ui/section_links.hpp"

namespace {

namespace fs = std::filesystem;
using core::controls::files::register_editor_target;

class EditorButtonTest : public ::testing::Test {
 protected:
  test_support::UiHarness ui;
  std::shared_ptr<core::controls::ControlRegistry> registry = std::make_shared<core::controls::ControlRegistry>();
  core::controls::RegistryHandle handle{registry, nullptr};
  std::shared_ptr<core::controls::files::EditorTarget> uploader =
      register_editor_target(handle, "Social Media Uploader", "social-uploader", "Upload", {"mp4", "mov"}, false);

  std::optional<core::Status> result;
  bool drawn = false;
  ImVec2 button;

  // Draws the button for `path`, then clicks where it is; returns the click's outcome.
  std::optional<core::Status> click(const fs::path& path, std::string_view open_id = "editor-social-uploader/open") {
    auto draw = [&] {
      const float before = ImGui::GetCursorPosY();
      auto r = ui::navigation::editor_button(ui.ctx(), *registry, open_id, "Social upload", path);
      if (r) result = r;
      drawn = ImGui::GetCursorPosY() > before;
      if (drawn) button = ImGui::GetItemRectMin();
    };
    result.reset();
    ui.frame(draw);
    if (!drawn) return std::nullopt;
    ui.click(ImVec2(button.x + 4, button.y + 4), draw);
    return result;
  }
};

TEST_F(EditorButtonTest, NoButtonWithoutAMatchingTarget) {
  // A target for other files registered first is passed over.
  register_editor_target(handle, "GIF Creator", "gif-creator", "Create GIF", {"gif"}, false);
  EXPECT_FALSE(click("/media/clip.mkv"));
  EXPECT_FALSE(drawn) << "extension not accepted";
  EXPECT_FALSE(click("/media/clip.mp4", "editor-unknown/open"));
  EXPECT_FALSE(drawn) << "no such editor";
  EXPECT_FALSE(click("/media/noextension"));
  EXPECT_FALSE(drawn);
}

TEST_F(EditorButtonTest, HandsOverTheFileAndOpensTheTool) {
  auto outcome = click("/media/Clip.MP4");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(ui::navigation::take_open_tool_request(ui.ctx()), "Social Media Uploader");
  const auto pending = uploader->take_pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->files, (std::vector<fs::path>{"/media/Clip.MP4"}));
  EXPECT_FALSE(pending->range);
}

TEST_F(EditorButtonTest, RefusalIsReturnedAndTheToolStays) {
  ASSERT_TRUE(click("/media/one.mp4"));
  ui::navigation::take_open_tool_request(ui.ctx());
  auto outcome = click("/media/two.mov");
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), "This editor already has a pending file. Open the tool to review it.");
  EXPECT_FALSE(ui::navigation::take_open_tool_request(ui.ctx()));
  // A relative path is drawn (the extension fits) but refused by the target.
  uploader->take_pending();
  outcome = click("relative.mp4");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "A file type is not supported by this destination");
}

}  // namespace
