#include "ui/pattern_field.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"

namespace {

using core::naming::Token;
using test_support::UiHarness;

const ImVec2 kOrigin(20, 20);
constexpr Token kClipTokens[] = {Token::name, Token::n, Token::in, Token::out};

struct PatternRig {
  UiHarness ui;
  std::string pattern;
  std::string default_pattern = "{name}-clip-{n}";
  std::string extension = "mp4";
  bool changed = false;  // in any frame since the last `reset_changed`
  ImVec2 min, max;

  std::function<void()> draw() {
    return [this] {
      ImGui::SetCursorPos(kOrigin);
      changed = ui::widgets::pattern_field(ui.ctx(), {pattern, default_pattern, kClipTokens, extension}) || changed;
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    };
  }
  std::vector<test_support::ScreenText> texts() {
    ui.frame(draw());
    return test_support::screen_texts();
  }
  ImVec2 field_point(float x) const { return ImVec2(kOrigin.x + x, kOrigin.y + ImGui::GetFrameHeight() / 2); }
  void type_at_end(const std::string& text) {
    ui.frame(draw());
    ui.click(field_point(250), draw());
    ui.press_key(GLFW_KEY_END, draw());
    changed = false;
    ui.type_text(text);
    ui.frame(draw());
  }
};

TEST(PatternField, EmptyFieldShowsTheDefaultAsHintAndItsExample) {
  PatternRig rig;
  const auto texts = rig.texts();
  const auto* hint = test_support::text_within(texts, kOrigin, ImVec2(kOrigin.x + 260, kOrigin.y + 20));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text, "{name}-clip-{n}");
  EXPECT_EQ(hint->colour, ImGui::GetColorU32(ImGuiCol_TextDisabled)) << "drawn as a hint, not as text";
  EXPECT_EQ(test_support::find_text(texts, "Reset"), nullptr);
  const auto* example = test_support::find_text(texts, "Example: Stream 2026-10-22-clip-1.mp4");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->colour, rig.ui.ctx().theme().weak_text);
  EXPECT_GT(example->pos.x, kOrigin.x + 3 * ImGui::CalcTextSize(" ").x) << "led by a tab";
  EXPECT_FALSE(rig.changed);

  rig.pattern = "   ";
  EXPECT_EQ(test_support::find_text(rig.texts(), "Reset"), nullptr) << "a blank pattern stands for the default";
}

TEST(PatternField, ResetShowsForAnyOtherTextAndRestoresTheDefault) {
  PatternRig rig;
  rig.pattern = "{name}-clip-{n}";
  EXPECT_EQ(test_support::find_text(rig.texts(), "Reset"), nullptr);

  rig.pattern = "{name}-clip-{n} ";
  ASSERT_NE(test_support::find_text(rig.texts(), "Reset"), nullptr) << "a trailing space is a difference";
  EXPECT_FALSE(rig.changed);
  const float reset_width = ImGui::CalcTextSize("Reset").x + 2 * ImGui::GetStyle().FramePadding.x;
  rig.ui.click(ImVec2(kOrigin.x + 260 + ImGui::GetStyle().ItemSpacing.x + reset_width / 2,
                      kOrigin.y + ImGui::GetFrameHeight() / 2),
               rig.draw());
  EXPECT_EQ(rig.pattern, "{name}-clip-{n}");
  EXPECT_TRUE(rig.changed);
  EXPECT_EQ(test_support::find_text(rig.texts(), "Reset"), nullptr);
}

TEST(PatternField, TypingChangesThePatternAndTheExample) {
  PatternRig rig;
  rig.pattern = "{name}";
  rig.type_at_end("-{in}");
  EXPECT_EQ(rig.pattern, "{name}-{in}");
  EXPECT_TRUE(rig.changed);
  EXPECT_NE(test_support::find_text(rig.texts(), "Example: Stream 2026-10-22-0h12m03s.mp4"), nullptr);
}

TEST(PatternField, ParseAndRenderFailuresReplaceTheExample) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"{name", "A { has no closing }"},
      {"{preset}", "Unknown token {preset}"},
      {"{name}.", "A file name cannot end with a dot or space"},
      {"CON", "CON is reserved by Windows"},
  };
  for (const auto& c : cases) {
    PatternRig rig;
    rig.pattern = c.pattern;
    const auto texts = rig.texts();
    const auto* error = test_support::find_text(texts, c.message);
    ASSERT_NE(error, nullptr) << c.pattern;
    EXPECT_EQ(error->colour, rig.ui.ctx().theme().error);
    EXPECT_EQ(test_support::find_text(texts, "Example"), nullptr) << c.pattern;
    EXPECT_EQ(rig.pattern, c.pattern) << "the text is kept";
  }
}

TEST(PatternField, TakesAtMost200Characters) {
  {
    PatternRig rig;
    rig.pattern = std::string(199, 'a');
    rig.type_at_end("bc");
    EXPECT_EQ(rig.pattern, std::string(199, 'a') + "b") << "the 201st character is refused";
    rig.changed = false;
    rig.ui.type_text("d");
    rig.ui.frame(rig.draw());
    EXPECT_EQ(rig.pattern, std::string(199, 'a') + "b");
    EXPECT_FALSE(rig.changed);
  }
  {
    // Refused where it was typed: the existing text stays whole.
    PatternRig rig;
    rig.pattern = std::string(199, 'a') + "z";
    rig.ui.frame(rig.draw());
    rig.ui.click(rig.field_point(30), rig.draw());
    rig.ui.type_text("b");
    rig.ui.frame(rig.draw());
    EXPECT_EQ(rig.pattern, std::string(199, 'a') + "z");
    // With room again the same place takes it.
    rig.ui.press_key(GLFW_KEY_BACKSPACE, rig.draw());
    rig.ui.type_text("b");
    rig.ui.frame(rig.draw());
    EXPECT_EQ(rig.pattern.size(), 200u);
    EXPECT_NE(rig.pattern.find("ab"), std::string::npos);
    EXPECT_EQ(rig.pattern.back(), 'z');
  }
  {
    // A longer text from elsewhere can be shortened one character at a time, but not lengthened.
    PatternRig rig;
    rig.pattern = std::string(250, 'a');
    rig.type_at_end("b");
    EXPECT_EQ(rig.pattern, std::string(250, 'a'));
    rig.ui.press_key(GLFW_KEY_BACKSPACE, rig.draw());
    EXPECT_EQ(rig.pattern, std::string(249, 'a'));
  }
  {
    // Characters, not bytes.
    PatternRig rig;
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    rig.pattern = accents;
    rig.type_at_end("\xC3\xA9x");
    EXPECT_EQ(rig.pattern, accents + "\xC3\xA9x");
    EXPECT_EQ(core::text::char_count(rig.pattern), 152u);
  }
}

}  // namespace
