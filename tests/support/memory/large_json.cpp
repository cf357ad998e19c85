#include "support/memory/large_json.hpp"

#include <fmt/format.h>

namespace test_support::memory {

std::string nested_document(std::size_t min_bytes, std::size_t depth) {
  std::string text;
  text.reserve(min_bytes + 64);
  for (std::size_t level = 0; level < depth; ++level) {
    text += fmt::format("{{\"{:0>60}\":", fmt::format("level_{}", level));
  }
  text += '[';
  const std::size_t closing = depth + 1;
  for (std::size_t i = 0; text.size() + closing < min_bytes; ++i) {
    if (i != 0) text += ',';
    text += std::to_string((i * 7919) % 1000003);
  }
  text += ']';
  text.append(depth, '}');
  return text;
}

std::string number_array(std::size_t min_bytes) {
  std::string text = "[";
  text.reserve(min_bytes + 64);
  for (std::size_t i = 0; text.size() + 1 < min_bytes; ++i) {
    if (i != 0) text += ", ";
    if (i % 3 == 0) text += fmt::format("{}.{}", i % 10007, i % 97);
    else if (i % 3 == 1) text += fmt::format("-{}", i * 31);
    else text += fmt::format("{}e{}", i % 1000, i % 20);
  }
  text += ']';
  return text;
}

std::string settings_document() {
  return "{\n"
         "  \"enabled\": true,\n"
         "  \"url\": \"ws://127.0.0.1:4455\",\n"
         "  \"password\": \"correct horse battery staple\",\n"
         "  \"recent\": [\"/home/ana/Videos/stream-01.mkv\", \"/home/ana/Videos/stream-02.mkv\"],\n"
         "  \"window\": {\"x\": 120, \"y\": 80, \"width\": 1280, \"height\": 800, \"maximized\": false},\n"
         "  \"volume\": 0.75\n"
         "}\n";
}

std::string probe_document(std::size_t min_bytes) {
  std::string text =
      "{\n"
      "  \"streams\": [\n"
      "    {\"index\": 0, \"codec_name\": \"h264\", \"codec_type\": \"video\", \"width\": 1920, \"height\": 1080,\n"
      "     \"r_frame_rate\": \"60/1\", \"time_base\": \"1/15360\", \"duration\": \"7200.000000\",\n"
      "     \"tags\": {\"language\": \"und\", \"handler_name\": \"VideoHandler\"}},\n"
      "    {\"index\": 1, \"codec_name\": \"aac\", \"codec_type\": \"audio\", \"sample_rate\": \"48000\",\n"
      "     \"channels\": 2, \"channel_layout\": \"stereo\", \"time_base\": \"1/48000\", \"duration\": \"7200.000000\"}\n"
      "  ],\n"
      "  \"format\": {\"filename\": \"/home/ana/Videos/stream.mp4\", \"nb_streams\": 2, \"format_name\": "
      "\"mov,mp4,m4a,3gp,3g2,mj2\", \"duration\": \"7200.000000\", \"size\": \"4294967296\", \"bit_rate\": \"6000000\"},\n"
      "  \"packets\": [\n";
  text.reserve(min_bytes + 512);
  constexpr std::string_view kEnd = "\n  ]\n}\n";
  for (std::size_t i = 0; text.size() + kEnd.size() < min_bytes; ++i) {
    const bool video = i % 3 != 2;
    text += fmt::format(
        "{}    {{\n      \"codec_type\": \"{}\",\n      \"stream_index\": {},\n      \"pts\": {},\n"
        "      \"pts_time\": \"{:.6f}\",\n      \"dts\": {},\n      \"duration\": {},\n      \"size\": \"{}\",\n"
        "      \"pos\": \"{}\",\n      \"flags\": \"{}\"\n    }}",
        i == 0 ? "" : ",\n", video ? "video" : "audio", video ? 0 : 1, i * 256, static_cast<double>(i) / 60.0,
        i * 256 - 512, video ? 256 : 1024, 1000 + (i * 7919) % 90000, 48 + i * 5021, i % 120 == 0 ? "K__" : "___");
  }
  text += kEnd;
  return text;
}

}  // namespace test_support::memory
