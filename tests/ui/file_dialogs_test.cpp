#include "ui/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/desktop.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;
using Args = std::vector<std::string>;
using ui::widgets::FileFilter;

// Stand-ins for the desktop's programs, first (and alone) on PATH. Each call
// appends its arguments, NUL-separated, and a "--end--" mark to <name>.log,
// then publishes the whole log as <name>.args in one rename;
// it prints <name>.reply and exits with the code in <name>.code (or, for a
// "--question", <name>.question).
class FakeDesktop {
 public:
  FakeDesktop() : path_env_("PATH", (dir_ / "bin").string()), bus_env_("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "files");
  }

  void install(const std::string& name, int code = 0, const std::string& reply = "") {
    const std::string base = (dir_ / name).string();
    write_text(dir_ / "bin" / name,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + base + ".log'\n"
               "printf -- '--end--\\0' >> '" + base + ".log'\n"
               "/bin/cp '" + base + ".log' '" + base + ".tmp' && /bin/mv '" + base + ".tmp' '" + base + ".args'\n"
               "if [ \"$1\" = --question ]; then exit $(/bin/cat '" + base + ".question'); fi\n"
               "/bin/cat '" + base + ".reply'\n"
               "exit $(/bin/cat '" + base + ".code')\n");
    fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
    set(name, code, reply);
  }
  void set(const std::string& name, int code, const std::string& reply, int question = 1) {
    write_text(dir_ / (name + ".code"), std::to_string(code));
    write_text(dir_ / (name + ".reply"), reply);
    write_text(dir_ / (name + ".question"), std::to_string(question));
  }
  // The arguments of each call so far (argv[0] left out).
  std::vector<Args> calls(const std::string& name) const {
    std::vector<Args> out;
    const fs::path file = dir_ / (name + ".args");
    if (!fs::exists(file)) return out;
    const std::string text = read_text(file);
    Args current;
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\0', start);
      std::string arg = text.substr(start, end - start);
      start = end + 1;
      if (arg == "--end--") {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(std::move(arg));
      }
    }
    return out;
  }
  // Waits for a program started without waiting.
  std::vector<Args> wait_for_calls(const std::string& name) const {
    for (int i = 0; i < 1000 && !fs::exists(dir_ / (name + ".args")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls(name);
  }
  void reset(const std::string& name) {
    fs::remove(dir_ / (name + ".args"));
    fs::remove(dir_ / (name + ".log"));
  }
  fs::path file(const std::string& name, const std::string& content = "x") const {
    const fs::path path = fs::canonical(dir_ / "files") / name;
    write_text(path, content);
    return path;
  }
  fs::path folder() const { return fs::canonical(dir_ / "files"); }

 private:
  TempDir dir_;
  ScopedEnv path_env_;
  ScopedEnv bus_env_;
};

const std::vector<FileFilter> kMedia = {{"Video", {"mp4", "mkv"}}, {"Audio", {"wav"}}};

TEST(FileDialogs, OpenDialogsPassTheirSettingsAndReadTheResult) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  const auto clip = desktop.file("clip one.MP4");
  const auto song = desktop.file("song.wav");
  desktop.install("zenity", 0, clip.string() + "\n");

  EXPECT_EQ(ui::widgets::pick_file(dialogs, "Open media or a saved project", kMedia), clip);
  desktop.set("zenity", 0, clip.string() + "\n" + song.string() + "\n");
  EXPECT_EQ(ui::widgets::pick_files(dialogs, "Add files to Social Media Uploader", {}),
            (std::vector<fs::path>{clip, song}));
  desktop.set("zenity", 0, desktop.folder().string() + "\n");
  EXPECT_EQ(ui::widgets::pick_folder(dialogs, "YouTube downloads"), desktop.folder());

  const auto calls = desktop.calls("zenity");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (Args{"--file-selection", "--title=Open media or a saved project",
                            "--file-filter=Video | *.[mM][pP]4 *.[mM][kK][vV]", "--file-filter=Audio | *.[wW][aA][vV]"}));
  EXPECT_EQ(calls[1], (Args{"--file-selection", "--title=Add files to Social Media Uploader", "--multiple",
                            "--separator=\n", "--file-filter=All Files | *"}));
  EXPECT_EQ(calls[2], (Args{"--file-selection", "--title=YouTube downloads", "--directory"}));
}

