// The frame schedule of an animation, without OBS: what requests the batch
// holds at a given frame rate.
#include "motion/timeline.hpp"

#include <gtest/gtest.h>

namespace {

using motion::Json;
using motion::PreparedTrack;

PreparedTrack prepared(const Json& track_spec, Json starting = Json::object(), Json target = Json::object()) {
  auto parsed = motion::parse_animation(Json{{"tracks", {track_spec}}});
  EXPECT_TRUE(parsed) << parsed.error();
  PreparedTrack p;
  p.track = parsed->tracks.at(0);
  p.starting_values = std::move(starting);
  p.target_fields = std::move(target);
  return p;
}

std::vector<motion::Cue> cues(const Json& list) { return motion::parse_animation(Json{{"cues", list}})->cues; }

std::vector<std::string> types(const motion::timeline::Schedule& s) {
  std::vector<std::string> out;
  for (const auto& r : s.requests) out.push_back(r.request_type);
  return out;
}

const Json kTransform = {{"target", "transform"},
                         {"sceneName", "S"},
                         {"sceneItemId", 1},
                         {"keyframes",
                          {{{"t", 0}, {"values", {{"positionX", 0}}}}, {{"t", 1000}, {"values", {{"positionX", 100}}}}}}};

TEST(AnimationSchedule, OneSecondAtThirtyFramesIsThirtyOneFrames) {
  auto s = motion::timeline::schedule({prepared(kTransform, {}, {{"sceneName", "S"}, {"sceneItemId", 1}})}, {}, 30);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->frames, 31u);
  EXPECT_EQ(s->length_ms, 1000);
  // Frame 0 writes, then a one-frame sleep before each of the 30 following writes.
  ASSERT_EQ(s->requests.size(), 61u);
  EXPECT_EQ(s->requests[0].request_type, "SetSceneItemTransform");
  EXPECT_EQ(*s->requests[0].request_data,
            (Json{{"sceneName", "S"}, {"sceneItemId", 1}, {"sceneItemTransform", {{"positionX", 0.0}}}}));
  EXPECT_EQ(s->requests[1].request_type, "Sleep");
  EXPECT_EQ(*s->requests[1].request_data, (Json{{"sleepFrames", 1}}));
  EXPECT_EQ((*s->requests[2].request_data)["sceneItemTransform"]["positionX"], 3.3333);
  EXPECT_EQ((*s->requests[60].request_data)["sceneItemTransform"]["positionX"], 100.0);

  auto sixty = motion::timeline::schedule({prepared(kTransform)}, {}, 60);
  EXPECT_EQ(sixty->frames, 61u);
  auto still = motion::timeline::schedule({}, cues(Json{{{"t", 0}, {"requestType", "X"}}}), 30);
  EXPECT_EQ(still->frames, 1u);
}

TEST(AnimationSchedule, UnchangedTracksCollapseIntoSleepsBeforeCues) {
  const Json flat = {{"target", "balance"},
                     {"inputName", "Mic"},
                     {"keyframes", {{{"t", 0}, {"values", {{"inputAudioBalance", 0.5}}}},
                                    {{"t", 1000}, {"values", {{"inputAudioBalance", 0.5}}}}}}};
  auto s = motion::timeline::schedule(
      {prepared(flat, {}, {{"inputName", "Mic"}})},
      cues(Json{{{"t", 1000}, {"requestType", "Late"}}, {{"t", 0}, {"requestType", "First"}, {"requestData", {{"a", 1}}}}}),
      30);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(types(*s), (std::vector<std::string>{"SetInputAudioBalance", "First", "Sleep", "Late"}));
  EXPECT_EQ(*s->requests[0].request_data, (Json{{"inputName", "Mic"}, {"inputAudioBalance", 0.5}}));
  EXPECT_EQ(*s->requests[1].request_data, (Json{{"a", 1}}));
  EXPECT_EQ(*s->requests[2].request_data, (Json{{"sleepFrames", 30}}));
}

