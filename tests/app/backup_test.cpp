#include "app/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/version.hpp"
#include "app_support.hpp"
#include "core/blocking.hpp"

namespace {

namespace fs = std::filesystem;
using app::backup::Json;
using test_support::DataFolder;
using test_support::read_text;
using test_support::write_text;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The backup entries of this build: the shared files, then every tab's.
const std::vector<app::backup::BackupEntry>& build_entries() {
  static const auto entries = [] {
    DataFolder data;
    data.write("setup.json", "{\"finished\": true}");
    auto application = app_test::make_app(data);
    return app::backup::entries(application->modules);
  }();
  return entries;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SettingsBackup, EntriesStartWithTheSharedFilesAndKeepTokensOut) {
  const auto& entries = build_entries();
  ASSERT_GE(entries.size(), 6u);
  const char* shared[] = {"obs.json", "media.json", "clients.json", "navigation.json", "workspace.json", "hotkeys.json"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(entries[i].file, shared[i]);
    EXPECT_EQ(entries[i].owner, "kivo-tools");
  }
  auto chat = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.file == "chat.json"; });
  ASSERT_NE(chat, entries.end());
  EXPECT_EQ(chat->removed_pointers, std::vector<std::string>{"/token"});
}

TEST(SettingsBackup, GatheringDropsRemovedValuesAndSecretsUnlessAsked) {
  DataFolder data;
  data.write("obs.json", R"({"enabled": true, "url": "ws://127.0.0.1:4455", "password": "obs-secret"})");
  data.write("navigation.json", R"({"lastTab": "Clips", "window": {"x": 1}})");
  data.write("chat.json", R"({"token": "overlay-token", "channel": "me"})");
  data.write("relay.json", R"({"ingestKey": "ingest", "destinations": [{"name": "a", "key": "stream-key"}]})");
  data.write("unrelated.json", R"({"x": 1})");
  const auto& entries = build_entries();

  auto plain = app::backup::collect_settings(data.path(), entries, false, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->secrets);
  const std::string text = app::backup::write_document(*plain);
  for (const char* secret : {"obs-secret", "overlay-token", "ingest", "stream-key"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_FALSE(plain->files["navigation.json"].contains("window"));
  EXPECT_EQ(plain->files["chat.json"]["channel"], "me");
  EXPECT_FALSE(plain->files.contains("unrelated.json"));
  EXPECT_EQ(plain->modules.front(), "kivo-tools");
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"app\": \"kivo-tools\",")) << text;

  auto with = app::backup::collect_settings(data.path(), entries, true, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->secrets);
  EXPECT_EQ(with->files["obs.json"]["password"], "obs-secret");
  EXPECT_EQ(with->files["relay.json"]["destinations"][0]["key"], "stream-key");
  // Page tokens and the ingest key stay on this computer even then.
  EXPECT_FALSE(with->files["chat.json"].contains("token"));
  EXPECT_FALSE(with->files["relay.json"].contains("ingestKey"));

  // The document reads back as it was written.
  auto again = app::backup::parse_backup(app::backup::write_document(*with));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *with);

  // A broken settings file ends the gathering with its path.
  data.write("media.json", "{");
  auto broken = app::backup::collect_settings(data.path(), entries, false, "x");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("media.json"), std::string::npos) << broken.error();
}

TEST(SettingsBackup, ABackupWithPasswordsIsPrivate) {
  DataFolder data;
  data.write("obs.json", R"({"password": "obs-secret"})");
  const auto& entries = build_entries();
  const ::mode_t old_mask = ::umask(022);
  for (bool secrets : {false, true}) {
    auto job = core::blocking::JobState::create();
    const fs::path target = data / (secrets ? "with.kivosettings" : "without.kivosettings");
    auto made = app::backup::export_settings(data.path(), entries, target, secrets, *job);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->secrets, secrets);
    EXPECT_EQ(mode_of(target), secrets ? 0600u : 0644u);
    EXPECT_EQ(read_text(target).find("obs-secret") != std::string::npos, secrets);
  }
  ::umask(old_mask);
}