TEST(FileDialogs, CancelAndUnusableAnswersGiveNothing) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  const auto clip = desktop.file("clip.mkv");
  desktop.install("zenity", 1, "");
  EXPECT_FALSE(ui::widgets::pick_file(dialogs, "Open", kMedia));
  EXPECT_FALSE(ui::widgets::pick_files(dialogs, "Open", kMedia));
  EXPECT_FALSE(ui::widgets::pick_folder(dialogs, "Folder"));
  EXPECT_FALSE(ui::widgets::save_file(dialogs, "Save", "a.mp4", kMedia[0]));
  struct Case {
    const char* what;
    int code;
    std::string reply;
  };
  const Case cases[] = {
      {"a failing chooser", 5, clip.string() + "\n"},
      {"an empty answer", 0, ""},
      {"a relative path", 0, "clip.mkv\n"},
      {"one of the files is missing", 0, clip.string() + "\n" + clip.string() + ".gone\n"},
  };
  for (const auto& c : cases) {
    desktop.set("zenity", c.code, c.reply);
    EXPECT_FALSE(ui::widgets::pick_files(dialogs, "Open", kMedia)) << c.what;
  }
  desktop.set("zenity", 0, clip.string() + "\n");
  EXPECT_FALSE(ui::widgets::pick_folder(dialogs, "Folder")) << "a file where a folder was asked for";
}

TEST(FileDialogs, NoChooserNoDialog) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  EXPECT_FALSE(ui::widgets::pick_file(dialogs, "Open", kMedia));
  EXPECT_FALSE(ui::widgets::save_file(dialogs, "Save", "a.mp4", kMedia[0]));
}

TEST(FileDialogs, SaveAddsTheDefaultExtensionAndAsksBeforeReplacing) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  const auto folder = desktop.folder();
  desktop.install("zenity", 0, (folder / "report").string() + "\n");
  const FileFilter zip = {"Zip archive", {"zip"}};
  EXPECT_EQ(ui::widgets::save_file(dialogs, "Save support report", "report.zip", zip), folder / "report.zip");
  auto calls = desktop.calls("zenity");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (Args{"--file-selection", "--title=Save support report", "--save", "--confirm-overwrite",
                            "--filename=report.zip", "--file-filter=Zip archive | *.[zZ][iI][pP]"}));

  // The chooser confirmed "report", not "report.zip": an existing file is asked about.
  desktop.file("report.zip");
  desktop.reset("zenity");
  desktop.set("zenity", 0, (folder / "report").string() + "\n", 1);
  EXPECT_FALSE(ui::widgets::save_file(dialogs, "Save support report", "report.zip", zip));
  calls = desktop.calls("zenity");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (Args{"--question", "--no-markup", "--title=Save support report",
                            "--text=report.zip already exists. Replace it?"}));
  desktop.set("zenity", 0, (folder / "report").string() + "\n", 0);
  EXPECT_EQ(ui::widgets::save_file(dialogs, "Save support report", "report.zip", zip), folder / "report.zip");

  // A name with an extension is kept as chosen.
  desktop.set("zenity", 0, (folder / "notes.txt").string() + "\n");
  EXPECT_EQ(ui::widgets::save_file(dialogs, "Export server config", "relay.json", {"JSON", {"json"}}), folder / "notes.txt");
}

TEST(FileDialogs, OwnerWindowAndTheOtherChooser) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  const auto clip = desktop.file("clip.mkv");
  desktop.install("kdialog", 0, clip.string() + "\n");
  dialogs.set_owner_window("4194311");
  EXPECT_EQ(ui::widgets::pick_files(dialogs, "Open", kMedia), (std::vector<fs::path>{clip}));
  EXPECT_EQ(ui::widgets::save_file(dialogs, "Save", "cut.mp4", kMedia[0]), clip);
  dialogs.set_owner_window(std::nullopt);
  const auto calls = desktop.calls("kdialog");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Args{"--title", "Open", "--attach", "4194311", "--getopenfilename", "",
                            "Video (*.mp4 *.mkv)\nAudio (*.wav)", "--multiple", "--separate-output"}));
  EXPECT_EQ(calls[1], (Args{"--title", "Save", "--attach", "4194311", "--getsavefilename", "cut.mp4", "Video (*.mp4 *.mkv)"}));

  desktop.install("zenity", 0, clip.string() + "\n");
  dialogs.set_owner_window("77");
  EXPECT_EQ(ui::widgets::pick_file(dialogs, "Open", {}), clip);
  dialogs.set_owner_window(std::nullopt);
  EXPECT_EQ(desktop.calls("zenity").at(0).back(), "--attach=77");
}

