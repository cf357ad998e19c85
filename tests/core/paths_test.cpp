#include "core/paths.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// Every variable the rules read, unset for the test unless it sets one.
class DataFolderPaths : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv data_override{"KIVO_TOOLS_DATA_DIR", std::nullopt};
  ScopedEnv launcher{"KIVO_UPDATE_LAUNCHER", std::nullopt};
  ScopedEnv xdg_data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};

  void SetUp() override {
    auto exe = core::paths::exe_dir();
    ASSERT_TRUE(exe.has_value());
    if (fs::exists(fs::symlink_status(*exe / "portable"))) {
      GTEST_SKIP() << "a portable marker lies beside the test program";
    }
  }
};

// A `portable` marker beside the test program for the scope of one test.
class ExeMarker {
 public:
  explicit ExeMarker(bool as_folder) : path_(*core::paths::exe_dir() / "portable") {
    if (as_folder) fs::create_directory(path_);
    else write_text(path_, "");
  }
  ~ExeMarker() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ExeMarker(const ExeMarker&) = delete;
  ExeMarker& operator=(const ExeMarker&) = delete;

 private:
  fs::path path_;
};

TEST_F(DataFolderPaths, DataFolderFollowsTheOverrideThenTheUserDataFolder) {
  const std::string t = tmp.path().string();
  struct Case {
    const char* what;
    std::optional<std::string> override_dir, xdg_data_home, home_dir;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"absolute override, not created", t + "/streams/kivo", t + "/xdg", t + "/home", t + "/streams/kivo"},
      {"override kept unchanged", t + "/a/../b/", std::nullopt, std::nullopt, t + "/a/../b/"},
      {"relative override ignored", "data", t + "/xdg", t + "/home", fs::path(t + "/xdg") / "kivo-tools"},
      {"empty override ignored", "", t + "/xdg", t + "/home", fs::path(t + "/xdg") / "kivo-tools"},
      {"dot override ignored", "./data", std::nullopt, t + "/home",
       fs::path(t + "/home") / ".local" / "share" / "kivo-tools"},
      {"home when no XDG data folder", std::nullopt, std::nullopt, t + "/home",
       fs::path(t + "/home") / ".local" / "share" / "kivo-tools"},
      {"relative XDG data folder ignored", std::nullopt, "xdg", t + "/home",
       fs::path(t + "/home") / ".local" / "share" / "kivo-tools"},
      {"empty XDG data folder ignored", std::nullopt, "", t + "/home",
       fs::path(t + "/home") / ".local" / "share" / "kivo-tools"},
      {"nothing known: relative folder", std::nullopt, std::nullopt, std::nullopt, fs::path(".") / "kivo-tools"},
      {"empty home counts as none", std::nullopt, std::nullopt, "", fs::path(".") / "kivo-tools"},
  };
  for (const auto& c : cases) {
    ScopedEnv o("KIVO_TOOLS_DATA_DIR", c.override_dir);
    ScopedEnv x("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv h("HOME", c.home_dir);
    EXPECT_EQ(core::paths::data_dir().string(), c.expected.string()) << c.what;
    EXPECT_EQ(core::paths::settings_file("relay.json").string(), (c.expected / "relay.json").string()) << c.what;
    EXPECT_FALSE(core::paths::portable_data_dir().has_value()) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp / "streams"));  // nothing is created
}

TEST_F(DataFolderPaths, ExecutableFolderIsTheOnlySearchFolderOnANormalStart) {
  auto exe = core::paths::exe_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_directory(*exe));
  EXPECT_EQ(core::paths::tool_search_dirs(), std::vector<fs::path>{*exe});
}

TEST_F(DataFolderPaths, PortableMarkerBesideTheProgramMustBeAFile) {
  ScopedEnv x("XDG_DATA_HOME", (tmp / "xdg").string());
  const fs::path exe = *core::paths::exe_dir();
  {
    ExeMarker folder(/*as_folder=*/true);
    EXPECT_FALSE(core::paths::portable_data_dir().has_value());
    EXPECT_EQ(core::paths::data_dir(), tmp / "xdg" / "kivo-tools");
  }
  {
    ExeMarker file(/*as_folder=*/false);
    EXPECT_EQ(core::paths::portable_data_dir(), std::optional<fs::path>(exe / "data"));
    EXPECT_EQ(core::paths::data_dir(), exe / "data");
    EXPECT_EQ(core::paths::settings_file("obs.json"), exe / "data" / "obs.json");

    // The override still wins, even over a marker, and for a folder that does not exist.
    ScopedEnv o("KIVO_TOOLS_DATA_DIR", (tmp / "elsewhere").string());
    EXPECT_EQ(core::paths::data_dir(), tmp / "elsewhere");
  }
  EXPECT_FALSE(fs::exists(exe / "portable"));
}