TEST(AnimationSchedule, StartingValuesRangesAndNumberForms) {
  // Volume clamps; the integer form follows OBS's starting value.
  const Json volume = {{"target", "volume"},
                       {"inputName", "Mic"},
                       {"keyframes", {{{"t", 0}, {"values", {{"inputVolumeDb", -120}}}},
                                      {{"t", 33.4}, {"values", {{"inputVolumeDb", 30}}}}}}};
  auto s = motion::timeline::schedule({prepared(volume, {{"inputVolumeDb", -3.5}})}, {}, 30);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s->requests.front().request_data)["inputVolumeDb"], -100.0);
  EXPECT_EQ((*s->requests.back().request_data)["inputVolumeDb"], 26.0);

  // Crops are whole numbers; a field first keyed at 500 starts from OBS's value.
  const Json crop = {{"target", "transform"},
                     {"sceneItemId", 1},
                     {"keyframes", {{{"t", 500}, {"values", {{"cropLeft", 10.6}, {"positionX", 7.123456}}}}}}};
  auto c = motion::timeline::schedule({prepared(crop, {{"cropLeft", 0}, {"positionX", 1.5}})}, {}, 30);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c->requests.front().request_data)["sceneItemTransform"],
            (Json{{"cropLeft", 0}, {"positionX", 1.5}}));
  EXPECT_EQ((*c->requests.back().request_data)["sceneItemTransform"],
            (Json{{"cropLeft", 11}, {"positionX", 7.1235}}));
  EXPECT_TRUE((*c->requests.back().request_data)["sceneItemTransform"]["cropLeft"].is_number_integer());

  auto missing = motion::timeline::schedule({prepared(crop, {{"cropLeft", 0}})}, {}, 30);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tracks[0]: positionX has no current value in OBS; key it at t=0");

  const Json tbar = {{"target", "tbar"}, {"keyframes", {{{"t", 500}, {"values", {{"position", 1}}}}}}};
  auto t = motion::timeline::schedule({prepared(tbar)}, {}, 30);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "tracks[0]: position has no current value in OBS; key it at t=0");
}

TEST(AnimationSchedule, ColoursBlendPerChannelAndTheTBarIsReleasedOnTheLastFrame) {
  const Json color = {{"target", "filter"},
                      {"sourceName", "Cam"},
                      {"filterName", "Color"},
                      {"colorFields", {"color"}},
                      {"keyframes", {{{"t", 0}, {"values", {{"color", "#FF0000"}}}},
                                     {{"t", 1000}, {"values", {{"color", "#0000FF"}}}}}}};
  // Two frames a second: frame 1 is the midpoint.
  auto s = motion::timeline::schedule({prepared(color, {}, {{"sourceName", "Cam"}, {"filterName", "Color"}})}, {}, 2);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->frames, 3u);
  EXPECT_EQ((*s->requests[2].request_data)["filterSettings"]["color"], 255u * 16777216 + 128 * 65536 + 128);
  EXPECT_EQ((*s->requests[2].request_data)["overlay"], true);

  const Json tbar = {{"target", "tbar"},
                     {"keyframes", {{{"t", 0}, {"values", {{"position", 0.5}}}}, {{"t", 100}, {"values", {{"position", 0.5}}}}}}};
  auto t = motion::timeline::schedule({prepared(tbar)}, {}, 30);
  ASSERT_TRUE(t);
  EXPECT_EQ(types(*t), (std::vector<std::string>{"SetTBarPosition", "Sleep", "SetTBarPosition"}));
  EXPECT_EQ((*t->requests[0].request_data)["release"], false);
  EXPECT_EQ((*t->requests[2].request_data), (Json{{"position", 0.5}, {"release", true}}));
}

TEST(AnimationSchedule, StepAndEqualTimesAndTheRequestCap) {
  const Json step = {{"target", "input"},
                     {"inputName", "T"},
                     {"keyframes", {{{"t", 0}, {"values", {{"v", 0}}}},
                                    {{"t", 100}, {"values", {{"v", 5}}}},
                                    {{"t", 100}, {"values", {{"v", 50}}}},
                                    {{"t", 200}, {"values", {{"v", 10}}}, {"easing", "step"}}}}};
  auto s = motion::timeline::schedule({prepared(step, {{"v", 1}}, {{"inputName", "T"}})}, {}, 10);
  ASSERT_TRUE(s) << s.error();
  std::vector<Json> written;
  for (const auto& r : s->requests) {
    if (r.request_type == "SetInputSettings") written.push_back((*r.request_data)["inputSettings"]["v"]);
  }
  // Frame 1 (100 ms) takes the first of the two keys at 100 ms; frame 2 (200 ms)
  // ends the step segment that starts from the second one.
  EXPECT_EQ(written, (std::vector<Json>{0, 5, 10}));

  // 20001 requests: one track changing on each of 10001 frames (plus sleeps).
  const Json busy = {{"target", "input"},
                     {"inputName", "T"},
                     {"keyframes", {{{"t", 0}, {"values", {{"v", 0}}}}, {{"t", 60000}, {"values", {{"v", 1e9}}}}}}};
  auto capped = motion::timeline::schedule({prepared(busy)}, {}, 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "animation needs more than 20000 requests; shorten it or use fewer tracks");
}

}  // namespace
