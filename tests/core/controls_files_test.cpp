#include "core/controls_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "core/workload.hpp"
#include "support/temp_dir.hpp"

namespace {

using core::MediaRange;
using core::MediaTask;
using core::TaskOutput;
using core::blocking::CancelToken;
using core::blocking::JobState;
using core::controls::ControlRegistry;
using core::controls::RegistryHandle;
using core::controls::files::EditorRequest;
using core::controls::files::EditorTarget;
using core::controls::files::extension_in;
using core::controls::files::register_editor_target;
using core::controls::files::run_file_action;
using core::workload::WorkloadGate;
using Path = std::filesystem::path;
using namespace std::chrono_literals;

constexpr auto patience = 20s;

std::vector<std::string> video() {
  return {core::controls::files::video_extensions.begin(), core::controls::files::video_extensions.end()};
}

std::vector<std::string> video_and_audio() {
  auto out = video();
  out.insert(out.end(), core::controls::files::audio_extensions.begin(),
             core::controls::files::audio_extensions.end());
  return out;
}

RegistryHandle make_handle() {
  return {std::make_shared<ControlRegistry>(), WorkloadGate::create()};
}

EditorRequest files(std::vector<Path> paths, std::optional<MediaRange> range = std::nullopt) {
  return {range, std::move(paths)};
}

std::vector<Path> many(int n) {
  std::vector<Path> out;
  for (int i = 0; i < n; ++i) out.push_back("/rec/" + std::to_string(i) + ".wav");
  return out;
}

TEST(ExtensionIn, LastComponentRules) {
  struct Case {
    const char* path;
    std::vector<std::string> list;
    bool in;
  };
  const Case cases[] = {
      {"/v/Clip.MKV", {"mkv"}, true},
      {"/v/clip.mkv", {"MKV"}, true},
      {"/v/clip.txt", {"mkv", "mp4"}, false},
      {"/v/a.tar.gz", {"gz"}, true},
      {"/v/a.tar.gz", {"tar.gz"}, false},
      {"/v/.mkv", {"mkv"}, false},  // a leading dot starts a hidden name, not an extension
      {"/v/name.", {""}, true},     // an empty extension
      {"/v/name.", {"mkv"}, false},
      {"/v/name", {""}, false},
      {"/v/..", {""}, false},
      {"/", {""}, false},
      {"", {""}, false},
      {"/v/clip.mkv/", {"mkv"}, true},
      {"/v/clip.mkv/.", {"mkv"}, true},
      {"relative/clip.mkv", {"mkv"}, true},
      {"/v/cl\xff.mkv", {"mkv"}, false},  // not UTF-8
      {"/v/clip.mkv", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_in(c.list, c.path), c.in) << c.path;
}

class EditorTargets : public ::testing::Test {
 protected:
  RegistryHandle handle = make_handle();
  std::shared_ptr<EditorTarget> clips =
      register_editor_target(handle, "Clips", "clips", "Make clips", video(), false);
  std::shared_ptr<EditorTarget> captions =
      register_editor_target(handle, "Captions", "captions", "Create captions", video_and_audio(), true);
  std::shared_ptr<EditorTarget> reencode =
      register_editor_target(handle, "Re-encoder", "reencode", "Convert media", video_and_audio(), true);
  std::shared_ptr<EditorTarget> gif =
      register_editor_target(handle, "GIF Creator", "gif-creator", "Create GIF from video", video(), false);

  core::Status send(const std::string& open_id, EditorRequest request) {
    return handle.registry->send_to_editor(open_id, std::move(request));
  }
};

TEST_F(EditorTargets, DescriptorsAndPrefixes) {
  auto d = gif->descriptor();
  EXPECT_EQ(d.open_id, "editor-gif-creator/open");
  EXPECT_EQ(d.tool_title, "GIF Creator");
  EXPECT_EQ(d.action_label, "Create GIF from video");
  EXPECT_FALSE(d.multiple);
  EXPECT_EQ(gif->prefix(), "editor-gif-creator/");
  EXPECT_EQ(handle.registry->find_provider("editor-gif-creator/open"), gif);

  std::vector<std::string> open_ids;
  std::vector<bool> ranges;
  for (auto& t : handle.registry->editor_targets()) {
    open_ids.push_back(t.open_id);
    ranges.push_back(t.range_allowed);
  }
  EXPECT_EQ(open_ids, (std::vector<std::string>{"editor-clips/open", "editor-captions/open", "editor-reencode/open",
                                                "editor-gif-creator/open"}));
  EXPECT_EQ(ranges, (std::vector<bool>{true, false, false, true}));
  auto finish = register_editor_target(handle, "Finish", "finish", "Finish video or open saved job", video(), false);
  EXPECT_TRUE(finish->descriptor().range_allowed);

  EXPECT_EQ(handle.registry->run_control("editor-clips/open").error(), "Use the editor file chooser");
}

TEST_F(EditorTargets, RegisteringTheSameIdAgainReplacesTheTarget) {
  auto again = register_editor_target(handle, "Clips", "clips", "Make clips", {"mp4"}, false);
  EXPECT_EQ(handle.registry->editor_targets().size(), 4u);
  EXPECT_EQ(handle.registry->editor_targets().back().extensions, (std::vector<std::string>{"mp4"}));
  ASSERT_TRUE(send("editor-clips/open", files({"/v/a.mp4"})).has_value());
  EXPECT_TRUE(again->take_pending().has_value());
  EXPECT_FALSE(clips->take_pending().has_value());
}

TEST_F(EditorTargets, RequestsAreCheckedInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* open_id;
    EditorRequest request;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"editor-clips/open", files({"/v/a.mkv", "/v/b.mkv"}), "Choose one file for this tool"},
      {"editor-clips/open", files({}), "Choose one file for this tool"},
      {"editor-captions/open", files(many(129)), "Choose between 1 and 128 files"},
      {"editor-captions/open", files({}), "Choose between 1 and 128 files"},
      {"editor-captions/open", files(many(128)), nullptr},
      {"editor-clips/open", files({"v/a.mkv"}), "A file type is not supported by this destination"},
      {"editor-clips/open", files({"/v/a.txt"}), "A file type is not supported by this destination"},
      {"editor-clips/open", files({"/v/Clip.MKV"}), nullptr},
      {"editor-reencode/open", files({"/v/a.mkv"}, MediaRange{1, 2}),
       "This tool opens whole files. Send the whole file or export the selection first."},
      {"editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{12.5, 10}), "Choose a valid range in one file"},
      {"editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{-1, 10}), "Choose a valid range in one file"},
      {"editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{0, inf}), "Choose a valid range in one file"},
      {"editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{std::nan(""), 10}),
       "Choose a valid range in one file"},
      {"editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{10, 12.5}), nullptr},
      {"editor-none/open", files({"/v/a.mkv"}), "This editor is not installed"},
  };
  for (const auto& c : cases) {
    auto result = send(c.open_id, c.request);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.open_id;
      EXPECT_EQ(result.error(), c.error) << c.open_id;
    } else {
      EXPECT_TRUE(result.has_value()) << c.open_id << ": " << result.error();
    }
    // Each case starts with nothing pending.
    for (auto& t : {clips, captions, reencode, gif}) t->take_pending();
  }
}

TEST_F(EditorTargets, OnePendingRequestUntilTheToolTakesIt) {
  ASSERT_TRUE(send("editor-gif-creator/open", files({"/v/a.mkv"}, MediaRange{1.5, 3})).has_value());
  auto refused = send("editor-gif-creator/open", files({"/v/b.mkv"}));
  EXPECT_EQ(refused.error(), "This editor already has a pending file. Open the tool to review it.");
  // A refusal for another reason leaves the pending request as it was.
  EXPECT_FALSE(send("editor-gif-creator/open", files({"/v/b.txt"})).has_value());

  auto taken = gif->take_pending();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->files, (std::vector<Path>{"/v/a.mkv"}));
  EXPECT_EQ(taken->range, (MediaRange{1.5, 3}));
  EXPECT_FALSE(gif->take_pending().has_value());
  EXPECT_TRUE(send("editor-gif-creator/open", files({"/v/b.mkv"})).has_value());
}

TEST_F(EditorTargets, RecentFilesAreUniqueAndCapped) {
  clips->add_recent("/v/a.mkv");
  clips->add_recent("/v/b.mkv");
  clips->add_recent("/v//a.mkv/");  // equal to the first as a path
  auto recent = clips->take_recent_files();
  EXPECT_EQ(recent, (std::vector<Path>{"/v/b.mkv", "/v//a.mkv/"}));
  EXPECT_TRUE(clips->take_recent_files().empty());

  for (int i = 0; i < 129; ++i) clips->add_recent("/v/" + std::to_string(i) + ".mkv");
  recent = clips->take_recent_files();
  ASSERT_EQ(recent.size(), 128u);
  EXPECT_EQ(recent.front(), Path("/v/1.mkv"));
  EXPECT_EQ(recent.back(), Path("/v/128.mkv"));
}

// ---------------------------------------------------------------------------
// File actions

// A file-action provider that records what it was given and what it saw.
class FilesProvider : public core::controls::ControlProvider {
 public:
  explicit FilesProvider(std::shared_ptr<WorkloadGate> gate) : gate_(std::move(gate)) {}
  std::string prefix() override { return "clips-files/"; }
  core::Status run_control(std::string_view) override { return core::fail("Unknown control"); }
  core::Result<TaskOutput> run_file_action(std::string_view id, const MediaTask& task,
                                           const std::shared_ptr<JobState>& job, const CancelToken& token) override {
    seen_id = std::string(id);
    seen_options = task.options;
    seen_gate = job->gate();
    // The step holds the permit now: its own wait at the gate passes at once.
    auto nested = WorkloadGate::acquire(job, "nested", token);
    nested_passed = nested.has_value() && !nested->has_gate() && gate_->queue().empty();
    if (id == "clips-files/broken") return core::fail("Unknown file action");
    return TaskOutput{{task.input.parent_path() / "clip-1.mp4"}};
  }

  std::string seen_id;
  nlohmann::json seen_options;
  std::shared_ptr<WorkloadGate> seen_gate;
  bool nested_passed = false;

 private:
  std::shared_ptr<WorkloadGate> gate_;
};

class FileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    input = dir / "rec" / "stream.mkv";
    test_support::write_text(input, "video");
    task.input = input;
    task.options = {{"preset", "fast"}};
    provider = std::make_shared<FilesProvider>(handle.gate);
    handle.registry->register_provider(provider);
  }

