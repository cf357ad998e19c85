// The workspace's file requests (gathering and checking) and its file.
#include "app/workspace.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/workspace_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app::workspace::gather_request_files;

void touch(const fs::path& path) { test_support::write_text(path, "x"); }

std::vector<fs::path> files_in(const fs::path& folder, int count, const std::string& ext = ".mp4") {
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(folder / ("f" + std::to_string(1000 + i) + ext));
    touch(out.back());
  }
  return out;
}

TEST(FileRequests, GatheringLimitsAndFolders) {
  test_support::TempDir dir;
  const core::blocking::CancelToken token;
  const auto loose = files_in(dir / "loose", 129);
  const auto many = files_in(dir / "many", 200);
  const auto exact = files_in(dir / "exact", 128);
  files_in(dir / "hundred", 100);
  const std::string folder_message =
      "This folder contains more than 128 files. Choose a smaller set. Subfolders are not opened.";
  const std::string count_message = "Choose at most 128 files at a time";

  EXPECT_EQ(gather_request_files(loose, token).error(), count_message);
  auto first_128 = gather_request_files(std::vector<fs::path>(loose.begin(), loose.begin() + 128), token);
  ASSERT_TRUE(first_128);
  EXPECT_EQ(first_128->size(), 128u);
  EXPECT_EQ(gather_request_files({dir / "many"}, token).error(), folder_message);
  EXPECT_EQ(gather_request_files({dir / "exact"}, token).value(), exact);

  std::vector<fs::path> folder_first = {dir / "hundred"};
  folder_first.insert(folder_first.end(), loose.begin(), loose.begin() + 29);
  EXPECT_EQ(gather_request_files(folder_first, token).error(), count_message);
  std::vector<fs::path> folder_last(loose.begin(), loose.begin() + 29);
  folder_last.push_back(dir / "hundred");
  EXPECT_EQ(gather_request_files(folder_last, token).error(), folder_message);
  EXPECT_EQ(gather_request_files({dir / "hundred", dir / "hundred"}, token).error(), folder_message);

  // One level only: subfolders and links are neither listed nor counted; duplicates are listed once.
  fs::create_directories(dir / "mixed/sub");
  touch(dir / "mixed/sub/deep.mp4");
  touch(dir / "mixed/a.mp4");
  fs::create_symlink(dir / "mixed/a.mp4", dir / "mixed/link.mp4");
  const fs::path missing = dir / "gone.mp4";
  auto mixed = gather_request_files({dir / "mixed/a.mp4", missing, dir / "mixed"}, token);
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(*mixed, (std::vector<fs::path>{missing, dir / "mixed/a.mp4"}));
  EXPECT_TRUE(gather_request_files({}, token).value().empty());

  token.cancel();
  EXPECT_EQ(gather_request_files({dir / "exact"}, token).error(), "cancelled");
}

TEST(FileRequests, CheckingResolvesFilesAndRefusesTheRest) {
  test_support::TempDir dir;
  const core::blocking::CancelToken token;
  touch(dir / "real.mp4");
  fs::create_symlink(dir / "real.mp4", dir / "link.mp4");
  fs::create_directories(dir / "folder.mp4");
  auto check = [&](std::vector<fs::path> files) {
    return app::workspace::check_request_files({7, "editor-clips/open", {core::MediaRange{1, 2}, files}}, token);
  };
  auto linked = check({dir / "link.mp4"});
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->request.files, (std::vector<fs::path>{fs::canonical(dir / "real.mp4")}));
  EXPECT_EQ(linked->number, 7u);
  EXPECT_TRUE(linked->request.range);
  EXPECT_EQ(check({dir / "moved.mp4"}).error(), app::workspace::cannot_open_message(dir / "moved.mp4"));
  // The message sends the user to "Locate moved file" only in a build that has it.
  EXPECT_EQ(app::workspace::cannot_open_message("/v/a.mp4", true),
            "Cannot open /v/a.mp4. Use Locate moved file in Continue working.");
  EXPECT_EQ(app::workspace::cannot_open_message("/v/a.mp4", false),
            "Cannot open /v/a.mp4. If it was moved or renamed, open it again from its new place.");
  EXPECT_EQ(check({dir / "real.mp4", dir / "folder.mp4"}).error(), "Choose files, not folders");
  EXPECT_TRUE(check({}).has_value());
}

