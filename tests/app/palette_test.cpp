#include "app/palette.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using app::palette::Entry;
using core::controls::ControlInfo;

class FakeTool : public app::Module {
 public:
  FakeTool(std::string title, std::string description, std::vector<app::SearchSection> sections = {})
      : title_(std::move(title)), description_(std::move(description)), sections_(std::move(sections)) {}
  std::string_view title() const override { return title_; }
  std::string_view description() const override { return description_; }
  std::span<const app::SearchSection> search_sections() const override { return sections_; }
  void ui(ui::Context&) override {}

 private:
  std::string title_;
  std::string description_;
  std::vector<app::SearchSection> sections_;
};

struct Fixture {
  std::vector<std::unique_ptr<app::Module>> modules;
  std::vector<bool> available;
  std::vector<ControlInfo> controls;

  Fixture() {
    modules.push_back(std::make_unique<FakeTool>("Re-encoder", "Convert recordings for upload",
                                                 std::vector<app::SearchSection>{{"Output", "container codec"}}));
    modules.push_back(std::make_unique<FakeTool>("GIF Creator", "Short looping clips"));
    modules.push_back(std::make_unique<FakeTool>("Voiceover Studio", "Record narration"));
    modules.push_back(std::make_unique<FakeTool>("Brand Kit", "Colours and logos"));
    modules.push_back(std::make_unique<FakeTool>("Titler", "Lower thirds in OBS",
                                                 std::vector<app::SearchSection>{{"Graphics", "lower third"}}));
    available = {true, true, true, true, true};
    controls = {
        {"reencode/start", "Re-encoder", "Start conversion"},
        {"gif-creator/preview/play", "GIF Creator", "Play preview"},
        {"voiceover/record", "Voiceover Studio", "Start recording"},
        {"brand-kit/apply", "Brand Kit", "Apply colours"},
        {"titler/show", "Titler", "Show graphic"},
        {"ghost/run", "Ghost Tool", "Run ghost"},
    };
  }
  std::vector<Entry> find(std::string_view query) const {
    return app::palette::entries(query, modules, available, controls);
  }
};

std::vector<std::string> labels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.label);
  return out;
}

TEST(CommandPalette, EntriesForQueries) {
  const Fixture f;
  const struct {
    std::string_view query;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"Open Re-encoder", "Open GIF Creator", "Open Voiceover Studio", "Open Brand Kit", "Open Titler"}},
      {"   ", {"Open Re-encoder", "Open GIF Creator", "Open Voiceover Studio", "Open Brand Kit", "Open Titler"}},
      // Controls are found through the tool title they come with, whatever their id.
      {"start", {"Re-encoder / Start conversion: open Re-encoder", "Voiceover Studio / Start recording: open Voiceover Studio"}},
      {"PLAY preview", {"GIF Creator / Play preview: open GIF Creator"}},
      {"apply", {"Brand Kit / Apply colours: open Brand Kit"}},
      // Two words, in any order, across tool title, section and keywords.
      {"third titler", {"Open Titler", "Titler / Graphics"}},
      {"codec output", {"Re-encoder / Output"}},
      {"ghost", {}},
      {"\xc3\xa9t\xc3\xa9", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(f.find(c.query)), c.expected) << "query '" << c.query << "'";

  const auto section = f.find("output codec");
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0], (Entry{"Re-encoder / Output", 0, "Output"}));
  const auto control = f.find("play preview");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].tool, 1u);
  EXPECT_FALSE(control[0].section);

  // A long paste matches nothing and costs no more than reading it.
  EXPECT_TRUE(f.find(std::string(10 * 1024, 'x')).empty());
}

TEST(CommandPalette, ToolsThatAreNotShownBringNothing) {
  Fixture f;
  f.available[4] = false;  // Titler needs OBS and OBS is off
  EXPECT_EQ(labels(f.find("")),
            (std::vector<std::string>{"Open Re-encoder", "Open GIF Creator", "Open Voiceover Studio", "Open Brand Kit"}));
  EXPECT_TRUE(f.find("titler").empty());
  EXPECT_TRUE(f.find("show graphic").empty());
  EXPECT_TRUE(f.find("lower third").empty());
}

}  // namespace
