// The OBS connection panel and its jobs: editing, saving and the Use OBS
// switch headless, the connection test and check against scripted servers
// and a real OBS, and the install job with stand-in installers.
#include "obs/panel/obs_connection.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "support/obs_server.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "support/ui/screen_text.hpp"
#include "support/ws_script.hpp"

namespace ui::widgets {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WsPeer;
using test_support::WsScriptServer;

ObsSettings settings_for(std::string url, std::string password = "") {
  ObsSettings s;
  s.url = std::move(url);
  s.password = std::move(password);
  return s;
}

WsScriptServer video_server(json video) {
  return WsScriptServer([video](WsPeer& peer) {
    peer.handshake();
    peer.serve([&](const json& d) -> json {
      if (d["requestType"] == "GetVideoSettings") return test_support::ok_response(d, video);
      return test_support::failed_response(d, 204);
    });
  });
}

std::string closed_url() {
  std::uint16_t port;
  {
    WsScriptServer probe([](WsPeer&) {});
    port = probe.port();
  }
  return "ws://127.0.0.1:" + std::to_string(port);
}

TEST(ObsConnectionJobs, TestReportsVersionsCanvasAndRate) {
  auto state = core::blocking::JobState::create();
  {
    auto server = video_server({{"baseWidth", 2560}, {"baseHeight", 1440}, {"fpsNumerator", 30000}, {"fpsDenominator", 1001}});
    auto text = obs_test_job(settings_for(server.url()), *state);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Connected: OBS 30.0.0, obs-websocket 5.9.9, 2560x1440 at 29.97 fps");
    EXPECT_EQ(state->lock()->text, "Connecting to OBS");
  }
  {
    auto server = video_server({{"baseWidth", 1920}, {"fpsNumerator", 60}, {"fpsDenominator", 1}});
    EXPECT_EQ(obs_test_job(settings_for(server.url()), *state).value(),
              "Connected: OBS 30.0.0, obs-websocket 5.9.9, 1920xnull at 60 fps");
  }
  EXPECT_EQ(format_frame_rate(60.0), "60");
  EXPECT_EQ(format_frame_rate(30000.0 / 1001.0), "29.97");
  EXPECT_EQ(format_frame_rate(0.0 / 0.0), "NaN");

  const std::string refused = closed_url();
  auto failed = obs_test_job(settings_for(refused), *state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("OBS is not reachable at " + refused + " (", 0), 0u) << failed.error();

  WsScriptServer no_video([](WsPeer& peer) {
    peer.handshake();
    peer.serve([](const json& d) { return test_support::failed_response(d, 207, "OBS is not ready"); });
  });
  EXPECT_EQ(obs_test_job(settings_for(no_video.url()), *state).error(),
            "GetVideoSettings failed (207 NotReady): OBS is not ready");
}

TEST(ObsConnectionJobs, CheckSaysWhatToFix) {
  auto state = core::blocking::JobState::create();
  auto check = [&](const ObsSettings& s) { return obs_check_job(s, *state); };
  EXPECT_EQ(check(settings_for("wss://127.0.0.1:4455")).error(),
            "That address doesn't look right. Check the Server IP and port.");
  EXPECT_EQ(check(settings_for(closed_url())).error(),
            "OBS didn't answer. Make sure OBS is open and Enable WebSocket server is checked.");
  WsScriptServer web([](WsPeer& peer) {
    peer.read_request();
    peer.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  });
  EXPECT_EQ(check(settings_for(web.url())).error(),
            "Something answered, but it isn't OBS 28 or newer. Check the port, or update OBS.");
  WsScriptServer wants_password([](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    peer.send_json({{"op", 0}, {"d", {{"authentication", {{"challenge", "c"}, {"salt", "s"}}}}}});
    if (peer.read_frame(2000)) peer.send_frame(8, std::string("\x0F\xA9", 2));
  });
  EXPECT_EQ(check(settings_for(wants_password.url())).error(),
            "OBS wants a password. Copy it from Show Connect Info and paste it above.");
  EXPECT_EQ(check(settings_for(wants_password.url(), "wrong")).error(),
            "OBS didn't accept that password. Copy it again from Show Connect Info.");
  WsScriptServer ok([](WsPeer& peer) {
    peer.handshake();
    peer.read_frame(3000);
  });
  EXPECT_EQ(check(settings_for(ok.url())).value(), "30.0.0");
}

// Cancelling ends a job at once, while it connects or while it waits for
// an answer; each server stays silent for far longer than the test waits.
TEST(ObsConnectionJobs, CancellingEndsTheJobAtOnce) {
  struct Case {
    std::string name;
    std::function<void(WsPeer&, std::promise<void>&)> script;
    bool check;  // the setup step's check instead of the settings page's test
  };
  auto mute = [](WsPeer& peer, std::promise<void>& reached) {
    peer.read_request();
    reached.set_value();
    peer.read_frame(8000);
  };
  const Case cases[] = {
      {"test while upgrading", mute, false},
      {"check while upgrading", mute, true},
      {"test while waiting for the video settings",
       [](WsPeer& peer, std::promise<void>& reached) {
         peer.handshake();
         peer.read_json();
         reached.set_value();
         peer.read_frame(8000);
       },
       false},
  };
  auto state = core::blocking::JobState::create();
  for (const Case& c : cases) {
    std::promise<void> reached;
    WsScriptServer server([&](WsPeer& peer) { c.script(peer, reached); });
    core::blocking::CancelToken token;
    auto job = std::async(std::launch::async, [&] {
      return c.check ? obs_check_job(settings_for(server.url()), *state, token)
                     : obs_test_job(settings_for(server.url()), *state, token);
    });
    ASSERT_EQ(reached.get_future().wait_for(5s), std::future_status::ready) << c.name;
    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    ASSERT_EQ(job.wait_for(3s), std::future_status::ready) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s) << c.name;
    auto result = job.get();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "cancelled") << c.name;
  }
}

