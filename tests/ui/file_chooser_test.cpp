#include "ui/file_chooser.hpp"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "ui/file_chooser_host.hpp"
#include "ui/file_dialogs.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;
using ui::chooser::Chooser;
using ui::chooser::Entry;
using ui::chooser::Filter;
using ui::chooser::Kind;
using ui::chooser::Request;

const Filter kVideo = {"Video", {"mp4", "mkv"}};

// alpha/, Beta/, .hidden/, dirlink -> alpha, A.MKV, b.mp4, c.txt, .secret.mp4,
// link.mp4 -> b.mp4, dead.mp4 -> missing, dead.txt -> missing.
struct Tree {
  TempDir dir;
  fs::path root = fs::canonical(dir.path());
  Tree() {
    fs::create_directories(root / "alpha");
    fs::create_directories(root / "Beta");
    fs::create_directories(root / ".hidden");
    write_text(root / "A.MKV", "mkv");
    write_text(root / "b.mp4", "12345");
    write_text(root / "c.txt", "");
    write_text(root / ".secret.mp4", "");
    write_text(root / "alpha" / "inner.mp4", "");
    fs::create_directory_symlink(root / "alpha", root / "dirlink");
    fs::create_symlink(root / "b.mp4", root / "link.mp4");
    fs::create_symlink(root / "missing", root / "dead.mp4");
    fs::create_symlink(root / "missing", root / "dead.txt");
  }
};

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::size_t index_of(const Chooser& chooser, const std::string& name) {
  for (std::size_t i = 0; i < chooser.entries().size(); ++i)
    if (chooser.entries()[i].name == name) return i;
  ADD_FAILURE() << name << " is not listed";
  return 0;
}

Request request(Kind kind, std::vector<Filter> filters = {}, std::string default_name = {},
                std::string default_extension = {}) {
  Request r;
  r.kind = kind;
  r.title = "Choose";
  r.filters = std::move(filters);
  r.default_name = std::move(default_name);
  r.default_extension = std::move(default_extension);
  return r;
}

TEST(FileChooser, FiltersMatchExtensionsInAnyCase) {
  const Filter empty = {"Anything", {}};
  struct Case {
    const Filter* filter;
    const char* name;
    bool match;
  } const cases[] = {
      {&kVideo, "clip.mp4", true},     {&kVideo, "CLIP.MP4", true},   {&kVideo, "a.Mkv", true},
      {&kVideo, "clip.mp4.txt", false}, {&kVideo, "mp4", false},      {&kVideo, ".mp4", false},
      {&kVideo, "clipmp4", false},     {&kVideo, "clip.mp", false},   {nullptr, "whatever", true},
      {&empty, "whatever", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::chooser::matches(c.filter, c.name), c.match) << c.name;
}

TEST(FileChooser, ListsFoldersFirstThenMatchingFilesByName) {
  Tree tree;
  struct Case {
    const char* what;
    ui::chooser::ListOptions options;
    std::vector<std::string> expected;
  } const cases[] = {
      {"filtered", {.filter = &kVideo}, {"alpha", "Beta", "dirlink", "A.MKV", "b.mp4", "dead.mp4", "link.mp4"}},
      {"everything",
       {},
       {"alpha", "Beta", "dirlink", "A.MKV", "b.mp4", "c.txt", "dead.mp4", "dead.txt", "link.mp4"}},
      {"hidden shown",
       {.filter = &kVideo, .show_hidden = true},
       {".hidden", "alpha", "Beta", "dirlink", ".secret.mp4", "A.MKV", "b.mp4", "dead.mp4", "link.mp4"}},
      {"folders only", {.folders_only = true}, {"alpha", "Beta", "dirlink"}},
  };
  for (const auto& c : cases) {
    auto listed = ui::chooser::list_folder(tree.root, c.options);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names(*listed), c.expected) << c.what;
  }
  auto listed = ui::chooser::list_folder(tree.root, {});
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) {
    if (e.name == "dirlink") { EXPECT_TRUE(e.folder && e.link && !e.broken); }
    if (e.name == "link.mp4") { EXPECT_TRUE(!e.folder && e.link && !e.broken && e.size == 5); }
    if (e.name == "dead.mp4") { EXPECT_TRUE(e.broken && !e.folder); }
    if (e.name == "b.mp4") { EXPECT_EQ(e.path, tree.root / "b.mp4"); }
  }
}