TEST(WorkspaceFile, LoadingAppliesTheLimits) {
  using app::workspace::parse;
  auto defaults = parse("{}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, app::workspace::WorkspaceFile{});
  EXPECT_EQ(defaults->keys, ui::complete_shortcuts(ui::default_shortcuts()));

  for (const auto& [text, scale] : std::vector<std::pair<std::string, float>>{
           {R"({"scale": 0.5})", 0.8f}, {R"({"scale": 2})", 1.75f}, {R"({"scale": 1e39})", 1.0f}, {R"({"scale": 1.25})", 1.25f}})
    EXPECT_EQ(parse(text).value().scale, scale) << text;

  const std::string receipt_running =
      R"({"id": "1-2-3", "tool": "Clips", "label": "Export", "status": "Running", "message": "", "outputs": [], "seconds": 4, "finished": 0})";
  auto loaded = parse(R"({"receipts": [)" + receipt_running + R"(], "recent": [
      {"tool": "Clips", "target": "clips", "path": "relative/x.mp4", "used": 1, "pinned": false},
      {"tool": "Clips", "target": "clips", "path": "/abs/x.mp4", "used": 2, "pinned": true}], "other": 1})");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->receipts[0].status, "Interrupted");
  EXPECT_EQ(loaded->receipts[0].message, "Open the tool to review or resume. No work was restarted.");
  ASSERT_EQ(loaded->recent.size(), 1u);
  EXPECT_EQ(loaded->recent[0].path, "/abs/x.mp4");

  // A chord may be stored as the array of its four values.
  auto arrays = parse(R"({"keys": {"bindings": {"play": ["Space", false, false, false], "in": ["J", false, false, false]}}})");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(ui::shortcut_text(arrays->keys, "in"), "J");
  EXPECT_EQ(ui::shortcut_text(arrays->keys, "play"), "Space");

  for (const char* bad : {R"({"scale": null})", R"({"recent": [{"tool": "a", "target": "b", "path": "/c", "used": 1}]})",
                          R"({"comfortable": true, "comfortable": false})", "", "  ", R"({"receipts": {}})"})
    EXPECT_FALSE(parse(bad)) << bad;
}

TEST(WorkspaceFile, OutputBudgetAndTextCuts) {
  app::workspace::WorkspaceFile file;
  for (int r = 0; r < 9; ++r) {
    app::workspace::Receipt receipt;
    receipt.label = std::string(300, 'a');
    for (int i = 0; i < 32; ++i) receipt.outputs.push_back("/out/" + std::to_string(r) + "-" + std::to_string(i));
    file.receipts.push_back(receipt);
  }
  file.receipts[0].label = std::string(300, 'a').replace(0, 2, "\xc3\xa9");  // a two-byte character first
  app::workspace::normalize(file);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(file.receipts[r].outputs.size(), 32u);
  EXPECT_TRUE(file.receipts[8].outputs.empty());
  EXPECT_EQ(file.receipts[1].label.size(), 256u);
  EXPECT_EQ(file.receipts[0].label.size(), 257u);  // 256 characters, one of them two bytes
}

TEST(WorkspaceFile, FilesOnDisk) {
  test_support::TempDir dir;
  const fs::path file = dir / "workspace.json";
  EXPECT_EQ(app::workspace::load_file(file).value(), app::workspace::WorkspaceFile{});
  {
    std::ofstream out(file);
    out << "{\"scale\": 1.0" << std::string(app::workspace::max_file_bytes, ' ') << "}";
  }
  EXPECT_EQ(app::workspace::load_file(file).error(), "Workspace history is too large");
  test_support::write_text(file, "{\"scale\": }");
  EXPECT_TRUE(app::workspace::load_file(file).error().starts_with(file.string() + ": "));

  app::workspace::WorkspaceFile content;
  content.recent.push_back({"Clips", "clips", "/videos/stream.mkv", 1700000000, true});
  content.receipts.push_back({"9-1-2", "Clips", "Export", "Running", "", {"/out/a.mp4"}, 3, 0});
  ASSERT_TRUE(app::workspace::save_file(file, content));
  const std::string text = test_support::read_text(file);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_NE(text.find("\n  \"scale\": 1.0,\n"), std::string::npos);
  auto again = app::workspace::load_file(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->recent, content.recent);
  EXPECT_EQ(again->receipts[0].status, "Interrupted");  // it was still running when saved

  // A path that is not UTF-8 is refused before anything is written: the file keeps its last content.
  for (const bool in_outputs : {false, true}) {
    app::workspace::WorkspaceFile bad = content;
    const fs::path odd = "/videos/caf\xe9.mkv";  // Latin-1, as an older program may have named it
    if (in_outputs) {
      bad.receipts[0].outputs.push_back(odd);
    } else {
      bad.recent.push_back({"Clips", "clips", odd, 1700000001, false});
    }
    EXPECT_EQ(app::workspace::save_file(file, bad).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(test_support::read_text(file), text);
  }
}

}  // namespace
