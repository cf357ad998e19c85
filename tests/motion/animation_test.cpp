#include "motion/animation.hpp"

#include <string>

#include <gtest/gtest.h>

#include "motion/animation_schema.hpp"

namespace {

using motion::Json;

std::string failure_of(const Json& spec) {
  auto parsed = motion::parse_animation(spec);
  return parsed ? std::string("(parsed)") : std::string(parsed.error());
}

Json track(Json fields) {
  Json t = {{"target", "transform"}, {"sourceName", "Cam"}, {"keyframes", {{{"t", 0}, {"values", {{"positionX", 1}}}}}}};
  for (auto& [k, v] : fields.items()) t[k] = v;
  return t;
}

TEST(AnimationParse, FirstProblemWithItsPrefix) {
  struct Case {
    Json spec;
    std::string failure;
  };
  const Case cases[] = {
      {Json::object(), "give at least one track or cue"},
      {Json::array(), "give at least one track or cue"},
      {Json{{"tracks", Json::array()}}, "give at least one track or cue"},
      {Json{{"tracks", "x"}, {"cues", 5}}, "give at least one track or cue"},
      {Json{{"tracks", {track({{"target", "Transform"}})}}}, R"(tracks[0]: unknown target Some("Transform"))"},
      {Json{{"tracks", {track({{"target", "a\"b\\c\n"}})}}}, R"(tracks[0]: unknown target Some("a\"b\\c\n"))"},
      {Json{{"tracks", {track({{"target", 3}})}}}, "tracks[0]: unknown target None"},
      {Json{{"tracks", {5}}}, "tracks[0]: unknown target None"},
      {Json{{"tracks", {track({{"sourceName", nullptr}})}}}, "tracks[0]: requires sceneItemId or sourceName"},
      {Json{{"tracks", {track({{"sourceName", nullptr}, {"sceneItemId", 3.0}})}}},
       "tracks[0]: requires sceneItemId or sourceName"},
      {Json{{"tracks", {track({{"target", "filter"}})}}}, "tracks[0]: requires sourceName and filterName"},
      {Json{{"tracks", {track({{"target", "volume"}})}}}, "tracks[0]: requires inputName"},
      {Json{{"tracks", {track({{"keyframes", Json::array()}})}}}, "tracks[0]: keyframes must be a non-empty array"},
      {Json{{"tracks", {track({}), track({{"keyframes", {{{"t", "0"}, {"values", {{"positionX", 1}}}}}}})}}},
       "tracks[1].keyframes[0]: t must be a number"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 60000.5}, {"values", {{"positionX", 1}}}}}}})}}},
       "tracks[0].keyframes[0]: t must be between 0 and 60000 ms"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", -1}, {"values", {{"positionX", 1}}}}}}})}}},
       "tracks[0].keyframes[0]: t must be between 0 and 60000 ms"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", Json::object()}}}}})}}},
       "tracks[0].keyframes[0]: values must be a non-empty object"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", {{"opacity", 1}}}}}}})}}},
       "tracks[0].keyframes[0]: opacity cannot be animated on a transform track"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", {{"positionX", "#FF0000"}}}}}}})}}},
       "tracks[0].keyframes[0]: positionX must be a number"},
      {Json{{"tracks", {track({{"target", "input"}, {"inputName", "T"}, {"colorFields", {"color"}},
                              {"keyframes", {{{"t", 0}, {"values", {{"color", "#F00"}}}}}}})}}},
       "tracks[0].keyframes[0]: color must be a number or #RRGGBB[AA] color"},
      {Json{{"tracks", {track({{"target", "input"}, {"inputName", "T"}, {"colorFields", {"color"}},
                              {"keyframes", {{{"t", 0}, {"values", {{"color", 1.5}}}}}}})}}},
       "tracks[0].keyframes[0]: color must be a number or #RRGGBB[AA] color"},
      // Fields are checked in byte order of their names: a before b.
      {Json{{"tracks", {track({{"target", "input"}, {"inputName", "T"},
                              {"keyframes", {{{"t", 0}, {"values", {{"b", "x"}, {"a", "y"}}}}}}})}}},
       "tracks[0].keyframes[0]: a must be a number"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", {{"positionX", 1}}}, {"easing", "easeIn"}}}}})}}},
       "tracks[0].keyframes[0]: unknown easing easeIn"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", {{"positionX", 1}}}, {"easing", "easeInOutback"}}}}})}}},
       "tracks[0].keyframes[0]: unknown easing easeInOutback"},
      {Json{{"tracks", {track({{"keyframes", {{{"t", 0}, {"values", {{"positionX", 1}}}, {"easing", "EaseInBack"}}}}})}}},
       "tracks[0].keyframes[0]: unknown easing EaseInBack"},
      {Json{{"tracks", {track({{"target", "volume"}, {"inputName", "Mic"},
                              {"keyframes", {{{"t", 0}, {"values", {{"inputVolumeDb", 0}}}},
                                             {{"t", 1000}, {"values", {{"inputVolumeMul", 1}}}}}}})}}},
       "tracks[0]: use either inputVolumeDb or inputVolumeMul, not both"},
      {Json{{"cues", {{{"t", 0}}}}}, "cues[0]: requestType is required"},
      {Json{{"cues", {{{"requestType", "X"}}}}}, "cues[0]: t must be a number"},
      {Json{{"cues", {{{"t", 60001}, {"requestType", "X"}}}}}, "cues[0]: t must be between 0 and 60000 ms"},
      {Json{{"cues", {{{"t", 0}, {"requestType", "X"}, {"requestData", Json::array()}}}}},
       "cues[0]: requestData must be an object"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.spec), c.failure) << c.spec.dump();
}