TEST(FileChooser, FoldersThatCannotBeListedGiveASentence) {
  Tree tree;
  struct Case {
    fs::path folder;
    std::string expected;
  };
  std::vector<Case> cases = {
      {tree.root / "gone", "The folder " + (tree.root / "gone").string() + " does not exist (any more)."},
      {tree.root / "c.txt", (tree.root / "c.txt").string() + " is not a folder."},
      {tree.root / "dead.mp4", "The folder " + (tree.root / "dead.mp4").string() + " does not exist (any more)."},
  };
  // Root reads every folder whatever its permissions.
  if (::geteuid() != 0) {
    fs::create_directories(tree.root / "locked");
    fs::permissions(tree.root / "locked", fs::perms::none);
    cases.push_back({tree.root / "locked", "You are not allowed to open the folder " + (tree.root / "locked").string() + "."});
  }
  for (const auto& c : cases) {
    auto listed = ui::chooser::list_folder(c.folder, {});
    ASSERT_FALSE(listed) << c.folder;
    EXPECT_EQ(listed.error(), c.expected);
    Chooser chooser(request(Kind::open_file), c.folder);
    EXPECT_EQ(chooser.folder_error(), c.expected);
    EXPECT_TRUE(chooser.entries().empty());
    chooser.accept();
    EXPECT_FALSE(chooser.done());
  }
  if (::geteuid() != 0) fs::permissions(tree.root / "locked", fs::perms::owner_all);
}

TEST(FileChooser, NavigatesByFoldersCrumbsAndTypedPaths) {
  Tree tree;
  ScopedEnv home("HOME", tree.root.string());
  Chooser chooser(request(Kind::open_file, {kVideo}), tree.root);
  EXPECT_EQ(chooser.location, tree.root.string());
  EXPECT_EQ(chooser.filter_names(), (std::vector<std::string>{"Video (*.mp4 *.mkv)", "All files"}));

  chooser.activate(index_of(chooser, "dirlink"));
  EXPECT_EQ(chooser.folder(), tree.root / "dirlink") << "a link to a folder opens as a folder";
  EXPECT_EQ(names(chooser.entries()), (std::vector<std::string>{"inner.mp4"}));
  const auto crumbs = chooser.breadcrumbs();
  ASSERT_GE(crumbs.size(), 3u);
  EXPECT_EQ(crumbs.front(), (std::pair<std::string, fs::path>{"/", "/"}));
  EXPECT_EQ(crumbs.back(), (std::pair<std::string, fs::path>{"dirlink", tree.root / "dirlink"}));
  chooser.up();
  EXPECT_EQ(chooser.folder(), tree.root);

  struct Typed {
    std::string text;
    fs::path folder;
  } const typed[] = {{"Beta", tree.root / "Beta"}, {"../alpha/", tree.root / "alpha"}, {"~", tree.root},
                     {(tree.root / "Beta").string() + "//", tree.root / "Beta"}};
  for (const auto& t : typed) {
    chooser.location = t.text;
    chooser.go_to_location();
    EXPECT_EQ(chooser.folder(), t.folder) << t.text;
    EXPECT_EQ(chooser.location, t.folder.string());
  }
  chooser.location = "/no/such/place";
  chooser.go_to_location();
  EXPECT_EQ(chooser.message(), "/no/such/place does not exist.");
  EXPECT_FALSE(chooser.done());
  chooser.home();
  EXPECT_EQ(chooser.folder(), tree.root);

  // The filter choice and hidden files.
  chooser.set_filter(1);
  EXPECT_NE(index_of(chooser, "c.txt"), 0u);
  chooser.set_show_hidden(true);
  EXPECT_EQ(chooser.entries().front().name, ".hidden");

  // A typed file path chooses it.
  chooser.location = "b.mp4";
  chooser.go_to_location();
  ASSERT_TRUE(chooser.done());
  EXPECT_EQ(chooser.result(), (std::vector<std::string>{(tree.root / "b.mp4").string()}));
}