  // Runs a file action on its own thread.
  std::future<core::Result<TaskOutput>> start(std::string id) {
    return std::async(std::launch::async,
                      [this, id = std::move(id)] { return run_file_action(handle, id, task, job, token); });
  }

  // Holds the gate from the test thread so a file action must wait.
  core::workload::WorkloadPermit hold_gate() {
    auto holder = JobState::create();
    holder->set_gate(handle.gate);
    auto permit = WorkloadGate::acquire(holder, "holder", CancelToken());
    EXPECT_TRUE(permit.has_value());
    return std::move(*permit);
  }

  bool queued_as(const std::string& label) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      auto queue = handle.gate->queue();
      if (!queue.empty() && queue.front().label == label) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  test_support::TempDir dir;
  Path input;
  MediaTask task;
  RegistryHandle handle = make_handle();
  std::shared_ptr<FilesProvider> provider;
  std::shared_ptr<JobState> job = JobState::create();
  CancelToken token;
};

TEST_F(FileActions, RunsTheProviderAfterWaitingUnderItsLabel) {
  auto permit = hold_gate();
  auto result = start("clips-files/render");
  ASSERT_TRUE(queued_as("clips: stream.mkv"));
  EXPECT_TRUE(job->is_waiting());
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  permit.release();

  ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
  auto output = result.get();
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->files, (std::vector<Path>{dir / "rec" / "clip-1.mp4"}));
  EXPECT_EQ(provider->seen_id, "clips-files/render");
  EXPECT_EQ(provider->seen_options, (nlohmann::json{{"preset", "fast"}}));
  EXPECT_EQ(provider->seen_gate, handle.gate);
  EXPECT_TRUE(provider->nested_passed);
  // The permit went back when the action returned.
  EXPECT_TRUE(hold_gate().has_gate());
}

