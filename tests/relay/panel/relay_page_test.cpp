#include "relay/panel/relay_page.hpp"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "obs/client.hpp"
#include "platform/process.hpp"
#include "relay/panel/relay_tab.hpp"
#include "support/eventually.hpp"
#include "support/file_mode.hpp"
#include "support/nginx_rtmp.hpp"
#include "support/obs_server.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "ui/context.hpp"
#include "ui/file_dialogs.hpp"

namespace relay::tab {
namespace {

using namespace std::chrono_literals;
using test_support::DataFolder;

bool on_screen(std::string_view text) { return test_support::screen_text().find(text) != std::string::npos; }

TEST(RelayPage, FirstStartWritesAPrivateKeyAndABlankKeyIsReplaced) {
  {
    DataFolder data;
    RelayPage page(data.path());
    const auto saved = Config::load(data / "relay.json");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->ingest_key.size(), 32u);
    EXPECT_EQ(saved->listen, "127.0.0.1:1935");
    EXPECT_EQ(saved->app, "live");
    EXPECT_TRUE(saved->destinations.empty());
    EXPECT_EQ(test_support::mode_of(data / "relay.json"), 0600u);
    EXPECT_FALSE(page.has_unsaved_changes());
    test_support::UiHarness ui;
    ui.frames(2, [&] { page.ui(ui.ctx()); });
    EXPECT_TRUE(on_screen("No destinations yet."));
    EXPECT_FALSE(on_screen("Unsaved changes"));
    // An empty list does not also list "no enabled destinations".
    EXPECT_FALSE(on_screen("no enabled destinations"));
  }
  {
    DataFolder data;
    data.write("relay.json", R"({"ingestKey": "   ", "app": "show"})");
    RelayPage page(data.path());
    const auto saved = Config::load(data / "relay.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ingest_key.size(), 32u);
    EXPECT_EQ(saved->app, "show");
  }
}

TEST(RelayPage, AnUnreadableFileIsReportedWithoutQuotingItAndKeptBesideTheFirstSave) {
  DataFolder data;
  const std::string broken = "{\n  \"ingestKey\": \"live_secret_unterminated\n";
  data.write("relay.json", broken);
  RelayPage page(data.path());
  ASSERT_TRUE(page.load_error());
  EXPECT_EQ(page.load_error()->find("live_secret"), std::string::npos) << *page.load_error();
  EXPECT_EQ(data.read("relay.json"), broken);  // nothing written at start-up
  test_support::UiHarness ui;
  ui.frames(2, [&] { page.ui(ui.ctx()); });
  EXPECT_TRUE(on_screen("Could not read settings"));
  EXPECT_FALSE(on_screen("live_secret"));

  page.add_preset(PRESETS[0]);
  EXPECT_FALSE(page.save());
  EXPECT_EQ(data.read("relay.json.bad"), broken);
  EXPECT_EQ(Config::load(data / "relay.json")->destinations.size(), 1u);
}

TEST(RelayPage, NamingStatusAndUploadTexts) {
  std::vector<Destination> list = {{" twitch ", "", "", true, std::nullopt}};
  EXPECT_EQ(preset_name("Twitch", list), "Twitch 2");
  list.push_back({"Twitch 2", "", "", true, std::nullopt});
  EXPECT_EQ(preset_name("Twitch", list), "Twitch 3");
  EXPECT_EQ(preset_name("YouTube", list), "YouTube");
  EXPECT_EQ(duplicate_name("Main", {}), "Main copy");
  EXPECT_EQ(duplicate_name("Main", {{"main copy", "", "", true, std::nullopt}}), "Main copy 2");
  EXPECT_EQ(duplicate_name(std::string(70, 'a'), {}), std::string(59, 'a') + " copy");

  struct StatusCase {
    DestinationState state;
    std::optional<std::chrono::nanoseconds> live;
    std::chrono::nanoseconds retry_in;
    std::uint64_t bitrate;
    std::vector<std::string> texts;
  };
  const StatusCase statuses[] = {
      {DestinationState::live, 59s, 0s, 999999, {"A", "Live", "999 kb/s", "0:59", "3", "4"}},
      {DestinationState::live, 3600s, 0s, 1000000, {"A", "Live", "1.00 Mb/s", "1:00:00", "3", "4"}},
      {DestinationState::retrying, std::nullopt, 4500ms, 5, {"A", "Retrying in 5 s", "", "", "3", "4"}},
      {DestinationState::retrying, std::nullopt, 200ms, 5, {"A", "Retrying in 1 s", "", "", "3", "4"}},
      {DestinationState::waiting, std::nullopt, 0s, 0, {"A", "Waiting for a stream", "", "", "3", "4"}},
  };
  for (const StatusCase& c : statuses) {
    DestinationStatus d;
    d.name = "A";
    d.state = c.state;
    d.live_time = c.live;
    d.retry_in = c.retry_in;
    d.bitrate = c.bitrate;
    d.dropped_frames = 3;
    d.reconnects = 4;
    EXPECT_EQ(status_texts(d), c.texts);
  }

  Config draft;
  draft.destinations = {{"Copy", "rtmp://h/app", "k", true, std::nullopt},
                        {"HD", "rtmp://h/app", "k", true, Profile{.bitrate_kbps = 6000}},
                        {"Off", "rtmp://h/app", "k", false, std::nullopt}};
  EXPECT_EQ(upload_summary(Snapshot{}, draft), "Upload: one stream per destination, 2 on.");
  Snapshot running;
  running.state = RelayState::running;
  running.status.emplace();
  running.status->ingest_bitrate = 6000000;
  running.status->destinations.resize(2);
  running.status->destinations[0].bitrate = 999999;
  EXPECT_EQ(upload_summary(running, draft), "Upload: 999 kb/s now, about 12.16 Mb/s with all 2 destinations live.");
  running.status->ingest_bitrate = 0;
  EXPECT_EQ(upload_summary(running, draft), "Upload: one stream per destination, 2 on.");

  struct PortCase {
    std::string listen;
    std::uint16_t port;
  };
  for (const PortCase& c : {PortCase{"127.0.0.1:1940", 1935}, PortCase{"192.168.1.20:1940", 1940},
                            PortCase{"[::1]:1935", 1935}, PortCase{"localhost:1940", 1935}}) {
    Config c2;
    c2.listen = c.listen;
    EXPECT_EQ(export_port(c2), c.port) << c.listen;
  }
}

TEST(RelayPage, ServerAddressesAndEncoderLabels) {
  struct AddressCase {
    std::string listen, app, address;
  };
  const AddressCase addresses[] = {
      {"0.0.0.0:1935", "live", "rtmp://127.0.0.1:1935/live"},
      {"[::]:1935", "live", "rtmp://[::1]:1935/live"},
      {"192.168.1.20:1935", "live", "rtmp://192.168.1.20:1935/live"},
      {"  127.0.0.1:1940 ", " show ", "rtmp://127.0.0.1:1940/show"},
      {" relayhost:1935 ", "live", "rtmp://relayhost:1935/live"},
      {"127.0.0.1:1935", "", "rtmp://127.0.0.1:1935/"},
  };
  for (const AddressCase& c : addresses) EXPECT_EQ(server_address(c.listen, c.app), c.address) << c.listen;

  const std::optional<std::vector<std::string>> untested;
  const std::optional<std::vector<std::string>> only_x264 = std::vector<std::string>{"libx264"};
  EXPECT_EQ(encoder_label(untested, "h264_nvenc"), "NVIDIA NVENC");
  EXPECT_EQ(encoder_label(only_x264, "h264_nvenc"), "NVIDIA NVENC (failed test)");
  EXPECT_EQ(encoder_label(only_x264, "libx264"), "x264 (CPU)");
  EXPECT_EQ(encoder_label(only_x264, "h264_vaapi"), "h264_vaapi");

  Profile wide{100, 5000, 0, 30000, "libx264", false};
  clamp_profile(wide);
  EXPECT_EQ(wide, (Profile{320, 3840, 1, 20000, "libx264", false}));
  Profile odd{1921, 1080, 30, 6000, "libx264", false};
  clamp_profile(odd);
  EXPECT_EQ(odd.width, 1921u);  // in range; the settings check refuses it at Start
}

TEST(RelayPage, StartRefusesAnEncoderThatFailedItsTestOnlyOnceTested) {
  DataFolder data;
  RelayPage page(data.path());
  page.add_preset(PRESETS[0]);
  page.draft().destinations[0].key = "live_123456789";
  page.draft().destinations[0].transcode = Profile{1280, 720, 30, 3000, "h264_nvenc", false};
  page.draft().listen = "127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  page.set_working_encoders({"libx264"});
  page.start();
  ASSERT_TRUE(page.message());
  EXPECT_EQ(*page.message(), "Twitch: NVIDIA NVENC failed a test run on this computer. Choose another encoder.");
  EXPECT_EQ(page.relay()->snapshot().state, RelayState::stopped);
  EXPECT_TRUE(page.has_unsaved_changes());  // nothing saved when refused
}

TEST(RelayPage, TheEncoderTestRunsOnceADestinationReencodes) {
  DataFolder data;
  RelayPage page(data.path());
  page.add_preset(PRESETS[0]);
  test_support::UiHarness ui(true, ImVec2(1200, 2000));
  ui.frames(3, [&] { page.ui(ui.ctx()); });
  EXPECT_FALSE(page.working_encoders());  // nothing re-encodes: no test
  page.draft().destinations[0].transcode = default_profile();
  EXPECT_TRUE(test_support::eventually(
      [&] {
        ui.frame([&] { page.ui(ui.ctx()); });
        return page.working_encoders().has_value();
      },
      60s));
  ASSERT_TRUE(page.working_encoders());
  EXPECT_NE(std::find(page.working_encoders()->begin(), page.working_encoders()->end(), "libx264"),
            page.working_encoders()->end());
}

TEST(RelayPage, EditingRevertingAndTheDestinationLimit) {
  DataFolder data;
  RelayPage page(data.path());
  page.add_preset(PRESETS[0]);
  page.draft().destinations[0].key = "k1";
  page.duplicate(0);
  ASSERT_EQ(page.draft().destinations.size(), 2u);
  EXPECT_EQ(page.draft().destinations[1].name, "Twitch copy");
  EXPECT_EQ(page.draft().destinations[1].key, "");
  EXPECT_FALSE(page.draft().destinations[1].enabled);
  EXPECT_EQ(page.show_keys().size(), 2u);
  EXPECT_TRUE(page.has_unsaved_changes());
  page.revert();
  EXPECT_TRUE(page.draft().destinations.empty());
  EXPECT_TRUE(page.show_keys().empty());
  EXPECT_FALSE(page.has_unsaved_changes());

  for (int i = 0; i < 20; ++i) page.add_preset(PRESETS[3]);
  EXPECT_EQ(page.draft().destinations.size(), MAX_DESTINATIONS);
  page.duplicate(0);
  EXPECT_EQ(page.draft().destinations.size(), MAX_DESTINATIONS);
  page.remove(3);
  EXPECT_EQ(page.draft().destinations.size(), MAX_DESTINATIONS - 1);
  EXPECT_EQ(page.show_keys().size(), MAX_DESTINATIONS - 1);
}

TEST(RelayPage, StartRefusesBadSettingsAndSavesEditsFirst) {
  DataFolder data;
  RelayPage page(data.path());
  page.start();
  ASSERT_TRUE(page.message());
  EXPECT_NE(page.message()->find("no enabled destinations"), std::string::npos);
  EXPECT_EQ(page.relay()->snapshot().state, RelayState::stopped);

  page.add_preset(PRESETS[3]);  // Custom: no server, no key
  page.start();
  ASSERT_TRUE(page.message());
  EXPECT_NE(page.message()->find("Custom"), std::string::npos) << *page.message();
  EXPECT_EQ(page.relay()->snapshot().state, RelayState::stopped);
}

TEST(RelayPage, ExportWritesThePrivateServerFormAndLeavesTheSettingsAlone) {
  DataFolder data;
  RelayPage page(data.path());
  const std::string before = data.read("relay.json");
  page.draft().listen = "127.0.0.1:1940";
  page.add_preset(PRESETS[0]);
  page.draft().destinations[0].key = "live_export_key";
  page.export_to(data / "server.json");
  ASSERT_TRUE(page.export_message());
  EXPECT_FALSE(page.export_message()->error) << page.export_message()->text;
  EXPECT_EQ(page.export_message()->text, "Saved " + (data / "server.json").string());
  EXPECT_EQ(test_support::mode_of(data / "server.json"), 0600u);
  const auto exported = Config::load(data / "server.json");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->listen, "0.0.0.0:1935");
  EXPECT_EQ(exported->destinations[0].key, "live_export_key");
  EXPECT_EQ(data.read("relay.json"), before);
  EXPECT_TRUE(page.has_unsaved_changes());