TEST(FileChooser, ChoosesFilesButNotBrokenLinksOrVanishedFiles) {
  Tree tree;
  Chooser one(request(Kind::open_file, {kVideo}), tree.root);
  one.accept();
  EXPECT_EQ(one.message(), "Select a file.");
  one.select(index_of(one, "dead.mp4"));
  one.accept();
  EXPECT_EQ(one.message(), "dead.mp4 is a link to something that no longer exists.");
  EXPECT_FALSE(one.done());
  one.select(index_of(one, "b.mp4"));
  fs::remove(tree.root / "b.mp4");
  one.accept();
  EXPECT_EQ(one.message(), "b.mp4 is gone.");
  EXPECT_FALSE(one.done());
  EXPECT_EQ(names(one.entries()), (std::vector<std::string>{"alpha", "Beta", "dirlink", "A.MKV", "dead.mp4", "link.mp4"}))
      << "the list is read again; the link to it is broken now";
  // Only one file can be chosen here: ctrl-click replaces.
  one.select(index_of(one, "A.MKV"));
  one.select(index_of(one, "alpha"), Chooser::Select::toggle);
  EXPECT_EQ(one.selection().size(), 1u);
  // A selected folder opens instead of being chosen.
  one.accept();
  EXPECT_EQ(one.folder(), tree.root / "alpha");
  one.activate(index_of(one, "inner.mp4"));
  ASSERT_TRUE(one.done());
  EXPECT_EQ(one.result(), (std::vector<std::string>{(tree.root / "alpha" / "inner.mp4").string()}));

  write_text(tree.root / "b.mp4", "back");
  Chooser several(request(Kind::open_files, {kVideo}), tree.root);
  several.select(index_of(several, "A.MKV"));
  several.select(index_of(several, "link.mp4"), Chooser::Select::extend);
  several.select(index_of(several, "dead.mp4"), Chooser::Select::toggle);
  several.select(index_of(several, "alpha"), Chooser::Select::toggle);
  several.accept();
  ASSERT_TRUE(several.done());
  EXPECT_EQ(several.result(), (std::vector<std::string>{(tree.root / "A.MKV").string(), (tree.root / "b.mp4").string(),
                                                        (tree.root / "link.mp4").string()}))
      << "list order; the selected folder is skipped";

  Chooser cancelled(request(Kind::open_file), tree.root);
  cancelled.cancel();
  EXPECT_TRUE(cancelled.done());
  EXPECT_FALSE(cancelled.result());
}

TEST(FileChooser, FolderDialogChoosesTheSelectedOrTheCurrentFolder) {
  Tree tree;
  Chooser chooser(request(Kind::folder, {kVideo}), tree.root);
  EXPECT_TRUE(chooser.filter_names().empty());
  EXPECT_EQ(names(chooser.entries()), (std::vector<std::string>{"alpha", "Beta", "dirlink"}));
  EXPECT_EQ(chooser.accept_label(), "Choose folder");
  chooser.select(index_of(chooser, "Beta"));
  chooser.accept();
  EXPECT_EQ(chooser.result(), (std::vector<std::string>{(tree.root / "Beta").string()}));

  Chooser current(request(Kind::folder), tree.root / "alpha");
  current.accept();
  EXPECT_EQ(current.result(), (std::vector<std::string>{(tree.root / "alpha").string()}));
}

TEST(FileChooser, SaveNameRules) {
  Tree tree;
  fs::create_directories(tree.root / "dir.zip");
  struct Case {
    std::string name;
    std::string expected;  // a file name in the folder, or the error sentence
    bool ok;
  } const cases[] = {
      {"report", "report.zip", true},
      {"report.txt", "report.txt", true},
      {"  spaced name  ", "spaced name.zip", true},
      {"", "Type a name for the file.", false},
      {"   ", "Type a name for the file.", false},
      {"a/b", "A file name cannot contain a slash (/).", false},
      {"a\tb", "A file name cannot contain control characters.", false},
      {"..", "Choose another name: \"..\" is not a file name.", false},
      {"dir", "dir.zip is a folder. Choose another name.", false},
  };
  for (const auto& c : cases) {
    auto target = ui::chooser::save_target(tree.root, c.name, "zip");
    if (c.ok) {
      ASSERT_TRUE(target) << c.name << ": " << target.error();
      EXPECT_EQ(*target, tree.root / c.expected);
    } else {
      ASSERT_FALSE(target) << c.name;
      EXPECT_EQ(target.error(), c.expected);
    }
  }
  EXPECT_EQ(ui::chooser::save_target(tree.root, "plain", "").value(), tree.root / "plain");
}