TEST(SettingsBackup, DocumentsThatAreNoBackupAreRefused) {
  struct Case {
    std::string text;
    std::string starts;
  };
  const std::string files = R"("modules": [], "secrets": false, "files": {})";
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "This is not a settings backup: unexpected byte-order mark"},
      {R"({"format": 1, "app": "kivo-tools", "version": "1", "created": "c", )" + files + "} x",
       "This is not a settings backup: "},
      {R"({"channel": "me"})", "This is not a settings backup: missing field `format`"},
      {R"({"format": 1, "app": "Kivo-Tools", "version": "1", "created": "c", )" + files + "}",
       "This is not a kivo-tools settings backup"},
      {R"({"format": 2, "app": "kivo-tools", "version": "9.0", "created": "c", )" + files + "}",
       "This backup was made by kivo-tools 9.0, which is newer. Update kivo-tools to restore it."},
      {R"({"format": -1, "app": "kivo-tools", "version": "1", "created": "c", )" + files + "}",
       "This is not a settings backup: invalid type"},
      {R"({"format": 1.5, "app": "kivo-tools", "version": "1", "created": "c", )" + files + "}",
       "This is not a settings backup: invalid type"},
      {R"({"format": 1, "app": "kivo-tools", "version": "1", "created": "c", "modules": [], "secrets": false,
           "files": []})",
       "This is not a settings backup: invalid type: a sequence, expected a map"},
      {"[1, 2]", "This is not a settings backup: invalid length 2"},
  };
  for (const Case& c : cases) {
    auto read = app::backup::parse_backup(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().starts_with(c.starts)) << c.text << "\n" << read.error();
  }
}

TEST(SettingsBackup, AnOversizedBackupIsRefusedUnread) {
  DataFolder data;
  const fs::path big = data / "big.kivosettings";
  {
    std::ofstream out(big);
  }
  fs::resize_file(big, (16u << 20) + 1);  // sparse: nothing to read
  auto read = app::backup::read_backup(big, false, build_entries(), data.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The backup is larger than 16 MiB");
}

app::backup::ReadBackup backup_of(const std::string& files_json, const DataFolder& data) {
  const fs::path source = data / "in.kivosettings";
  write_text(source, R"({"format": 1, "app": "kivo-tools", "version": "0.9", "created": "c", "modules": [],
                         "secrets": false, "files": )" +
                         files_json + "}");
  auto read = app::backup::read_backup(source, false, build_entries(), data.path());
  EXPECT_TRUE(read) << read.error();
  return read ? *read : app::backup::ReadBackup{};
}

const app::backup::RestoreRow* row_of(const std::vector<app::backup::RestoreRow>& rows, std::string_view file) {
  for (const auto& row : rows)
    if (row.file == file) return &row;
  return nullptr;
}

TEST(SettingsRestore, RowsCheckEveryFileAndKeepThisComputersValues) {
  DataFolder data;
  data.write("chat.json", R"({"token": "local-token", "channel": "old"})");
  data.write("obs.json", R"({"url": "ws://127.0.0.1:4455", "password": "here"})");
  data.write("media.json", R"({"ffmpegDir": "/opt/ff"})");
  const auto read = backup_of(R"({
      "chat.json": {"channel": "new"},
      "obs.json": {"url": "ws://127.0.0.1:4455"},
      "media.json": {"ffmpegDir": "/opt/ff"},
      "clients.json": {"twitch": 5},
      "navigation.json": [1],
      "obs-mcp.json": {},
      "mcp.json": {},
      "mcp-bridge.json": {},
      "../escape.json": {},
      "a//b.json": {},
      "voiceover/presets.json": {}
  })",
                              data);
  std::vector<std::string> asked;
  const auto rows = app::backup::build_restore_rows(
      read, build_entries(), [&](std::string_view owner, std::string_view file, const Json&) {
        asked.emplace_back(std::string(owner) + ":" + std::string(file));
        return std::optional<std::string>();
      });

  // Byte order of the names.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows.front().file, "../escape.json");

  const auto* chat = row_of(rows, "chat.json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->value["token"], "local-token");  // the removed value comes from this computer
  EXPECT_EQ(chat->value["channel"], "new");
  EXPECT_TRUE(chat->selected);

  const auto* obs = row_of(rows, "obs.json");
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->value["password"], "here");  // a backup without secrets keeps this computer's password
  EXPECT_FALSE(obs->changed);
  EXPECT_FALSE(obs->selected);

  EXPECT_FALSE(row_of(rows, "media.json")->changed);

  // The owners' readers speak for the shared files.
  const auto* clients = row_of(rows, "clients.json");
  ASSERT_TRUE(clients && clients->status);
  EXPECT_NE(clients->status->find("clients.json"), std::string::npos) << *clients->status;
  EXPECT_FALSE(clients->selected);
  EXPECT_EQ(row_of(rows, "navigation.json")->status, "Not a settings object");

  // Agent permissions are offered but never ticked for the user.
  for (const char* agent : {"obs-mcp.json", "mcp.json"}) {
    const auto* row = row_of(rows, agent);
    ASSERT_TRUE(row) << agent;
    EXPECT_FALSE(row->status) << *row->status;
    EXPECT_FALSE(row->selected) << agent;
  }

  EXPECT_EQ(row_of(rows, "mcp-bridge.json")->owner, "Not in this build");
  EXPECT_EQ(row_of(rows, "mcp-bridge.json")->status, "No tool in this build reads it");
  for (const char* bad : {"../escape.json", "a//b.json"}) EXPECT_EQ(row_of(rows, bad)->status, "Invalid file name");
  EXPECT_TRUE(row_of(rows, "voiceover/presets.json")->selected);

  // Tools are asked about their own files only.
  for (const std::string& a : asked) EXPECT_FALSE(a.starts_with("kivo-tools:")) << a;

  const auto chosen = app::backup::chosen_files(rows);
  std::vector<std::string> chosen_names;
  for (const auto& item : chosen) chosen_names.push_back(item.file);
  EXPECT_EQ(chosen_names, (std::vector<std::string>{"chat.json", "voiceover/presets.json"}));
}