TEST(FileDialogs, ReplaceableBackend) {
  std::vector<platform::dialogs::Request> seen;
  ui::widgets::Dialogs dialogs;
  dialogs.set_backend([&](const platform::dialogs::Request& request) {
    seen.push_back(request);
    return std::optional<std::vector<std::string>>(std::vector<std::string>{"/chosen/one.mp4"});
  });
  EXPECT_EQ(ui::widgets::save_file(dialogs, "Save", "cut", kMedia[0]), fs::path("/chosen/one.mp4"));
  EXPECT_EQ(ui::widgets::pick_folder(dialogs, "Folder"), fs::path("/chosen/one.mp4"));
  dialogs.set_backend({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, platform::dialogs::Kind::save);
  EXPECT_EQ(seen[0].default_name, "cut");
  EXPECT_EQ(seen[0].default_extension, "mp4");
  EXPECT_EQ(seen[0].filters.size(), 1u);
  EXPECT_EQ(seen[1].kind, platform::dialogs::Kind::folder);
  EXPECT_TRUE(seen[1].filters.empty());
}

// --- show in folder --------------------------------------------------------------

TEST(ShowInFolder, OpensTheFolderOrSelectsTheFile) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  desktop.install("xdg-open");
  const auto clip = desktop.file("clip.mkv");
  ASSERT_TRUE(ui::widgets::show_in_folder(clip));
  EXPECT_EQ(desktop.wait_for_calls("xdg-open"), (std::vector<Args>{{desktop.folder().string()}}));

  desktop.reset("xdg-open");
  fs::create_directories(desktop.folder() / "sub dir");
  ASSERT_TRUE(ui::widgets::show_in_folder(desktop.folder() / "sub dir" / ".." / "sub dir"));
  EXPECT_EQ(desktop.wait_for_calls("xdg-open"), (std::vector<Args>{{(desktop.folder() / "sub dir").string()}}));

  desktop.reset("xdg-open");
  fs::remove(clip);
  const auto gone = ui::widgets::show_in_folder(clip);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory");
  EXPECT_TRUE(desktop.calls("xdg-open").empty()) << "nothing is started";
}

TEST(ShowInFolder, UsesTheFileManagerOverDBusWhenOneAnswers) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-bus");
  desktop.install("xdg-open");
  desktop.install("dbus-send", 0);
  const auto clip = desktop.file("a b,c.mkv");
  ASSERT_TRUE(ui::widgets::show_in_folder(clip));
  const std::string uri = "file://" + desktop.folder().string() + "/a%20b%2Cc.mkv";
  EXPECT_EQ(desktop.calls("dbus-send"),
            (std::vector<Args>{{"--session", "--print-reply", "--reply-timeout=3000",
                                "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                "array:string:" + uri, "string:"}}));
  EXPECT_TRUE(desktop.calls("xdg-open").empty());

  // No file manager on the bus: the folder opens instead.
  desktop.set("dbus-send", 1, "");
  ASSERT_TRUE(ui::widgets::show_in_folder(desktop.folder()));
  EXPECT_EQ(desktop.calls("dbus-send").back().at(6), "org.freedesktop.FileManager1.ShowFolders");
  EXPECT_EQ(desktop.wait_for_calls("xdg-open"), (std::vector<Args>{{desktop.folder().string()}}));
}

TEST(ShowInFolder, NoProgramIsAnError) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  const auto result = ui::widgets::show_in_folder(desktop.file("clip.mkv"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(Desktop, ProgramsStartWithoutAShell) {
  FakeDesktop desktop;
  ui::widgets::Dialogs dialogs;
  desktop.install("echoer", 3, "out");
  auto finished = platform::desktop::run_and_capture({"echoer", "$(touch x)", "a;b"});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 3);
  EXPECT_EQ(finished->output, "out");
  EXPECT_EQ(desktop.calls("echoer"), (std::vector<Args>{{"$(touch x)", "a;b"}}));
  EXPECT_EQ(platform::desktop::run_and_capture({"no-such-program"}).error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(platform::desktop::spawn_detached({"no-such-program"}),
            std::make_error_code(std::errc::no_such_file_or_directory));
  // Output past the limit is drained, not left to block the child.
  desktop.set("echoer", 0, std::string(200000, 'z'));
  finished = platform::desktop::run_and_capture({"echoer"}, 10);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->output, std::string(10, 'z'));
  EXPECT_EQ(finished->exit_code, 0);
}

// --- send to and drops ---------------------------------------------------------

TEST(SendTo, ANewerRequestReplacesAnOlderOne) {
  test_support::UiHarness ui;
  fs::path path = "/media/first.mkv";
  std::optional<core::MediaRange> range;
  ImVec2 button;
  auto draw = [&] {
    ui::widgets::send_to_menu(ui.ctx(), path, range);
    button = ImGui::GetItemRectMin();
  };
  ui.frame(draw);
  EXPECT_FALSE(ui::widgets::take_send_request(ui.ctx()));
  ui.click(ImVec2(button.x + 5, button.y + 5), draw);
  path = "/media/second.mkv";
  range = core::MediaRange{1.5, 4.0};
  ui.click(ImVec2(button.x + 5, button.y + 5), draw);
  const auto request = ui::widgets::take_send_request(ui.ctx());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, fs::path("/media/second.mkv"));
  EXPECT_EQ(request->range, (core::MediaRange{1.5, 4.0}));
  EXPECT_FALSE(ui::widgets::take_send_request(ui.ctx())) << "taken once";
}

TEST(DroppedFiles, OnlyInTheFrameOfTheDrop) {
  test_support::UiHarness ui;
  std::vector<fs::path> seen;
  auto draw = [&] { seen = ui::widgets::dropped_files(ui.ctx()); };
  ui.ctx().set_dropped_files({"/a/one.mkv", "/b/two words.wav"});
  ui.frame(draw);
  EXPECT_EQ(seen, (std::vector<fs::path>{"/a/one.mkv", "/b/two words.wav"}));
  ui.frame(draw);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
