// Live captions end to end: a microphone session on a private sound server's
// monitor (a tone played into its null output), the scripted tiny speech
// model, a real OBS with caption text sources, a stand-in translation stage,
// transcripts, the screen caption window on a virtual display, and the mute
// of a followed OBS input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "captions/live.hpp"
#include "captions/live_fixture.hpp"
#include "captions/live_jobs.hpp"
#include "support/eventually.hpp"
#include "support/obs_server.hpp"
#include "support/paths.hpp"
#include "support/sound_server.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// Last, and its macros that clash with ours undone.
#include <X11/Xlib.h>
#undef Status
#undef None

namespace captions::live {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LiveSessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sound.available()) GTEST_SKIP() << "no sound server: " << sound.why_not();
    KIVO_REQUIRE_OBS(obs);
    captions_test::install_scripted_whisper(data / "models", "tiny.en");
    captions_test::install_translation_files(data / "models", "es", false);
    ASSERT_TRUE(test_support::make_tone(dir / "tone.wav", 440, 120));
    player.emplace(sound.play(dir / "tone.wav"));
    Environment env;
    env.data_dir = data.path();
    env.obs_settings = [url = obs.url(), password = obs.password()]() -> core::Result<obs::ConnectOptions> {
      obs::ConnectOptions options;
      options.url = url;
      options.password = password;
      return options;
    };
    env.obs_use = use;
    env.translators = [](const std::filesystem::path&, std::vector<Term>) { return std::make_unique<captions_test::TaggingTranslators>(); };
    session = std::make_shared<LiveSession>(false, env);
    auto c = ObsAccess{env.obs_settings, use}.connect();
    ASSERT_TRUE(c) << c.error();
    client = *c;
  }
  void TearDown() override {
    if (session) session->stop();
  }

  void request(const std::string& type, json data) {
    auto reply = client->request(type, std::move(data), 5);
    ASSERT_TRUE(reply) << type << ": " << reply.error().display();
  }
  void add_text(const std::string& name, const std::string& text) {
    request("CreateInput", {{"sceneName", "Scene"}, {"inputName", name}, {"inputKind", "text_ft2_source_v2"},
                            {"inputSettings", {{"text", text}}}, {"sceneItemEnabled", true}});
  }
  std::string text_of(const std::string& name) {
    auto reply = client->request("GetInputSettings", json{{"inputName", name}}, 5);
    if (!reply) return "<" + reply.error().display() + ">";
    return (*reply)["inputSettings"].value("text", std::string());
  }
  LiveCaptionSettings settings() {
    LiveCaptionSettings s;
    s.microphone = test_support::SoundServer::monitor;
    s.outputs = {{"", "Captions", false, true}};
    s.outputDir = (dir / "transcripts").string();
    return s;
  }
  FileCaptionSettings file_settings() {
    FileCaptionSettings f;
    f.model = "tiny.en";
    return f;
  }
  core::Status start(const LiveCaptionSettings& s) {
    auto job = core::blocking::JobState::create();
    return start_session(s, file_settings(), session, *job, {});
  }
  std::filesystem::path session_folder() {
    for (const auto& entry : std::filesystem::directory_iterator(dir / "transcripts")) return entry.path();
    return {};
  }

  test_support::SoundServer sound;
  test_support::ObsServer obs;
  test_support::TempDir dir;
  test_support::DataFolder data;
  std::optional<platform::process::Child> player;
  std::shared_ptr<core::obs_settings::ObsUse> use = std::make_shared<core::obs_settings::ObsUse>(true);
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<obs::Client> client;
};