TEST_F(FileActions, MissingModuleIsFoundOnlyAfterTheGate) {
  auto permit = hold_gate();
  auto result = start("nosuch-files/x");
  ASSERT_TRUE(queued_as("nosuch: stream.mkv"));
  permit.release();
  ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(result.get().error(), "Missing module for nosuch-files/x");
  EXPECT_TRUE(hold_gate().has_gate());
}

TEST_F(FileActions, ProviderErrorsPassThroughAndReleaseThePermit) {
  auto result = run_file_action(handle, "clips-files/broken", task, job, token);
  EXPECT_EQ(result.error(), "Unknown file action");
  EXPECT_TRUE(hold_gate().has_gate());
}

TEST_F(FileActions, RequestChecksComeBeforeTheGate) {
  std::filesystem::create_directories(dir / "folder.mkv");
  std::filesystem::create_symlink(input, dir / "link.mkv");
  std::filesystem::create_symlink(dir / "gone.mkv", dir / "dangling.mkv");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Path input;
    std::optional<MediaRange> range;
    const char* error;  // nullptr: runs
  };
  const Case cases[] = {
      {dir / "folder.mkv", std::nullopt, "The input file is missing"},
      {dir / "none.mkv", std::nullopt, "The input file is missing"},
      {dir / "dangling.mkv", std::nullopt, "The input file is missing"},
      {dir / "link.mkv", std::nullopt, nullptr},
      {input, MediaRange{0, inf}, "Invalid media range"},
      {input, MediaRange{-0.5, 2}, "Invalid media range"},
      {input, MediaRange{3, 3}, "Invalid media range"},
      {input, MediaRange{-0.0, 2}, nullptr},
  };
  for (const auto& c : cases) {
    MediaTask t = task;
    t.input = c.input;
    t.range = c.range;
    auto fresh = JobState::create();
    auto result = run_file_action(handle, "clips-files/render", t, fresh, token);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
      EXPECT_EQ(fresh->gate(), nullptr) << c.input;  // refused before reaching the gate
    } else {
      EXPECT_TRUE(result.has_value()) << c.input << ": " << result.error();
    }
  }

  CancelToken cancelled;
  cancelled.cancel();
  MediaTask missing = task;
  missing.input = dir / "none.mkv";
  EXPECT_EQ(run_file_action(handle, "clips-files/render", missing, job, cancelled).error(), "cancelled");
}

TEST_F(FileActions, CancelledWhileWaitingLeavesTheQueue) {
  auto permit = hold_gate();
  auto result = start("clips-files/render");
  ASSERT_TRUE(queued_as("clips: stream.mkv"));
  token.cancel();
  ASSERT_EQ(result.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(result.get().error(), "cancelled");
  EXPECT_TRUE(handle.gate->queue().empty());
  EXPECT_TRUE(provider->seen_id.empty());
}

}  // namespace