TEST_F(DataFolderPaths, UpdateLauncherAddsItsFolderForCompanionsAndTheMarker) {
  const fs::path exe_dir = *core::paths::exe_dir();
  const fs::path installed = tmp / "installed";
  write_text(installed / "kivo_tools", "#!");
  fs::create_directories(tmp / "a-folder");

  struct Case {
    const char* what;
    std::string value;
    bool adds;
  };
  const std::vector<Case> cases = {
      {"installed program", (installed / "kivo_tools").string(), true},
      {"doubled separators", tmp.path().string() + "//installed//kivo_tools", true},
      {"relative path", "installed/kivo_tools", false},
      {"empty", "", false},
      {"a folder", (tmp / "a-folder").string(), false},
      {"missing file", (installed / "gone").string(), false},
      {"own program", fs::read_symlink("/proc/self/exe").string(), false},
      {"own folder spelled differently",
       exe_dir.string() + "//" + fs::read_symlink("/proc/self/exe").filename().string(), false},
  };
  for (const auto& c : cases) {
    ScopedEnv l("KIVO_UPDATE_LAUNCHER", c.value);
    auto dirs = core::paths::tool_search_dirs();
    ASSERT_FALSE(dirs.empty()) << c.what;
    EXPECT_EQ(dirs.front(), exe_dir) << c.what;
    ASSERT_EQ(dirs.size(), c.adds ? 2u : 1u) << c.what;
    if (c.adds) {
      EXPECT_TRUE(core::paths::same_components(dirs[1], installed)) << c.what;
    }
  }
}

TEST_F(DataFolderPaths, StagedCopyFindsTheInstalledProgramsPortableDataFolder) {
  ScopedEnv x("XDG_DATA_HOME", (tmp / "xdg").string());
  const fs::path installed = tmp / "installed";
  write_text(installed / "kivo_tools", "#!");
  ScopedEnv l("KIVO_UPDATE_LAUNCHER", (installed / "kivo_tools").string());

  // No marker yet.
  EXPECT_EQ(core::paths::data_dir(), tmp / "xdg" / "kivo-tools");

  // A folder named like the marker does not count.
  fs::create_directory(installed / "portable");
  EXPECT_FALSE(core::paths::portable_data_dir().has_value());
  fs::remove(installed / "portable");

  // A dangling link does not count; a link to a file does (links are followed).
  fs::create_symlink(tmp / "nowhere", installed / "portable");
  EXPECT_FALSE(core::paths::portable_data_dir().has_value());
  fs::remove(installed / "portable");
  write_text(tmp / "marker-file", "");
  fs::create_symlink(tmp / "marker-file", installed / "portable");
  EXPECT_EQ(core::paths::data_dir(), installed / "data");
  fs::remove(installed / "portable");

  write_text(installed / "portable", "");
  EXPECT_EQ(core::paths::portable_data_dir(), std::optional<fs::path>(installed / "data"));
  EXPECT_EQ(core::paths::data_dir(), installed / "data");

  ScopedEnv o("KIVO_TOOLS_DATA_DIR", (tmp / "launcher-resolved").string());
  EXPECT_EQ(core::paths::data_dir(), tmp / "launcher-resolved");
}

TEST_F(DataFolderPaths, SameComponentsIgnoresSeparatorsButNotCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/opt/kivo", "/opt/kivo", true},      {"/opt/kivo/", "/opt/kivo", true},
      {"/opt//kivo", "/opt/kivo", true},     {"/opt/Kivo", "/opt/kivo", false},
      {"opt/kivo", "/opt/kivo", false},      {"/opt/kivo/bin", "/opt/kivo", false},
      {"/opt/kivo/./x", "/opt/kivo/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::paths::same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(DataFolderPaths, DownloadsFolderFromUserDirsThenHome) {
  const fs::path h = tmp / "home";
  const fs::path config = tmp / "config";
  struct Case {
    const char* what;
    std::optional<std::string> user_dirs;  // contents of user-dirs.dirs; nullopt: no file
    bool with_home;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"home-relative entry", "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                              "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       true, h / "Fetched"},
      {"absolute entry", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", true, "/srv/downloads"},
      {"unquoted entry", "XDG_DOWNLOAD_DIR=/srv/dl\n", true, "/srv/dl"},
      {"entry equal to home means unset", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", true, h / "Downloads"},
      {"entry equal to home with a separator", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", true, h / "Downloads"},
      {"relative entry ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", true, h / "Downloads"},
      {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", true, h / "Downloads"},
      {"no file", std::nullopt, true, h / "Downloads"},
      {"absolute entry without home", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", false, "/srv/downloads"},
      {"home entry without home", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", false, fs::path(".") / "Downloads"},
      {"nothing known", std::nullopt, false, fs::path(".") / "Downloads"},
  };
  ScopedEnv c("XDG_CONFIG_HOME", config.string());
  for (const auto& k : cases) {
    std::error_code ec;
    fs::remove(config / "user-dirs.dirs", ec);
    if (k.user_dirs) write_text(config / "user-dirs.dirs", *k.user_dirs);
    ScopedEnv e("HOME", k.with_home ? std::optional<std::string>(h.string()) : std::nullopt);
    EXPECT_EQ(core::paths::downloads_dir().string(), k.expected.string()) << k.what;
  }
}

TEST_F(DataFolderPaths, DownloadsFolderConfigFallsBackToHomeConfig) {
  const fs::path h = tmp / "home";
  write_text(h / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
  ScopedEnv e("HOME", h.string());
  EXPECT_EQ(core::paths::downloads_dir(), h / "Dl");
}

}  // namespace