TEST_F(LiveSessionEndToEnd, CaptionsReachObsTranslationAndTranscriptsThenTheTextIsGivenBack) {
  add_text("Captions", "Before");
  add_text("Captions ES", "Antes");
  auto s = settings();
  s.outputs.push_back({"es", "Captions ES", false, true});
  ASSERT_TRUE(start(s));
  EXPECT_TRUE(session->is_running());
  EXPECT_EQ(session->message().rfind("Listening. Transcripts: " + (dir / "transcripts").string(), 0), 0u)
      << session->message();

  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 90s)) << text_of("Captions");
  ASSERT_TRUE(eventually([&] { return text_of("Captions ES") == "[es] w7 w8"; }, 30s)) << text_of("Captions ES");
  EXPECT_TRUE(eventually([&] { return session->message().rfind("Listening. Last inference ", 0) == 0; }, 30s));
  EXPECT_TRUE(eventually([&] { return session->translation_status().rfind("Translations: last ", 0) == 0; }, 30s));

  // A second start while this one runs is refused and changes nothing.
  const std::string before = session->message();
  auto again = start(s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Stop live captions before changing settings");

  session->stop();
  EXPECT_EQ(session->message(), "Stopped");
  EXPECT_EQ(text_of("Captions"), "Before");
  EXPECT_EQ(text_of("Captions ES"), "Antes");
  const auto folder = session_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(read_text(folder / "captions.srt").find("1\n00:00:"), std::string::npos);
  EXPECT_NE(read_text(folder / "transcript.txt").find(" w7 w8\n"), std::string::npos);
  EXPECT_NE(read_text(folder / "captions.es.srt").find("[es] w7 w8"), std::string::npos);
  EXPECT_NE(read_text(folder / "session.json").find("\"textSource\": \"Captions ES\""), std::string::npos);
  EXPECT_NE(read_text(folder / "session.json").find("\"obsRecordingAtCaptureStart\": {"), std::string::npos);
}

TEST_F(LiveSessionEndToEnd, AnEditInObsIsKeptAndTheLanguageStopped) {
  add_text("Captions", "Before");
  ASSERT_TRUE(start(settings()));
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 90s)) << text_of("Captions");
  request("SetInputSettings", {{"inputName", "Captions"}, {"inputSettings", {{"text", "my edit"}}}});
  ASSERT_TRUE(eventually([&] { return !session->notices().empty(); }, 30s));
  EXPECT_EQ(session->notices().front(),
            "Original output stopped: OBS text source was edited. Live captions stopped to preserve the edit.");
  EXPECT_FALSE(session->switch_flag("")->load());
  session->stop();
  EXPECT_EQ(text_of("Captions"), "my edit");
}

TEST_F(LiveSessionEndToEnd, MuteOfTheFollowedInputHoldsCaptions) {
  add_text("Captions", "Before");
  request("CreateInput", {{"sceneName", "Scene"}, {"inputName", "Mic"}, {"inputKind", "ffmpeg_source"},
                          {"inputSettings", json::object()}, {"sceneItemEnabled", true}});
  auto s = settings();
  s.obsInput = "Mic";
  ASSERT_TRUE(start(s));
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 90s)) << text_of("Captions");
  request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", true}});
  // Held: the caption is cleared once and no block is transcribed.
  ASSERT_TRUE(eventually([&] { return text_of("Captions").empty(); }, 15s)) << text_of("Captions");
  EXPECT_EQ(session->gate()->reason(), "\"Mic\" is muted in OBS.");
  request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", false}});
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 60s)) << text_of("Captions");
  session->stop();
  EXPECT_EQ(text_of("Captions"), "Before");
  EXPECT_FALSE(session->gate()->muted());
}

TEST_F(LiveSessionEndToEnd, TurningObsOffGivesTheSourceItsTextBackAtTheNextCaption) {
  add_text("Captions", "Before");
  ASSERT_TRUE(start(settings()));
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 90s)) << text_of("Captions");
  use->set(false);
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "Before"; }, 30s)) << text_of("Captions");
  ASSERT_TRUE(eventually([&] { return !session->notices().empty(); }, 10s));
  EXPECT_EQ(session->notices().front(), "Original OBS output stopped: OBS is turned off in kivo-tools.");
  EXPECT_TRUE(session->is_running());
  session->stop();
  EXPECT_EQ(text_of("Captions"), "Before");
}

TEST_F(LiveSessionEndToEnd, ObsKilledMidRunStopsItsOutputButNotTheSession) {
  add_text("Captions", "Before");
  auto s = settings();
  s.outputs[0].screen = false;
  ASSERT_TRUE(start(s));
  ASSERT_TRUE(eventually([&] { return text_of("Captions") == "w7 w8"; }, 90s));
  obs.kill();
  ASSERT_TRUE(eventually([&] { return !session->notices().empty(); }, 60s));
  EXPECT_EQ(session->notices().front().rfind("Original output stopped: ", 0), 0u) << session->notices().front();
  EXPECT_TRUE(session->is_running());
  session->stop();
  EXPECT_EQ(session->message(), "Stopped");
}