TEST(FileChooser, SaveAsksBeforeReplacing) {
  Tree tree;
  Chooser chooser(request(Kind::save, {{"Zip archive", {"zip"}}}, "report.zip", "zip"), tree.root);
  EXPECT_EQ(chooser.name, "report.zip");
  chooser.name = "b";
  chooser.accept();
  ASSERT_TRUE(chooser.done());
  EXPECT_EQ(chooser.result(), (std::vector<std::string>{(tree.root / "b.zip").string()}));

  // An existing file, or a link where the name is, is asked about.
  for (const std::string existing : {"A.MKV", "dead.txt"}) {
    Chooser again(request(Kind::save, {{"Any", {}}}, existing), tree.root);
    again.accept();
    ASSERT_TRUE(again.overwrite_question()) << existing;
    EXPECT_EQ(*again.overwrite_question(), existing + " already exists. Replace it?");
    again.cancel();  // Escape answers the question, not the dialog
    EXPECT_FALSE(again.overwrite_question());
    EXPECT_FALSE(again.done());
    again.accept();
    again.answer_overwrite(true);
    ASSERT_TRUE(again.done());
    EXPECT_EQ(again.result(), (std::vector<std::string>{(tree.root / existing).string()}));
  }

  // Clicking a file takes its name; typing a path goes to its folder.
  Chooser typed(request(Kind::save, {kVideo}, "cut.mp4", "mp4"), tree.root);
  typed.select(index_of(typed, "b.mp4"));
  EXPECT_EQ(typed.name, "b.mp4");
  typed.location = (tree.root / "alpha" / "new").string();
  typed.go_to_location();
  ASSERT_TRUE(typed.done());
  EXPECT_EQ(typed.result(), (std::vector<std::string>{(tree.root / "alpha" / "new.mp4").string()}));

  // The folder vanished under the open dialog.
  fs::create_directories(tree.root / "temp");
  Chooser vanished(request(Kind::save, {}, "x.txt"), tree.root / "temp");
  fs::remove(tree.root / "temp");
  vanished.accept();
  EXPECT_FALSE(vanished.done());
  EXPECT_EQ(vanished.message(), "The folder " + (tree.root / "temp").string() + " does not exist (any more).");
}

// --- drawing --------------------------------------------------------------------

// The screen rectangle of list row `row` of the open chooser.
ImRect row_rect(int row) {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("/entries_") == std::string_view::npos || !window->Active) continue;
    const float height = ImGui::GetTextLineHeight() + GImGui->Style.CellPadding.y * 2;
    const float top = window->InnerRect.Min.y + window->WindowPadding.y + row * height;
    return ImRect(window->InnerRect.Min.x + 10, top, window->InnerRect.Max.x - 10, top + height);
  }
  ADD_FAILURE() << "no list drawn";
  return {};
}

TEST(FileChooserView, ChoosesByClicksAndKeys) {
  Tree tree;
  test_support::UiHarness ui(true, ImVec2(900, 650));
  ui.set_bare(true);
  Chooser chooser(request(Kind::open_file, {kVideo}), tree.root);
  auto draw = [&] { ui::chooser::draw_modal(ui.ctx(), chooser); };
  ui.frames(3, draw);

  // Double-click "alpha" (row 0), then click "inner.mp4" and press Enter.
  const ImVec2 alpha = row_rect(0).GetCenter();
  ui.click(alpha, draw);
  EXPECT_TRUE(chooser.selected(0));
  ui.click(alpha, draw);
  ui.frames(2, draw);
  ASSERT_EQ(chooser.folder(), tree.root / "alpha");
  ui.click(row_rect(0).GetCenter(), draw);
  ASSERT_TRUE(chooser.selected(0));
  ui.press_key(GLFW_KEY_ENTER, draw);
  ASSERT_TRUE(chooser.done());
  EXPECT_EQ(chooser.result(), (std::vector<std::string>{(tree.root / "alpha" / "inner.mp4").string()}));
}

TEST(FileChooserView, TypedLocationBackspaceAndEscape) {
  Tree tree;
  test_support::UiHarness ui(true, ImVec2(900, 650));
  ui.set_bare(true);
  Chooser chooser(request(Kind::open_file, {kVideo}), tree.root / "alpha");
  auto draw = [&] { ui::chooser::draw_modal(ui.ctx(), chooser); };
  ui.frames(3, draw);
  // The location box has the keyboard when the chooser opens.
  ui.press_key(GLFW_KEY_BACKSPACE, draw);
  EXPECT_EQ(chooser.folder(), tree.root / "alpha") << "Backspace edits the box while it has focus";
  ui.click(row_rect(0).GetCenter(), draw);  // the list takes the focus; Backspace goes up
  ui.press_key(GLFW_KEY_BACKSPACE, draw);
  EXPECT_EQ(chooser.folder(), tree.root);
  ui.press_key(GLFW_KEY_DOWN, draw);
  EXPECT_TRUE(chooser.selected(0));
  ui.press_key(GLFW_KEY_ESCAPE, draw);
  ASSERT_TRUE(chooser.done());
  EXPECT_FALSE(chooser.result());

  Chooser typed(request(Kind::open_file, {kVideo}), tree.root);
  auto draw_typed = [&] { ui::chooser::draw_modal(ui.ctx(), typed); };
  ui.frames(3, draw_typed);
  ui.key_down(GLFW_KEY_LEFT_CONTROL);
  ui.modifiers(true, false, false);
  ui.press_key(GLFW_KEY_A, draw_typed);
  ui.key_up(GLFW_KEY_LEFT_CONTROL);
  ui.modifiers(false, false, false);
  ui.type_text("A.MKV");
  ui.frame(draw_typed);
  ui.press_key(GLFW_KEY_ENTER, draw_typed);
  ASSERT_TRUE(typed.done());
  EXPECT_EQ(typed.result(), (std::vector<std::string>{(tree.root / "A.MKV").string()}));
}

