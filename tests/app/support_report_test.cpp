#include "app/support_report.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/report.hpp"
#include "app/version.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::DataFolder;

app::report::ReportInputs inputs_for(const DataFolder& data) {
  app::report::ReportInputs in;
  in.data_dir = data.path();
  in.made = "2026-05-03T14:07:09Z";
  in.ffmpeg_line = "/usr/bin/ffmpeg\n  ffmpeg version 5.1";
  in.obs_line = "connected on this computer: OBS 29.0.2, obs-websocket 5.1.0";
  in.host.os_release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  in.host.kernel = "6.1.0-9-amd64";
  in.host.cpu_model = "Test CPU";
  in.host.cpu_threads = 8;
  in.host.memory_bytes = 16ULL << 30;
  in.facts.modules = {"Clips", "Kivo MCP"};
  return in;
}

TEST(SupportReport, SeededSecretsNeverAppear) {
  test_support::TempDir home;
  DataFolder data;
  data.write("obs.json", R"({"password": "obs-pass-123"})");
  data.write("relay.json", R"({"ingestKey": "ingest-key-456", "destinations": [{"key": "live_streamkey789"}]})");
  data.write("deck.json", R"({"token": "deck-token-abc"})");
  data.write("titler.json", R"({"token": "titler-token-def"})");
  data.write("chat.json", R"({"token": "chat-token-ghi"})");
  auto in = inputs_for(data);
  in.home = home.path().string();
  in.data_dir = data.path();
  in.obs_password_env = "env-pass-jkl";
  // Secrets can reach the text through any line: failures, paths, crash notes.
  in.facts.failures = {"connect failed with obs-pass-123 and env-pass-jkl in " + home.path().string() + "/x",
                       "overlay chat-token-ghi, deck deck-token-abc, titler titler-token-def, relay ingest-key-456"};
  data.write("crash.txt", "---- 2026-01-01T00:00:00Z kivo-tools 1\nthread: main\nmessage: key live_streamkey789\n"
                          "at: unknown\n");

  const std::string text = app::report::build_report_text(in);
  for (const char* secret : {"obs-pass-123", "ingest-key-456", "streamkey789", "deck-token-abc", "titler-token-def",
                             "chat-token-ghi", "env-pass-jkl"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  EXPECT_EQ(text.find(home.path().string()), std::string::npos);
  EXPECT_NE(text.find("[redacted]"), std::string::npos);

  // A user folder of "/" or none replaces nothing.
  for (std::optional<std::string> none : {std::optional<std::string>("/"), std::optional<std::string>()}) {
    in.home = none;
    EXPECT_NE(app::report::build_report_text(in).find("Data folder: " + data.path().string() + "\n"),
              std::string::npos);
  }
}

TEST(SupportReport, TextFromFixedInputs) {
  DataFolder data;
  data.write("good.json", "{}");
  data.write("bad.json", "{");
  fs::create_directory(data / "folder.json");
  ASSERT_EQ(::mkfifo((data / "pipe.json").c_str(), 0600), 0);  // must not hang the report
  {
    std::ofstream big(data / "big.json");
  }
  fs::resize_file(data / "big.json", 20'000'000);
  data.write("crash.txt", "stray line\n---- 2026-01-01T00:00:00Z kivo-tools 1\nthread: main\nmessage: boom\n"
                          "at: unknown\n");

  const std::string text = app::report::build_report_text(inputs_for(data));
  const std::string expected_start = "kivo-tools support report\nMade 2026-05-03T14:07:09Z.";
  EXPECT_TRUE(text.starts_with(expected_start)) << text;
  for (const std::string& line : {
           std::string("Version: ") + app::kVersion + " (linux, x86_64)\n",
           std::string("System: Debian GNU/Linux 12, kernel 6.1.0-9-amd64\n"),
           std::string("Processor: Test CPU, 8 threads\n"),
           std::string("Modules: Clips, Kivo MCP\n"),
           std::string("OBS: connected on this computer: OBS 29.0.2, obs-websocket 5.1.0\n"),
           std::string("  good.json  0.0 KB  reads\n"),
           std::string("  big.json  19.1 MB  does not read: larger than 16 MiB\n"),
           std::string("Crash notes (1):\n  ---- 2026-01-01T00:00:00Z kivo-tools 1\n  thread: main\n"),
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("  bad.json  0.0 KB  does not read: "), std::string::npos) << text;
  // Only regular files are listed: a folder or a FIFO is neither opened nor waited on.
  EXPECT_EQ(text.find("pipe.json"), std::string::npos);
  EXPECT_EQ(text.find("folder.json"), std::string::npos);
  EXPECT_EQ(text.find("stray line"), std::string::npos);
}

TEST(SupportReport, SystemLine) {
  struct Case {
    std::string os_release;
    std::string text;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12, kernel 6.1.0"},
      {"NAME=Fedora\nVERSION_ID=40", "Fedora 40, kernel 6.1.0"},
      {"", "Linux , kernel 6.1.0"},
      {"NAME='Arch Linux'\n", "Arch Linux , kernel 6.1.0"},
  };
  for (const Case& c : cases) {
    platform::system::HostFacts host;
    host.os_release = c.os_release;
    host.kernel = "6.1.0";
    EXPECT_EQ(app::report::system_text(host), c.text) << c.os_release;
  }
}

TEST(CrashNotice, ShownOnceForEachNewNote) {
  DataFolder data;
  EXPECT_FALSE(app::report::check_crash_notice(data.path()));  // no note

  const std::string first = app::report::crash_entry("2026-01-01T10:00:00Z", "main", "boom", "unknown");
  data.write("crash.txt", "junk before\n" + first);
  auto shown = app::report::check_crash_notice(data.path());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->size(), 16u) << *shown;  // "2026-01-01 11:00" in local time
  EXPECT_EQ(data.read("crash-seen.txt"), "2026-01-01T10:00:00Z");
  EXPECT_FALSE(app::report::check_crash_notice(data.path()));

  // A line feed after the recorded stamp still counts as seen.
  data.write("crash-seen.txt", "2026-01-01T10:00:00Z\n");
  EXPECT_FALSE(app::report::check_crash_notice(data.path()));

  // A newer note is shown; a stamp that is no time is shown as it stands.
  data.write("crash.txt", first + app::report::crash_entry("not-a-time", "worker", "m", "unknown"));
  EXPECT_EQ(app::report::check_crash_notice(data.path()), "not-a-time");
  EXPECT_FALSE(app::report::check_crash_notice(data.path()));

  // Nothing that is an entry, or an empty stamp (as good as one already seen): no notice.
  for (const char* note : {"----\n", "text without a marker\n", "---- \n", "---- "}) {
    DataFolder other;
    other.write("crash.txt", note);
    EXPECT_FALSE(app::report::check_crash_notice(other.path())) << note;
  }
}

}  // namespace