TEST(SettingsRestore, StagingRefusesBeforeWritingAnything) {
  DataFolder data;
  struct Case {
    std::string file;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {"mcp-bridge.json", Json::object(), "Invalid file name mcp-bridge.json"},
      {"../obs.json", Json::object(), "Invalid file name ../obs.json"},
      {"chat.json", Json::array(), "chat.json: Not a settings object"},
      {"obs.json", Json{{"password", 5}}, "obs.json: "},
  };
  for (const Case& c : cases) {
    std::vector<app::backup::RestoreItem> items{{"media.json", Json{{"ffmpegDir", "/x"}}}, {c.file, c.value}};
    auto staged = app::backup::stage_restore(data.path(), items);
    ASSERT_FALSE(staged) << c.file;
    EXPECT_TRUE(staged.error().starts_with(c.error)) << staged.error();
    EXPECT_FALSE(fs::exists(data / "restore-pending")) << c.file;
  }
}

TEST(SettingsRestore, StagedFilesApplyAtTheNextStartAndTheOldOnesAreKept) {
  DataFolder data;
  const ::mode_t old_mask = ::umask(022);
  data.write("obs.json", R"({"password": "old"})");
  data.write("chat.json", R"({"channel": "old"})");
  std::vector<app::backup::RestoreItem> items{{"obs.json", Json{{"password", "new"}}},
                                              {"chat.json", Json{{"channel", "new"}}},
                                              {"voiceover/presets.json", Json{{"list", Json::array()}}}};
  auto staged = app::backup::stage_restore(data.path(), items);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(mode_of(data / "restore-pending"), 0700u);
  EXPECT_EQ(names_in(data / "restore-pending"),
            (std::vector<std::string>{"0.json", "1.json", "2.json", "manifest.json"}));
  for (const char* name : {"0.json", "manifest.json"}) EXPECT_EQ(mode_of(data / "restore-pending" / name), 0600u);

  auto notice = app::backup::apply_staged_restore(data.path(), "2026-01-05-093007");
  ASSERT_TRUE(notice);
  const fs::path before = data / "backups" / "before-restore-2026-01-05-093007";
  EXPECT_TRUE(notice->ok) << notice->text;
  EXPECT_EQ(notice->text, "Restored 3 settings files. The earlier files are in " + before.string() + ".");
  EXPECT_FALSE(fs::exists(data / "restore-pending"));
  EXPECT_NE(data.read("obs.json").find("\"new\""), std::string::npos);
  EXPECT_NE(data.read("voiceover/presets.json").find("list"), std::string::npos);
  EXPECT_EQ(mode_of(data / "obs.json"), 0600u);  // it holds the OBS password
  EXPECT_EQ(names_in(before), (std::vector<std::string>{"chat.json", "obs.json"}));
  EXPECT_EQ(mode_of(before / "obs.json"), 0600u);
  EXPECT_NE(read_text(before / "obs.json").find("old"), std::string::npos);

  // A settings file that is a link: the link is replaced, what it points at is left alone.
  test_support::TempDir outside;
  write_text(outside / "target.json", R"({"channel": "outside"})");
  fs::remove(data / "chat.json");
  fs::create_symlink(outside / "target.json", data / "chat.json");
  ASSERT_TRUE(app::backup::stage_restore(data.path(), {{"chat.json", Json{{"channel", "again"}}}}));
  auto relinked = app::backup::apply_staged_restore(data.path(), "2026-01-05-093008");
  ASSERT_TRUE(relinked && relinked->ok) << (relinked ? relinked->text : "");
  EXPECT_EQ(read_text(outside / "target.json"), R"({"channel": "outside"})");
  EXPECT_FALSE(fs::is_symlink(data / "chat.json"));
  EXPECT_NE(data.read("chat.json").find("again"), std::string::npos);

  // Nothing staged: nothing to say.
  EXPECT_FALSE(app::backup::apply_staged_restore(data.path(), "x"));
  ::umask(old_mask);
}

