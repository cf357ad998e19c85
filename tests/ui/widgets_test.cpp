#include "ui/widgets.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "support/ui/harness.hpp"
#include "ui/current_tool.hpp"
#include "ui/section_links.hpp"

namespace {

using ui::widgets::short_message;

TEST(ShortMessage, FirstLineFirstSentenceOrCut) {
  const std::string long_sentence = std::string(39, 'a') + ". " + std::string(159, 'b');
  const std::string long_plain(200, 'c');
  const std::string exactly(160, 'd');
  struct Case {
    std::string message;
    std::string text;
    bool shortened;
  };
  const Case cases[] = {
      {"Cannot connect\r\nsecond line", "Cannot connect", true},
      {long_sentence, std::string(39, 'a') + ".", true},
      {long_plain, std::string(160, 'c') + "\xE2\x80\xA6", true},
      {exactly, exactly, false},
      {exactly + "  ", exactly, true},
      {"  \t\n ", "", false},
      {"  leading kept out", "leading kept out", false},
  };
  for (const auto& c : cases) {
    const auto out = short_message(c.message);
    EXPECT_EQ(out.text, c.text) << c.message;
    EXPECT_EQ(out.shortened, c.shortened) << c.message;
  }
}

TEST(ErrorArea, HideLastsWhileShownAndResetsAfterAGap) {
  test_support::UiHarness ui;
  const std::string message = "Render failed.\nffmpeg said: no such filter";
  bool show = true;
  auto draw = [&] {
    if (show) ui::widgets::error_area(ui.ctx(), message);
  };
  ui.frame(draw);
  // Find "Hide" by drawing the row and clicking where the third small button sits.
  ImVec2 hide_pos;
  ui.frame([&] {
    ui::widgets::error_area(ui.ctx(), message);
    hide_pos = ImGui::GetItemRectMin();  // the group; buttons are on its second row
  });
  const float row_y = hide_pos.y + ImGui::GetTextLineHeightWithSpacing() + 2;
  const float hide_x = hide_pos.x + ImGui::CalcTextSize("Details").x + ImGui::CalcTextSize("Copy").x +
                       4 * ImGui::GetStyle().FramePadding.x + 2 * ImGui::GetStyle().ItemSpacing.x + 6;
  ui.click(ImVec2(hide_x, row_y), draw);
  float height_hidden = -1;
  ui.frame([&] {
    const float before = ImGui::GetCursorPosY();
    ui::widgets::error_area(ui.ctx(), message);
    height_hidden = ImGui::GetCursorPosY() - before;
  });
  EXPECT_EQ(height_hidden, 0.0f) << "the hidden error takes no room";
  show = false;
  ui.frames(2, draw);
  show = true;
  float height_back = 0;
  ui.frame([&] {
    const float before = ImGui::GetCursorPosY();
    ui::widgets::error_area(ui.ctx(), message);
    height_back = ImGui::GetCursorPosY() - before;
  });
  EXPECT_GT(height_back, 0.0f) << "after a gap the error is visible again";
}

TEST(ErrorArea, CopyPutsTheWholeMessageOnTheClipboard) {
  test_support::UiHarness ui;
  const std::string message = "First line\nSecond line";
  ImVec2 origin;
  auto draw = [&] {
    origin = ImGui::GetCursorScreenPos();
    ui::widgets::error_area(ui.ctx(), message);
  };
  ui.frame(draw);
  const float row_y = origin.y + ImGui::GetTextLineHeightWithSpacing() + 2;
  const float copy_x = origin.x + ImGui::CalcTextSize("Details").x + 2 * ImGui::GetStyle().FramePadding.x +
                       ImGui::GetStyle().ItemSpacing.x + 6;
  ui.click(ImVec2(copy_x, row_y), draw);
  EXPECT_EQ(ui.ctx().last_copied(), message);
}

TEST(ConfirmDialog, AsksThenConfirmsOnceAndEscapeCancels) {
  test_support::UiHarness ui;
  ui::widgets::Confirm confirm{.label = "Delete", .question = "Delete this model?"};
  bool confirmed = false;
  ImVec2 origin;
  auto draw = [&] {
    origin = ImGui::GetCursorScreenPos();
    confirmed = ui::widgets::confirm_dialog(ui.ctx(), confirm) || confirmed;
  };
  const ImVec2 first_button(origin.x + 10, origin.y + 8);
  ui.frame(draw);
  ui.click(ImVec2(origin.x + 10, origin.y + 8), draw);
  EXPECT_FALSE(confirmed);
  // Pending: the question comes first, then the action button.
  const float action_x = origin.x + ImGui::CalcTextSize("Delete this model?").x + ImGui::GetStyle().ItemSpacing.x + 10;
  ui.click(ImVec2(action_x, origin.y + 8), draw);
  EXPECT_TRUE(confirmed);
  (void)first_button;

  // Escape closes a pending question without confirming.
  confirmed = false;
  ui.click(ImVec2(origin.x + 10, origin.y + 8), draw);
  ui.press_key(GLFW_KEY_ESCAPE, draw);
  ui.mouse_move(ImVec2(action_x, origin.y + 8));
  ui.click(ImVec2(action_x, origin.y + 8), draw);  // now the plain button: starts asking again
  EXPECT_FALSE(confirmed);
}

TEST(ConfirmDialog, WithoutAskingActsAtOnceAndClearsPending) {
  test_support::UiHarness ui;
  ui::widgets::Confirm ask{.label = "Clear", .question = "Clear all?"};
  bool result = false;
  ImVec2 origin;
  ui.frame([&] { origin = ImGui::GetCursorScreenPos(); });
  ui.click(ImVec2(origin.x + 8, origin.y + 8), [&] { ui::widgets::confirm_dialog(ui.ctx(), ask); });
  ui::widgets::Confirm direct = ask;
  direct.ask = false;
  ui.click(ImVec2(origin.x + 8, origin.y + 8), [&] { result = ui::widgets::confirm_dialog(ui.ctx(), direct) || result; });
  EXPECT_TRUE(result);
  // The pending state left by the asking call is gone: asking again shows the plain button first.
  bool shows_question = false;
  ui.frame([&] {
    ui::widgets::confirm_dialog(ui.ctx(), ask);
    shows_question = ImGui::GetItemRectSize().x > ImGui::CalcTextSize("Clear").x + 40;
  });
  EXPECT_FALSE(shows_question);
}

TEST(Navigation, TargetLastsFourSecondsAndMatchesExactly) {
  test_support::UiHarness ui;
  ui.frame([&] { ui::navigation::go_to(ui.ctx(), "Studio", "Automation"); });
  bool during = false, other_tool = true, other_case = true, after = true;
  ui.frame([&] {
    during = ui::navigation::is_target(ui.ctx(), "Studio", "Automation");
    other_tool = ui::navigation::is_target(ui.ctx(), "Events", "Automation");
    other_case = ui::navigation::is_target(ui.ctx(), "Studio", "automation");
  });
  ui.frame([] {}, 3.9f);
  ui.frame([&] { after = ui::navigation::is_target(ui.ctx(), "Studio", "Automation"); }, 0.2f);
  EXPECT_TRUE(during);
  EXPECT_FALSE(other_tool);
  EXPECT_FALSE(other_case);
  EXPECT_FALSE(after);
}

TEST(Navigation, SectionHeadingShowsWhileFreshAndStrongCallWins) {
  test_support::UiHarness ui;
  auto heading_height = [&] {
    float h = 0;
    ui.frame([&] {
      ui::job::set_current_tool(ui.ctx(), "Deck");
      const float before = ImGui::GetCursorPosY();
      ui::navigation::section_heading(ui.ctx(), "Pages");
      h = ImGui::GetCursorPosY() - before;
    });
    return h;
  };
  EXPECT_EQ(heading_height(), 0.0f);
  ui.frame([&] { ui::navigation::go_to(ui.ctx(), "Deck", "Pages"); });
  EXPECT_GT(heading_height(), 0.0f);
  ui.frame([&] {
    ui::job::set_current_tool(ui.ctx(), "Deck");
    ImGui::Button("Pages header");
    ui::navigation::take_target(ui.ctx(), "Pages", true);
  });
  auto target = ui::navigation::current_target(ui.ctx());
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(target->taken);
  EXPECT_TRUE(target->strong);
  heading_height();  // a weak call after a strong one leaves the target strong
  EXPECT_TRUE(ui::navigation::current_target(ui.ctx())->strong);
  ui.frame([] {}, 4.5f);
  EXPECT_EQ(heading_height(), 0.0f);
}

TEST(Navigation, OpenToolRequestIsTakenOnce) {
  test_support::UiHarness ui;
  ui::navigation::open_tool(ui.ctx(), "Re-encoder");
  ui::navigation::open_tool(ui.ctx(), "Social Media Uploader");
  EXPECT_EQ(ui::navigation::take_open_tool_request(ui.ctx()), "Social Media Uploader");
  EXPECT_EQ(ui::navigation::take_open_tool_request(ui.ctx()), std::nullopt);
  EXPECT_EQ(ui::job::current_tool(ui.ctx()), "Settings");
}

}  // namespace