// --- the host: worker threads and the UI thread ----------------------------------------

TEST(FileChooserHost, AWorkersRequestIsAnsweredThroughTheUi) {
  Tree tree;
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());  // no chooser program
  ScopedEnv home("HOME", tree.root.string());
  test_support::UiHarness ui(true, ImVec2(900, 650));
  ui.set_bare(true);
  std::atomic<int> wakes = 0;
  auto host = std::make_shared<ui::chooser::Host>(std::this_thread::get_id(), [&] { ++wakes; }, nullptr);
  ui::widgets::Dialogs dialogs;
  dialogs.set_chooser(host);

  std::optional<fs::path> chosen;
  std::thread worker([&] { chosen = ui::widgets::pick_file(dialogs, "Open media or a saved project", {kVideo}); });
  auto draw = [&] { host->draw(ui.ctx()); };
  while (!host->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(wakes.load(), 1) << "the window is woken to draw it";
  ui.frames(3, draw);
  ui.type_text((tree.root / "b.mp4").string());
  ui.frame(draw);
  ui.press_key(GLFW_KEY_ENTER, draw);
  worker.join();
  EXPECT_EQ(chosen, tree.root / "b.mp4");
  EXPECT_FALSE(host->busy());

  // Two waiting workers are answered in turn; closing the window answers the rest with nothing.
  std::optional<fs::path> first, second = fs::path("kept");
  std::thread a([&] { first = ui::widgets::pick_folder(dialogs, "First"); });
  while (!host->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::thread b([&] { second = ui::widgets::pick_file(dialogs, "Second", {}); });
  ui.frames(3, draw);
  ui.press_key(GLFW_KEY_ENTER, draw);  // the location box has focus: Enter opens the folder typed there
  ui.press_key(GLFW_KEY_ENTER, draw);  // the box let go of the keyboard: Enter chooses the current folder
  a.join();
  EXPECT_EQ(first, tree.root);
  while (!host->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  host->shut();
  b.join();
  EXPECT_FALSE(second);
  EXPECT_FALSE(ui::widgets::pick_file(dialogs, "After", {})) << "a closed window answers at once";
  dialogs.set_chooser(nullptr);
  EXPECT_FALSE(ui::widgets::pick_file(dialogs, "No window", {}));
}

TEST(FileChooserHost, TheUiThreadRunsItsOwnLoop) {
  Tree tree;
  test_support::UiHarness ui(true, ImVec2(900, 650));
  ui.set_bare(true);
  int nested_frames = 0;
  auto host = std::make_shared<ui::chooser::Host>(std::this_thread::get_id(), nullptr,
                                                  [&](const std::function<bool(ui::Context&)>& frame) {
                                                    bool open = true;
                                                    auto draw = [&] { open = frame(ui.ctx()); };
                                                    ui.frames(3, draw);
                                                    ui.type_text("report-2");
                                                    ui.frame(draw);
                                                    ui.press_key(GLFW_KEY_ENTER, draw);
                                                    nested_frames = 6;
                                                    EXPECT_FALSE(open);
                                                  });
  Request save = request(Kind::save, {{"Zip archive", {"zip"}}}, "", "zip");
  save.title = "Save support report";
  ScopedEnv home("HOME", tree.root.string());
  const auto answer = host->ask(save);
  EXPECT_EQ(nested_frames, 6);
  EXPECT_EQ(answer, (std::vector<std::string>{(tree.root / "report-2.zip").string()}));
  EXPECT_FALSE(host->busy());

  // A loop that ends without an answer (the window closed) is a cancel.
  auto closing = std::make_shared<ui::chooser::Host>(std::this_thread::get_id(), nullptr,
                                                     [](const std::function<bool(ui::Context&)>&) {});
  EXPECT_FALSE(closing->ask(save));
}

}  // namespace