TEST(SettingsRestore, ABadStagedRestoreWritesNothing) {
  struct Case {
    const char* what;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> staged;  // name in restore-pending, text
    std::string error;
  };
  const Case cases[] = {
      {"manifest object", R"({"a": 1})", {}, "invalid type: a map, expected a sequence"},
      {"unknown name", R"(["chat.json", "mcp-bridge.json"])", {{"0.json", "{}"}, {"1.json", "{}"}},
       "Invalid file name mcp-bridge.json"},
      {"missing copy", R"(["chat.json", "media.json"])", {{"0.json", "{}"}}, "The staged copy of media.json is missing"},
      {"broken copy", R"(["chat.json", "media.json"])", {{"0.json", "{}"}, {"1.json", "{"}}, "1.json: "},
      {"array copy", R"(["chat.json", "media.json"])", {{"0.json", "{}"}, {"1.json", "[]"}},
       "media.json: Not a settings object"},
      {"owner refuses", R"(["chat.json", "obs.json"])", {{"0.json", "{}"}, {"1.json", R"({"url": 1})"}}, "obs.json: "},
      {"current is a folder", R"(["chat.json", "clients.json"])", {{"0.json", "{}"}, {"1.json", "{}"}},
       "clients.json: "},
  };
  for (const Case& c : cases) {
    DataFolder data;
    data.write("chat.json", R"({"channel": "mine"})");
    fs::create_directory(data / "clients.json");
    write_text(data / "restore-pending" / "manifest.json", c.manifest);
    for (const auto& [name, text] : c.staged) write_text(data / "restore-pending" / name, text);
    auto notice = app::backup::apply_staged_restore(data.path(), "stamp");
    ASSERT_TRUE(notice) << c.what;
    EXPECT_FALSE(notice->ok) << c.what;
    EXPECT_NE(notice->text.find(c.error), std::string::npos) << c.what << ": " << notice->text;
    EXPECT_EQ(data.read("chat.json"), R"({"channel": "mine"})") << c.what;
    EXPECT_FALSE(fs::exists(data / "backups")) << c.what;
    EXPECT_FALSE(fs::exists(data / "restore-pending")) << c.what;
  }

  // A manifest that does not read (broken, over 4 MiB) leaves the staged folder for a later start.
  for (const std::string& manifest : {std::string("["), "[" + std::string(4u << 20, ' ') + "]"}) {
    DataFolder data;
    data.write("chat.json", "{}");
    write_text(data / "restore-pending" / "manifest.json", manifest);
    write_text(data / "restore-pending" / "0.json", R"({"channel": "x"})");
    EXPECT_FALSE(app::backup::apply_staged_restore(data.path(), "stamp"));
    EXPECT_TRUE(fs::exists(data / "restore-pending" / "manifest.json"));
    EXPECT_EQ(data.read("chat.json"), "{}");
  }
}