TEST(ObsConnectionJobs, AgainstARealObs) {
  test_support::ObsServer server;
  KIVO_REQUIRE_OBS(server);
  auto state = core::blocking::JobState::create();
  auto text = obs_test_job(settings_for(server.url(), server.password()), *state);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->rfind("Connected: OBS ", 0), 0u);
  EXPECT_EQ(text->find("Connected: OBS ,"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with(", 640x360 at 30 fps")) << *text;
  EXPECT_EQ(obs_check_job(settings_for(server.url(), "wrong"), *state).error(),
            "OBS didn't accept that password. Copy it again from Show Connect Info.");
  auto version = obs_check_job(settings_for(server.url(), server.password()), *state);
  ASSERT_TRUE(version) << version.error();
  EXPECT_FALSE(version->empty());
}

// A stand-in package manager: a shell script in a temporary folder.
struct StandIn {
  TempDir dir;
  std::filesystem::path make(const std::string& body) {
    const auto path = dir / "installer";
    test_support::write_script(path, body);
    return path;
  }
};

// Finds the programs named in `present` in /usr/bin, or where `at` puts them.
platform::installer::Finder finder(std::set<std::string> present, std::map<std::string, std::string> at = {}) {
  return [present, at](std::string_view name) -> std::optional<std::filesystem::path> {
    if (auto it = at.find(std::string(name)); it != at.end()) return it->second;
    if (present.contains(std::string(name))) return std::filesystem::path("/usr/bin") / name;
    return std::nullopt;
  };
}

// The plan of a root process whose apt-get is `installer`.
platform::installer::Planned plan_as_root(const std::filesystem::path& installer) {
  return plan_obs_install(true, finder({}, {{"apt-get", installer.string()}}));
}