// The caption window on a virtual display: hidden until a line arrives,
// centred above the bottom edge, hidden again when the lines are gone.
struct MappedWindow {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<MappedWindow> find_caption_window() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<MappedWindow> found;
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(d, children[i], &name) && name != nullptr) {
        const bool ours = std::string(name) == "kivo-tools captions";
        XFree(name);
        if (ours && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
          found = MappedWindow{a.x, a.y, a.width, a.height};
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

TEST(ScreenCaptionWindow, ShowsLinesCentredAboveTheBottomAndHidesWithout) {
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << "no X display: " << display.why_not();
  ScreenStyle style;
  style.font = "DejaVu Sans";
  style.position = 10;
  auto window = screen::open_caption_window(style);
  ASSERT_TRUE(window) << window.error();
  EXPECT_FALSE(find_caption_window());
  screen::post_line(**window, 0, "Hello from the caption window");
  std::optional<MappedWindow> shown;
  ASSERT_TRUE(eventually([&] { return (shown = find_caption_window()).has_value(); }, 10s));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const int screen_width = DisplayWidth(d, DefaultScreen(d)), screen_height = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  EXPECT_NEAR(shown->x + shown->width / 2, screen_width / 2, 1);
  EXPECT_EQ(shown->y + shown->height, screen_height - static_cast<int>(screen_height * 0.10f));
  // A second language stacks above the first: the window grows upward.
  screen::post_line(**window, 1, "Hola");
  ASSERT_TRUE(eventually([&] {
    auto now = find_caption_window();
    return now && now->height > shown->height && now->y + now->height == shown->y + shown->height;
  }, 10s));
  screen::post_line(**window, 0, "");
  screen::post_line(**window, 1, " \t ");
  ASSERT_TRUE(eventually([&] { return !find_caption_window(); }, 10s));
  window->reset();

  // The screen preview: samples shown for the time asked, then the window is gone.
  auto job = core::blocking::JobState::create();
  ASSERT_TRUE(preview_on_screen_job(style, {"one", "two", "three"}, *job, {}, 300ms));
  EXPECT_EQ(job->summary(), "Preview finished");
  EXPECT_FALSE(find_caption_window());
  screen::release_text_caches();
}

TEST(ScreenCaptionWindow, WithoutADisplayTheStartReportsWhy) {
  test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto window = screen::open_caption_window(ScreenStyle{});
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(), "Cannot open the caption window: DISPLAY is not set");
}

}  // namespace
}  // namespace captions::live

namespace captions::live {
namespace {

// Application captions: one application's sound on a virtual display; the
// session ends by itself when the application exits.
TEST(LiveSessionApplication, CaptionsTheApplicationUntilItExits) {
  test_support::SoundServer sound;
  if (!sound.available()) GTEST_SKIP() << "no sound server: " << sound.why_not();
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << "no X display: " << display.why_not();
  test_support::DataFolder data;
  test_support::TempDir dir;
  captions_test::install_scripted_whisper(data / "models", "tiny.en");
  ASSERT_TRUE(test_support::make_tone(dir / "tone.wav", 440, 120));

  platform::process::Command c;
  c.program = test_support::helper_dir() / "app_window_helper";
  c.args = {"Kivo player", "paplay"};
  for (auto& a : sound.play_args(dir / "tone.wav")) c.args.push_back(a);
  c.in = platform::process::Stream::pipe;
  c.out = platform::process::Stream::pipe;
  auto app = platform::process::spawn(c);
  ASSERT_TRUE(app) << app.error().message();
  std::string line;
  char ch = 0;
  while (line.size() < 16) {
    auto n = app->out.read_for({&ch, 1}, 20s);
    if (!n || *n == 0 || ch == '\n') break;
    line += ch;
  }
  ASSERT_EQ(line, "ready") << "the helper did not open its window within 20 s";

  auto session = std::make_shared<LiveSession>(true, Environment{data.path(), {}, nullptr, nullptr});
  LiveCaptionSettings s;
  s.application = {"app_window_helper", "Kivo player"};
  s.outputDir = (dir / "out").string();
  FileCaptionSettings f;
  f.model = "tiny.en";
  auto job = core::blocking::JobState::create();
  auto started = start_session(s, f, session, *job, {});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(session->message().rfind("Listening to app_window_helper. Transcripts: ", 0), 0u) << session->message();
  std::filesystem::path folder;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) folder = entry.path();
  ASSERT_TRUE(eventually([&] { return read_text(folder / "transcript.txt").find("w7 w8") != std::string::npos; }, 90s));
  const auto json_text = read_text(folder / "session.json");
  EXPECT_NE(json_text.find("\"processId\": " + std::to_string(app->pid())), std::string::npos) << json_text;
  EXPECT_NE(json_text.find("\"windowTitle\": \"Kivo player\""), std::string::npos);

