// Live captions against a real OBS Studio (headless, its own Xvfb and port):
// caption text sources taken over without writing over an edit, the listing
// and the preview, following an input's mute, volume, visibility and name,
// and OBS going away.
#include <gtest/gtest.h>

#include "captions/live.hpp"
#include "captions/live_jobs.hpp"
#include "captions/obs_text.hpp"
#include "support/eventually.hpp"
#include "support/obs_server.hpp"

namespace captions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;
using test_support::ObsServer;

obs::SettingsLoader settings_for(const ObsServer& server) {
  return [url = server.url(), password = server.password()]() -> core::Result<obs::ConnectOptions> {
    obs::ConnectOptions options;
    options.url = url;
    options.password = password;
    return options;
  };
}

struct Obs {
  ObsServer server;
  std::shared_ptr<core::obs_settings::ObsUse> use = std::make_shared<core::obs_settings::ObsUse>(true);
  ObsAccess access{settings_for(server), use};
  std::shared_ptr<obs::Client> client;

  bool connect() {
    auto c = access.connect();
    if (c) client = *c;
    return c.has_value();
  }
  void request(const std::string& type, json data) {
    auto reply = client->request(type, std::move(data), 5);
    ASSERT_TRUE(reply) << type << ": " << reply.error().display();
  }
  std::string text_of(const std::string& name) {
    auto reply = client->request("GetInputSettings", json{{"inputName", name}}, 5);
    if (!reply) return "<" + reply.error().display() + ">";
    return (*reply)["inputSettings"].value("text", std::string());
  }
  void add_text(const std::string& name, const std::string& text, json more = json::object()) {
    json settings = {{"text", text}};
    settings.update(more);
    request("CreateInput", {{"sceneName", "Scene"}, {"inputName", name}, {"inputKind", "text_ft2_source_v2"},
                            {"inputSettings", settings}, {"sceneItemEnabled", true}});
  }
  void add_media(const std::string& name) {
    request("CreateInput", {{"sceneName", "Scene"}, {"inputName", name}, {"inputKind", "ffmpeg_source"},
                            {"inputSettings", json::object()}, {"sceneItemEnabled", true}});
  }
};

#define KIVO_CONNECT(o)                                   \
  KIVO_REQUIRE_OBS((o).server);                           \
  ASSERT_TRUE((o).connect()) << "cannot reach the OBS fixture"

TEST(LiveObs, TextSourcesAreTakenOverWithoutWritingOverAnEdit) {
  Obs o;
  KIVO_CONNECT(o);
  o.add_text("Captions", "Before");
  o.add_text("From file", "x", {{"from_file", true}});
  o.add_media("Clip");

  // The refusals, each before anything is written.
  const std::pair<std::string, std::string> refused[] = {
      {"Tab\tname", "Invalid OBS text source"},
      {std::string(129, 'n'), "Invalid OBS text source"},
      {"Clip", "\"Clip\" is not an OBS text source"},
      {"From file", "Turn off Read from file on \"From file\" in OBS"},
  };
  for (const auto& [name, text] : refused) {
    auto opened = ObsTextSource::open(name, o.client);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), text);
  }
  EXPECT_FALSE(ObsTextSource::open("Nowhere", o.client));

  auto source = ObsTextSource::open("Captions", o.client);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->original_text(), "Before");
  ASSERT_TRUE(source->write("first caption"));
  EXPECT_EQ(o.text_of("Captions"), "first caption");
  ASSERT_TRUE(source->write(""));
  EXPECT_EQ(o.text_of("Captions"), "");
  // The user types into the source: the next write refuses and the edit stays.
  o.request("SetInputSettings", {{"inputName", "Captions"}, {"inputSettings", {{"text", "my edit"}}}});
  auto edited = source->write("second caption");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "OBS text source was edited. Live captions stopped to preserve the edit.");
  EXPECT_EQ(o.text_of("Captions"), "my edit");
  // Switched to reading from a file: "settings changed".
  auto again = ObsTextSource::open("Captions", o.client);
  ASSERT_TRUE(again);
  o.request("SetInputSettings", {{"inputName", "Captions"}, {"inputSettings", {{"from_file", true}}}});
  auto changed = again->write("third");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "OBS text source settings changed. Preview or captions stopped to preserve them.");

  // The listing: text inputs only, sorted by bytes.
  o.add_text("b", "");
  o.add_text("B", "");
  o.add_text("a", "");
  auto listed = list_text_sources_job(o.access);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"B", "Captions", "From file", "a", "b"}));
  // The audio inputs: only those OBS reports a mute state for.
  auto audio = live::list_obs_audio_inputs_job(o.access);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_NE(std::find(audio->begin(), audio->end(), "Clip"), audio->end());
  EXPECT_EQ(std::find(audio->begin(), audio->end(), "a"), audio->end());

  // Use OBS off: the jobs refuse with the client's sentence.
  o.use->set(false);
  auto off = list_text_sources_job(o.access);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), obs::obs_off_text);
}