TEST(ObsInstallJob, ExitCodesAndMissingPrograms) {
  StandIn standin;
  auto state = core::blocking::JobState::create();
  core::blocking::CancelToken token;
  auto run = [&](const std::filesystem::path& installer) { return obs_install_job(plan_as_root(installer), *state, token); };
  EXPECT_TRUE(run(standin.make("exit 0")));
  EXPECT_EQ(state->lock()->text, "Installing OBS Studio with apt-get");
  EXPECT_EQ(run(standin.make("exit 100")).error(),
            "apt-get could not install OBS Studio (exit code 100). Try Official download.");
  EXPECT_EQ(run(standin.make("kill -9 $$")).error(),
            "apt-get was ended by signal 9 (SIGKILL) before OBS Studio was installed. Try Official download.");
  EXPECT_EQ(obs_install_job(plan_obs_install(false, finder({"apt-get"}, {{"pkexec", standin.make("exit 126").string()}})), *state,
                            token)
                .error(),
            "Installing OBS Studio needs administrator rights, and they were not given. Try again, or use Official "
            "download.");
  EXPECT_EQ(run(standin.dir / "missing").error(),
            "Could not start the package manager " + (standin.dir / "missing").string() +
                ": No such file or directory. Use Official download instead.");
  EXPECT_EQ(obs_install_job(plan_obs_install(false, finder({"apt-get"}, {{"pkexec", "pkexec-standin"}})), *state, token)
                .error(),
            "Could not start the package manager pkexec-standin: No such file or directory. Use Official download instead.");
}