  page.export_to(data / "relay.json" / "server.json");
  ASSERT_TRUE(page.export_message());
  EXPECT_TRUE(page.export_message()->error);
  EXPECT_EQ(page.export_message()->text.rfind("Could not save " + (data / "relay.json" / "server.json").string(), 0),
            0u);
}

TEST(RelayPage, TheExportDialogAnswersWithoutHoldingUpThePage) {
  DataFolder data;
  RelayPage page(data.path());
  test_support::UiHarness ui;
  ASSERT_TRUE(ui.ctx().dialogs());
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::optional<std::string>> answers = {data.path() / "server.json", std::nullopt};
  std::atomic<std::size_t> asked{0};
  ui.ctx().dialogs()->set_backend([&](const platform::dialogs::Request& request) {
    EXPECT_EQ(request.default_name, "relay.json");
    released.wait();
    const auto& answer = answers[asked++];
    return answer ? std::optional<std::vector<std::string>>(std::vector<std::string>{*answer}) : std::nullopt;
  });
  page.ask_export(ui.ctx());
  ui.frames(3, [&] { page.ui(ui.ctx()); });  // drawing goes on while the dialog is open
  EXPECT_TRUE(page.export_dialog_open());
  release.set_value();
  EXPECT_TRUE(test_support::eventually(
      [&] {
        ui.frame([&] { page.ui(ui.ctx()); });
        return page.export_message().has_value();
      },
      10s));
  EXPECT_FALSE(page.export_dialog_open());
  EXPECT_EQ(Config::load(data / "server.json")->listen, "0.0.0.0:1935");
  EXPECT_EQ(test_support::mode_of(data / "server.json"), 0600u);

  const Outcome before = *page.export_message();
  page.ask_export(ui.ctx());  // cancelled: nothing written, the message stays
  EXPECT_TRUE(test_support::eventually(
      [&] {
        ui.frame([&] { page.ui(ui.ctx()); });
        return !page.export_dialog_open();
      },
      10s));
  EXPECT_EQ(page.export_message()->text, before.text);
  ui.ctx().dialogs()->set_backend({});
}

// The whole tab with a real stream: Start shows the destination live in the
// status table; closing the window ends the stream once.
TEST(RelayTab, StartGoesLiveAndClosingTheWindowEndsTheStreams) {
  test_support::NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  DataFolder data;
  RelayTab tab(data.path());
  RelayPage& page = tab.page();
  page.draft().listen = "127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  page.add_preset(PRESETS[3]);
  page.draft().destinations[0].name = "Sink";
  page.draft().destinations[0].url = sink.url();
  page.draft().destinations[0].key = "tab-copy";

  test_support::UiHarness ui(true, ImVec2(1200, 900));
  const auto draw = [&] {
    tab.toolbar_ui(ui.ctx());
    tab.ui(ui.ctx());
  };
  ui.frames(2, draw);
  EXPECT_TRUE(on_screen("Stopped"));
  page.start();
  ASSERT_FALSE(page.message()) << *page.message();
  EXPECT_FALSE(page.has_unsaved_changes());  // Start saved the edits
  EXPECT_EQ(Config::load(data / "relay.json")->destinations.size(), 1u);
  ASSERT_EQ(page.relay()->snapshot().state, RelayState::running);
  EXPECT_FALSE(tab.background_status().empty());

  const std::string port = page.draft().listen.substr(page.draft().listen.find(':') + 1);
  auto source = test_support::start_ffmpeg(
      {"-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "30", "-c:v", "libx264", "-preset",
       "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-f", "flv",
       "rtmp://127.0.0.1:" + port + "/live/" + page.draft().ingest_key});
  ASSERT_TRUE(source);
  EXPECT_TRUE(test_support::eventually(
      [&] {
        ui.frame(draw);
        return on_screen("Live") && on_screen("Receiving");
      },
      30s))
      << test_support::screen_text();
  EXPECT_TRUE(on_screen("Sink"));
  EXPECT_TRUE(on_screen("Dropped frames"));
  EXPECT_FALSE(on_screen(page.draft().ingest_key));

  tab.shutdown(ui.ctx());
  tab.shutdown(ui.ctx());  // repeated while the first stop runs: no second job
  EXPECT_TRUE(test_support::eventually(
      [&] {
        ui.frame(draw);
        return page.relay()->snapshot().state == RelayState::stopped && !page.stopping();
      },
      20s));
  const auto log = page.relay()->log()->lines();
  std::size_t stopped = 0;
  for (const std::string& line : log) stopped += line.ends_with(" stopped") || line == "stopped" ? 1 : 0;
  EXPECT_EQ(stopped, 1u);
  EXPECT_TRUE(tab.background_status().empty());
  source->terminate();
  (void)source->wait();
}

// OBS 29 streams through the relay once Configure OBS pointed it there.
TEST(RelayTab, ConfigureObsThenStartStreamingInObsMakesTheDestinationLive) {
  test_support::NginxRtmp sink;
  KIVO_REQUIRE_NGINX(sink);
  test_support::ObsServer obs_server;
  KIVO_REQUIRE_OBS(obs_server);
  DataFolder data;
  data.write("obs.json", nlohmann::json{{"enabled", true}, {"url", obs_server.url()}, {"password", obs_server.password()}}
                             .dump());
  RelayTab tab(data.path(), std::make_shared<core::obs_settings::ObsUse>(true));
  RelayPage& page = tab.page();
  page.draft().listen = "127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  page.add_preset(PRESETS[3]);
  page.draft().destinations[0].url = sink.url();
  page.draft().destinations[0].key = "from-obs";
  page.start();
  ASSERT_FALSE(page.message()) << *page.message();

  test_support::UiHarness ui(true, ImVec2(1200, 900));
  page.configure_obs(ui.ctx());
  ASSERT_TRUE(test_support::eventually(
      [&] {
        ui.frame([&] { tab.ui(ui.ctx()); });
        return page.setup_message().has_value();
      },
      30s));
  ASSERT_FALSE(page.setup_message()->error) << page.setup_message()->text;
  EXPECT_EQ(page.setup_message()->text, "OBS now streams to " + server_address(page.draft().listen, "live") +
                                            ". Start the relay before you start streaming in OBS.");

  obs::ConnectOptions options;
  options.url = obs_server.url();
  options.password = obs_server.password();
  auto client = obs::client::connect(options);
  ASSERT_TRUE(client) << client.error().display();
  auto started = (*client)->request("StartStream", std::nullopt, 10);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto snapshot = page.relay()->snapshot();
        return snapshot.status && !snapshot.status->destinations.empty() &&
               snapshot.status->destinations[0].state == DestinationState::live;
      },
      60s))
      << obs_server.log();
  (void)(*client)->request("StopStream", std::nullopt, 10);
  page.relay()->stop();
}

}  // namespace
}  // namespace relay::tab