TEST(AnimationParse, ReadsWhatIsValid) {
  const Json spec = {
      {"tracks",
       {track({{"sceneItemId", -4},
               {"sourceName", ""},
               {"keyframes",
                {{{"t", 500}, {"values", {{"positionX", 1}}}, {"easing", 3}},
                 {{"t", 0}, {"values", {{"positionX", 2}}}, {"easing", "easeOutElastic"}},
                 {{"t", 500}, {"values", {{"positionX", 3}}}, {"easing", "step"}}}}})}},
      {"cues",
       {{{"t", 60000}, {"requestType", "B"}},
        {{"t", 0}, {"requestType", ""}, {"requestData", nullptr}},
        {{"t", 0}, {"requestType", "A"}, {"requestData", {{"x", 1}}}}}}};
  auto parsed = motion::parse_animation(spec);
  ASSERT_TRUE(parsed) << parsed.error();
  const motion::Track& t = parsed->tracks[0];
  EXPECT_EQ(t.scene_item_id, -4);
  EXPECT_EQ(t.source_name, "");
  ASSERT_EQ(t.keyframes.size(), 3u);
  EXPECT_EQ(t.keyframes[0].values["positionX"], 2);
  EXPECT_EQ(t.keyframes[1].values["positionX"], 1) << "equal times keep their given order";
  EXPECT_EQ(t.keyframes[1].easing.kind, motion::Easing::Kind::linear) << "a non-text easing is linear";
  EXPECT_EQ(t.keyframes[2].easing.kind, motion::Easing::Kind::step);
  ASSERT_EQ(parsed->cues.size(), 3u);
  EXPECT_EQ(parsed->cues[0].request_type, "");
  EXPECT_FALSE(parsed->cues[0].request_data);
  EXPECT_EQ(parsed->cues[1].request_type, "A");
  EXPECT_EQ(parsed->cues[2].request_type, "B");
}

TEST(AnimationColor, ReadsObsIntegersAndHexTexts) {
  using C = std::array<std::uint8_t, 4>;
  EXPECT_EQ(motion::parse_color(Json(4278190335u)), (C{255, 0, 0, 255}));  // opaque red 0xFF0000FF
  EXPECT_EQ(motion::parse_color(Json(-16776961)), (C{255, 0, 0, 255}));    // its 32-bit pattern
  EXPECT_EQ(motion::parse_color(Json("#00ff00")), (C{0, 255, 0, 255}));
  EXPECT_EQ(motion::parse_color(Json("#0000FF80")), (C{0, 0, 255, 128}));
  for (const Json& bad : {Json("#F00"), Json(1.5), Json(4294967296LL), Json(-2147483649LL), Json("#GG0000"), Json(true)}) {
    EXPECT_FALSE(motion::parse_color(bad)) << bad.dump();
  }
}

TEST(AnimationEasing, CurvesAtTheirEnds) {
  auto ease = [](const char* name, double u) { return motion::Easing::parse(name)->ease(u); };
  EXPECT_EQ(ease("easeInExpo", 0), 0);
  EXPECT_EQ(ease("easeInElastic", 1), 1);
  EXPECT_DOUBLE_EQ(ease("easeOutBounce", 1), 1);
  EXPECT_DOUBLE_EQ(ease("easeInOutQuad", 0.5), 0.5);
  EXPECT_EQ(ease("step", 0.99), 0);
  EXPECT_EQ(ease("step", 1), 1);
  EXPECT_DOUBLE_EQ(ease("linear", 0.25), 0.25);
  EXPECT_LT(ease("easeInBack", 0.2), 0) << "Back dips below 0, unclamped";
  const char* families[] = {"Sine", "Quad", "Cubic", "Quart", "Quint", "Expo", "Circ", "Back", "Elastic", "Bounce"};
  for (const char* family : families) {
    for (const char* kind : {"easeIn", "easeOut", "easeInOut"}) {
      const std::string name = std::string(kind) + family;
      ASSERT_TRUE(motion::Easing::parse(name)) << name;
      EXPECT_NEAR(ease(name.c_str(), 0), 0, 1e-9) << name;
      EXPECT_NEAR(ease(name.c_str(), 1), 1, 1e-9) << name;
    }
  }
}

TEST(AnimationSchema, DescribesTheFormWithItsRequiredMembers) {
  const Json schema = motion::animation_schema();
  EXPECT_EQ(schema["additionalProperties"], false);
  const Json& track_schema = schema["properties"]["tracks"]["items"];
  EXPECT_EQ(track_schema["required"], (Json{"target", "keyframes"}));
  const Json& keyframe = track_schema["properties"]["keyframes"]["items"];
  EXPECT_EQ(keyframe["required"], (Json{"t", "values"}));
  EXPECT_EQ(keyframe["properties"]["values"]["additionalProperties"], (Json{{"type", {"number", "string"}}}));
  EXPECT_TRUE(keyframe["properties"]["t"]["maximum"].is_number_float());
  EXPECT_TRUE(keyframe["properties"]["t"]["minimum"].is_number_integer());
  EXPECT_EQ(schema["properties"]["cues"]["items"]["required"], (Json{"t", "requestType"}));
  EXPECT_FALSE(schema["properties"]["cues"]["items"]["properties"]["t"].contains("description"));
}

}  // namespace