TEST(ObsInstallJob, CancellingEndsTheInstaller) {
  StandIn standin;
  const auto pid_file = standin.dir / "pid";
  const auto script = standin.make("echo $$ > '" + pid_file.string() + "'\nsleep 60 & wait");
  auto state = core::blocking::JobState::create();
  core::blocking::CancelToken token;
  std::thread canceller([&] {
    for (int i = 0; i < 100 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = obs_install_job(plan_as_root(script), *state, token);
  canceller.join();
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const pid_t pid = std::stoi(test_support::read_text(pid_file));
  EXPECT_NE(::kill(pid, 0), 0);  // gone, and its sleeping child with it
}

TEST(ObsInstallJob, PlanNeedsAPackageManagerAndRights) {
  auto as_root = plan_obs_install(true, finder({"dnf"}));
  ASSERT_TRUE(as_root);
  EXPECT_EQ(as_root->program, "/usr/bin/dnf");
  EXPECT_EQ(as_root->args, (std::vector<std::string>{"install", "-y", "obs-studio"}));
  auto asking = plan_obs_install(false, finder({"apt-get", "pkexec"}));
  ASSERT_TRUE(asking);
  EXPECT_EQ(asking->program, "/usr/bin/pkexec");
  EXPECT_EQ(asking->manager, platform::installer::Manager::apt_get);
  auto state = core::blocking::JobState::create();
  core::blocking::CancelToken token;
  EXPECT_EQ(obs_install_job(plan_obs_install(false, finder({"apt-get"})), *state, token).error(),
            "Installing OBS Studio needs administrator rights, and this program runs without them. Run \"sudo apt-get "
            "install -y obs-studio\" in a terminal, or use Official download.");
  EXPECT_EQ(obs_install_job(plan_obs_install(true, finder({})), *state, token).error(),
            "No supported package manager (apt-get, dnf, zypper or pacman) was found. Use Official download instead.");
}

// A fresh data folder and the program's "Use OBS" switch, on.
struct ObsData {
  test_support::DataFolder dir;
  std::shared_ptr<core::obs_settings::ObsUse> use = std::make_shared<core::obs_settings::ObsUse>(true);
  ObsPlace place() const { return {dir.path(), use}; }
  core::Result<ObsSettings> stored() const { return ObsSettings::load_file(dir.path()); }
};

TEST(ObsConnectionPanel, EditingSavingAndReverting) {
  ObsData data;
  auto panel = ObsConnectionPanel::from_loaded(data.stored(), data.place());
  EXPECT_FALSE(panel.read_error);
  test_support::UiHarness ui(true, ImVec2(900, 700));
  ui.frame([&] { panel.draw(ui.ctx()); });
  std::string screen = test_support::screen_text();
  EXPECT_NE(screen.find("Save"), std::string::npos);
  EXPECT_EQ(screen.find("Revert"), std::string::npos);
  EXPECT_EQ(screen.find("Unsaved changes"), std::string::npos);

  panel.edited.password = "secret";
  ui.frame([&] { panel.draw(ui.ctx()); });
  screen = test_support::screen_text();
  EXPECT_NE(screen.find("Revert"), std::string::npos);
  EXPECT_NE(screen.find("Unsaved changes"), std::string::npos);
  panel.revert();
  EXPECT_EQ(panel.edited.password, "");

  panel.edited.url = "ws://127.0.0.1:4460";
  panel.save();
  EXPECT_FALSE(panel.save_error);
  EXPECT_TRUE(panel.unchanged());
  EXPECT_EQ(data.stored()->url, "ws://127.0.0.1:4460");

  // Turning OBS off drops unsaved edits and stores only the switch.
  panel.edited.url = "ws://10.0.0.9:4455";
  panel.edited.password = "typed";
  panel.set_use_obs(false);
  EXPECT_FALSE(data.use->in_use());
  EXPECT_EQ(panel.edited.url, "ws://127.0.0.1:4460");
  EXPECT_EQ(panel.edited.password, "");
  auto stored = data.stored();
  EXPECT_FALSE(stored->enabled);
  EXPECT_EQ(stored->url, "ws://127.0.0.1:4460");
  ui.frame([&] { panel.draw(ui.ctx()); });
  EXPECT_NE(test_support::screen_text().find("OBS is turned off. Tabs that need it are hidden."), std::string::npos);
  panel.set_use_obs(true);
  EXPECT_TRUE(data.use->in_use());
}

TEST(ObsConnectionPanel, ASwitchThatCannotBeSavedStaysOn) {
  ObsData data;
  auto panel = ObsConnectionPanel::from_loaded(data.stored(), data.place());
  std::filesystem::create_directories(data.dir / "obs.json" / "x");  // unreadable and unwritable
  panel.set_use_obs(false);
  ASSERT_TRUE(panel.save_error);
  EXPECT_TRUE(data.use->in_use());
  EXPECT_TRUE(panel.saved.enabled);

  auto broken = ObsConnectionPanel::from_loaded(data.stored(), data.place());
  ASSERT_TRUE(broken.read_error);
  EXPECT_EQ(broken.edited, ObsSettings{});
  test_support::UiHarness ui;
  ui.frame([&] { broken.draw(ui.ctx()); });
  EXPECT_NE(test_support::screen_text().find("Could not read settings: "), std::string::npos);
}

TEST(ObsConnectionPanel, TestUsesTheUnsavedValues) {
  ObsData data;
  auto server = video_server({{"baseWidth", 1280}, {"baseHeight", 720}, {"fpsNumerator", 60}, {"fpsDenominator", 1}});
  auto panel = ObsConnectionPanel::from_loaded(data.stored(), data.place());
  panel.edited.url = server.url();
  test_support::UiHarness ui(true, ImVec2(900, 700));
  panel.start_test(ui.ctx());
  for (int i = 0; i < 200 && panel.test.is_running(); ++i) std::this_thread::sleep_for(20ms);
  ui.frames(2, [&] { panel.draw(ui.ctx()); });
  ASSERT_TRUE(panel.outcome);
  ASSERT_TRUE(*panel.outcome) << panel.outcome->error();
  const std::string screen = test_support::screen_text();
  EXPECT_NE(screen.find("1280x720 at 60 fps"), std::string::npos) << screen;
  EXPECT_NE(screen.find("These values are not saved yet. Save them so other tools use them."), std::string::npos);
  EXPECT_EQ(panel.test.entry()->title, "OBS connection test");
}

TEST(ObsConnectionPanel, FieldWidth) {
  EXPECT_EQ(obs_field_width(200), 100);
  EXPECT_EQ(obs_field_width(50), 100);
  EXPECT_EQ(obs_field_width(460), 300);
  EXPECT_EQ(obs_field_width(1000), 300);
  EXPECT_EQ(obs_field_width(300), 140);
}

TEST(ObsSetupStep, AddressFromTheFieldsAndTrimmedPassword) {
  ObsData data;
  auto step = ObsSetupStep::from_stored(settings_for("ws://192.168.1.5:4456"), data.place());
  EXPECT_EQ(step.server_ip, "192.168.1.5");
  EXPECT_EQ(step.server_port, "4456");
  EXPECT_TRUE(step.check_on_open);
  EXPECT_FALSE(ObsSetupStep::from_stored(ObsSettings{}, data.place()).check_on_open);
  EXPECT_TRUE(ObsSetupStep::from_stored(settings_for("ws://127.0.0.1:4455", "pw"), data.place()).check_on_open);
  auto odd = ObsSetupStep::from_stored(settings_for("wss://example.org:1/path"), data.place());
  EXPECT_EQ(odd.server_ip, "127.0.0.1");
  EXPECT_EQ(odd.server_port, "4455");

  test_support::UiHarness ui;
  // Untouched fields keep the stored address, whatever it is.
  odd.settings.password = "  pasted \n";
  odd.connect(ui.ctx());
  EXPECT_EQ(data.stored()->url, "wss://example.org:1/path");
  EXPECT_EQ(data.stored()->password, "pasted");
  for (int i = 0; i < 200 && odd.check.is_running(); ++i) std::this_thread::sleep_for(20ms);
  odd.poll();
  ASSERT_TRUE(odd.outcome);
  EXPECT_EQ(odd.outcome->error(), "That address doesn't look right. Check the Server IP and port.");

  const std::string closed = closed_url();
  odd.server_ip = " 127.0.0.1 ";
  odd.server_port = closed.substr(closed.rfind(':') + 1) + " ";
  odd.connect(ui.ctx());
  EXPECT_EQ(data.stored()->url, closed);
  for (int i = 0; i < 400 && odd.check.is_running(); ++i) std::this_thread::sleep_for(20ms);
  odd.poll();
  ASSERT_TRUE(odd.outcome);
  EXPECT_EQ(odd.outcome->error(), "OBS didn't answer. Make sure OBS is open and Enable WebSocket server is checked.");
}

TEST(ObsSetupStep, EnterInThePasswordBoxConnects) {
  ObsData data;
  auto server = video_server(json::object());
  auto step = ObsSetupStep::from_stored(settings_for(server.url()), data.place());
  step.check_on_open = false;
  test_support::UiHarness ui(true, ImVec2(900, 700));
  auto draw = [&] { step.draw(ui.ctx()); };
  ui.frame(draw);
  const auto texts = test_support::screen_texts();
  const auto* label = test_support::find_text(texts, "Password");
  ASSERT_NE(label, nullptr);
  ui.click(ImVec2(label->pos.x + 120, label->pos.y + 6), draw);
  ui.type_text("  pw  ");
  ui.frame(draw);
  ui.press_key(257 /* Enter */, draw);
  EXPECT_EQ(data.stored()->password, "pw");
  for (int i = 0; i < 200 && step.check.is_running(); ++i) std::this_thread::sleep_for(20ms);
  ui.frames(2, draw);
  EXPECT_NE(test_support::screen_text().find("Connected to OBS 30.0.0."), std::string::npos);
}

}  // namespace
}  // namespace ui::widgets