  app->terminate();
  ASSERT_TRUE(eventually([&] { return !session->is_running(); }, 30s)) << session->message();
  EXPECT_EQ(session->message(), "The application closed");
  session->stop();
  EXPECT_EQ(session->message(), "Stopped");
}

// A thread that cannot start: the threads already started are stopped and
// joined and the microphone released before the start fails.
TEST(LiveSessionThreads, AThreadThatCannotStartLeavesNothingRunning) {
  test_support::SoundServer sound;
  if (!sound.available()) GTEST_SKIP() << "no sound server: " << sound.why_not();
  test_support::DataFolder data;
  test_support::TempDir out;
  captions_test::install_scripted_whisper(data / "models", "tiny.en");
  for (int refused : {1, 2}) {
    SCOPED_TRACE(refused);
    auto started = std::make_shared<int>(0);
    Environment env;
    env.data_dir = data.path();
    env.threads = [started, refused](std::function<void()> body) -> core::Result<std::thread> {
      if (++*started == refused) return core::fail("Resource temporarily unavailable");
      return start_thread(std::move(body));
    };
    auto session = std::make_shared<LiveSession>(false, env);
    LiveCaptionSettings s;
    s.microphone = test_support::SoundServer::monitor;
    s.outputDir = out.path().string();
    FileCaptionSettings f;
    f.model = "tiny.en";
    auto job = core::blocking::JobState::create();
    auto result = start_session(s, f, session, *job, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot start live captions: Resource temporarily unavailable");
    EXPECT_EQ(session->message(), "Stopped");
    EXPECT_FALSE(session->is_running());
    // The capture's recording stream is gone from the sound server.
    EXPECT_TRUE(eventually([&] {
      auto outputs = sound.pactl({"list", "short", "source-outputs"});
      return outputs && outputs->find_first_not_of(" \n") == std::string::npos;
    }, 10s)) << sound.pactl({"list", "short", "source-outputs"}).value_or("<pactl failed>");
  }

  // "Cancel start" pressed while the start runs: it runs to its end, then
  // stops the new session and ends as cancelled.
  core::blocking::CancelToken cancel;
  Environment env;
  env.data_dir = data.path();
  env.threads = [cancel](std::function<void()> body) {
    cancel.cancel();
    return start_thread(std::move(body));
  };
  auto session = std::make_shared<LiveSession>(false, env);
  LiveCaptionSettings s;
  s.microphone = test_support::SoundServer::monitor;
  s.outputDir = out.path().string();
  FileCaptionSettings f;
  f.model = "tiny.en";
  auto job = core::blocking::JobState::create();
  auto result = start_session(s, f, session, *job, cancel);
  EXPECT_TRUE(core::is_cancelled(result));
  EXPECT_EQ(session->message(), "Stopped");
  EXPECT_FALSE(session->is_running());
}

}  // namespace
}  // namespace captions::live

namespace captions::live {
namespace {

TEST(LiveJobs, MicrophoneListAndALevelTestCancelledMidway) {
  test_support::SoundServer sound;
  if (!sound.available()) GTEST_SKIP() << "no sound server: " << sound.why_not();
  test_support::DataFolder data;
  auto listed = list_microphones_job();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(std::find(listed->begin(), listed->end(), test_support::SoundServer::monitor), listed->end());

  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;
  std::thread canceller([&] {
    eventually([&] { return job->status().text.rfind("Microphone open: ", 0) == 0; }, 20s);
    cancel.cancel();
  });
  auto tested = microphone_level_job(data.path(), test_support::SoundServer::monitor, *job, cancel);
  canceller.join();
  EXPECT_TRUE(core::is_cancelled(tested)) << (tested ? "succeeded" : tested.error());
  EXPECT_TRUE(eventually([&] {
    auto outputs = sound.pactl({"list", "short", "source-outputs"});
    return outputs && outputs->find_first_not_of(" \n") == std::string::npos;
  }, 10s));

  auto refused = microphone_level_job(data.path(), "-f", *job, {});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace captions::live