TEST(LiveObs, PreviewShowsTheSampleThenRestoresEvenWhenCancelled) {
  Obs o;
  KIVO_CONNECT(o);
  o.add_text("Captions", "Kept");
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;
  ASSERT_TRUE(preview_in_obs_job(o.access, "Captions", sample_caption("es"), *job, cancel, 300ms));
  EXPECT_EQ(o.text_of("Captions"), "Kept");
  EXPECT_EQ(job->summary(), "Preview finished. Original OBS text restored.");

  std::thread canceller([&] {
    eventually([&] { return o.text_of("Captions") == "Subtítulo de ejemplo de kivo-tools"; });
    cancel.cancel();
  });
  auto cancelled = preview_in_obs_job(o.access, "Captions", sample_caption("es"), *job, cancel, 60s);
  canceller.join();
  EXPECT_TRUE(core::is_cancelled(cancelled));
  EXPECT_EQ(o.text_of("Captions"), "Kept");
}

TEST(LiveObs, FollowedInputGatesAudioByMuteVolumeVisibilityAndName) {
  Obs o;
  KIVO_CONNECT(o);
  o.add_media("Mic");
  o.add_media("Other");
  auto gate = std::make_shared<mute::InputGate>();
  live::Environment env{{}, settings_for(o.server), o.use, nullptr};
  auto follow = live::follow_obs_input("Mic", gate, env);
  ASSERT_TRUE(follow) << follow.error();
  core::blocking::CancelToken stop;
  std::thread watcher(mute::watch_input, std::move(*follow), stop);
  const auto reason_is = [&](const std::optional<std::string>& expected) {
    return eventually([&] { return gate->reason() == expected; }, 15s);
  };
  // A new input may turn active only after the first poll; its event brings the next one.
  ASSERT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("");

  o.request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", true}});
  EXPECT_TRUE(reason_is("\"Mic\" is muted in OBS.")) << gate->reason().value_or("<none>");
  o.request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", false}});
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");

  o.request("SetInputVolume", {{"inputName", "Mic"}, {"inputVolumeMul", 0.0}});
  EXPECT_TRUE(reason_is("\"Mic\" volume is at zero in OBS.")) << gate->reason().value_or("<none>");
  o.request("SetInputVolume", {{"inputName", "Mic"}, {"inputVolumeMul", 0.5}});
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");

  // Another input's mute leaves the gate as it is.
  o.request("SetInputMute", {{"inputName", "Other"}, {"inputMuted", true}});
  std::this_thread::sleep_for(300ms);  // a wrong close would follow the event at once
  EXPECT_FALSE(gate->muted());

  auto item = o.client->request("GetSceneItemId", json{{"sceneName", "Scene"}, {"sourceName", "Mic"}}, 5);
  ASSERT_TRUE(item);
  o.request("SetSceneItemEnabled", {{"sceneName", "Scene"}, {"sceneItemId", (*item)["sceneItemId"]}, {"sceneItemEnabled", false}});
  EXPECT_TRUE(reason_is("\"Mic\" is hidden or not in the OBS program scene.")) << gate->reason().value_or("<none>");
  o.request("SetSceneItemEnabled", {{"sceneName", "Scene"}, {"sceneItemId", (*item)["sceneItemId"]}, {"sceneItemEnabled", true}});
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");

  o.request("SetInputName", {{"inputName", "Mic"}, {"newInputName", "Mic 2"}});
  EXPECT_TRUE(reason_is("OBS has no input named \"Mic\".")) << gate->reason().value_or("<none>");
  o.request("SetInputName", {{"inputName", "Mic 2"}, {"newInputName", "Mic"}});
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");

  // Use OBS turned off: the watcher lets go of OBS and the audio is heard;
  // turned on again, it reads the input afresh.
  o.request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", true}});
  EXPECT_TRUE(reason_is("\"Mic\" is muted in OBS.")) << gate->reason().value_or("<none>");
  o.use->set(false);
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");
  o.use->set(true);
  EXPECT_TRUE(reason_is("\"Mic\" is muted in OBS.")) << gate->reason().value_or("<none>");
  o.request("SetInputMute", {{"inputName", "Mic"}, {"inputMuted", false}});
  EXPECT_TRUE(reason_is(std::nullopt)) << gate->reason().value_or("<none>");

  // OBS killed: audio stays discarded while the watcher tries again.
  o.server.kill();
  EXPECT_TRUE(eventually([&] {
    const auto r = gate->reason().value_or("");
    return r == "Lost the OBS connection. Reconnecting to read \"Mic\"." || r.rfind("Cannot read \"Mic\" from OBS", 0) == 0;
  }, 20s)) << gate->reason().value_or("<none>");
  stop.cancel();
  watcher.join();
}

TEST(LiveObs, FollowingAMissingInputStartsMutedAndAnUnreachableOneFails) {
  Obs o;
  KIVO_CONNECT(o);
  auto gate = std::make_shared<mute::InputGate>();
  live::Environment env{{}, settings_for(o.server), o.use, nullptr};
  auto missing = live::follow_obs_input("Nothing", gate, env);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(gate->reason(), "OBS has no input named \"Nothing\".");
  EXPECT_FALSE(live::follow_obs_input(std::string(257, 'x'), gate, env));
  o.server.kill();
  auto gone = live::follow_obs_input("Mic", gate, env);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("Cannot follow OBS mute. Cannot read \"Mic\" from OBS. ", 0), 0u) << gone.error();
}

}  // namespace
}  // namespace captions