TEST(VersionBookkeeping, CopiesTheSettingsOnceAndKeepsTheThreeNewest) {
  DataFolder data;
  data.write("obs.json", R"({"password": "p"})");
  data.write("chat.json", "{}");
  data.write("mcp-bridge.json", "{}");
  data.write("notes.txt", "x");
  write_text(data / "voiceover" / "presets.json", "{}");
  fs::create_directory(data / "folder.json");
  EXPECT_EQ(app::backup::upgrade_files(data.path()),
            (std::vector<std::string>{"chat.json", "obs.json", "voiceover/presets.json"}));

  // No last-version.txt: "earlier".
  app::backup::keep_version_bookkeeping(data.path(), "0.9.11", "2026-01-01-000001");
  const fs::path first = data / "backups" / "upgrade-from-earlier-2026-01-01-000001";
  EXPECT_EQ(names_in(first), (std::vector<std::string>{"chat.json", "obs.json", "voiceover"}));
  EXPECT_EQ(mode_of(first / "obs.json"), 0600u);
  EXPECT_EQ(data.read("last-version.txt"), "0.9.11");

  // The same version again copies nothing.
  data.write("last-version.txt", " 0.9.11\n");
  app::backup::keep_version_bookkeeping(data.path(), "0.9.11", "2026-01-01-000002");
  EXPECT_EQ(names_in(data / "backups").size(), 1u);

  // A link in backups is never counted or deleted through.
  test_support::TempDir outside;
  write_text(outside / "keep.json", "{}");
  fs::create_directory_symlink(outside.path(), data / "backups" / "upgrade-from-link-0000-00-00-000000");

  const char* stamps[] = {"2026-01-02-000000", "2026-01-03-000000", "2026-01-04-000000"};
  for (const char* stamp : stamps) {
    data.write("last-version.txt", "0.9.10");
    app::backup::keep_version_bookkeeping(data.path(), "0.9.11", stamp);
  }
  EXPECT_EQ(names_in(data / "backups"),
            (std::vector<std::string>{"upgrade-from-0.9.10-2026-01-02-000000", "upgrade-from-0.9.10-2026-01-03-000000",
                                      "upgrade-from-0.9.10-2026-01-04-000000",
                                      "upgrade-from-link-0000-00-00-000000"}));
  EXPECT_TRUE(fs::exists(outside / "keep.json"));
}

TEST(VersionBookkeeping, TheRecordedVersionNeverLeavesTheBackupsFolder) {
  struct Case {
    std::string recorded;
    std::string name;
  };
  const Case cases[] = {
      {"0.9.10", "0.9.10"},       {"  1.0+rc-2 \n", "1.0+rc-2"},   {"x/../../../y", "earlier"},
      {"..", ".."},               {"a b", "earlier"},              {std::string(33, '1'), "earlier"},
      {"\xff\xfe", "earlier"},    {"", "earlier"},                 {"1.0\\..\\x", "earlier"},
  };
  for (const Case& c : cases) {
    DataFolder data;
    data.write("chat.json", "{}");
    data.write("last-version.txt", c.recorded);
    app::backup::keep_version_bookkeeping(data.path(), "0.9.11", "2026-01-01-000000");
    const std::vector<std::string> copies = names_in(data / "backups");
    ASSERT_EQ(copies.size(), 1u) << c.recorded;
    EXPECT_EQ(copies.front(), "upgrade-from-" + c.name + "-2026-01-01-000000") << c.recorded;
    EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"backups", "chat.json", "last-version.txt"}));
  }
}

TEST(SettingsRestore, MissingPaths) {
  test_support::TempDir here;
  const Json value = {
      {"a", here.path().string()},
      {"b", "/no/such/place"},
      {"c", Json::array({"C:\\Users\\me\\clips", "\\\\server\\share", "relative/path", "D:", "/no/such/place"})},
      {"d", std::string(5000, '/')},
      {"e", 7},
  };
  std::vector<std::string> missing;
  app::backup::missing_paths(value, missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"/no/such/place", "C:\\Users\\me\\clips", "\\\\server\\share"}));

  Json many = Json::array();
  for (int i = 0; i < 30; ++i) many.push_back("/missing/" + std::to_string(i));
  missing.clear();
  app::backup::missing_paths(many, missing);
  EXPECT_EQ(missing.size(), 20u);
}

}  // namespace

namespace {

TEST(SettingsRestore, AnEarlierCopyReadsLikeABackupWithItsPasswords) {
  DataFolder data;
  data.write("obs.json", R"({"password": "kept"})");
  data.write("chat.json", R"({"channel": "old"})");
  app::backup::keep_version_bookkeeping(data.path(), "0.9.11", "2026-01-01-000000");
  data.write("last-version.txt", "0.9.11");
  write_text(data / "backups" / "not-a-copy.txt", "x");
  const auto copies = app::backup::earlier_copies(data.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename(), "upgrade-from-earlier-2026-01-01-000000");

  data.write("chat.json", R"({"channel": "new"})");
  auto read = app::backup::read_backup(copies[0], true, build_entries(), data.path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->document.version, "upgrade-from-earlier-2026-01-01-000000");
  EXPECT_TRUE(read->document.secrets);
  EXPECT_EQ(read->document.files["obs.json"]["password"], "kept");
  const auto rows = app::backup::build_restore_rows(*read, build_entries(), {});
  std::vector<std::string> selected;
  for (const auto& row : rows)
    if (row.selected) selected.push_back(row.file);
  EXPECT_EQ(selected, std::vector<std::string>{"chat.json"});
}

}  // namespace
