#include "motion/timeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace motion::timeline {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

struct Range {
  double minimum = -kLargest;
  double maximum = kLargest;
};

bool is_crop(std::string_view name) { return name.size() >= 4 && name.starts_with("crop"); }

Range range_of(TrackTarget target, std::string_view name) {
  switch (target) {
    case TrackTarget::transform:
      if (is_crop(name)) return {0, kLargest};
      if (name == "boundsWidth" || name == "boundsHeight") return {1, kLargest};
      return {};
    case TrackTarget::filter:
    case TrackTarget::input: return {};
    case TrackTarget::volume: return name == "inputVolumeDb" ? Range{-100, 26} : Range{0, 20};
    case TrackTarget::balance:
    case TrackTarget::tbar: return {0, 1};
  }
  return {};
}

// A value read into a point: a colour for a colour field, else a finite number.
bool fill_point(Channel::Point& point, const Json& value, bool color) {
  point.is_color = color;
  if (color) {
    const auto rgba = parse_color(value);
    if (!rgba) return false;
    for (std::size_t i = 0; i < 4; ++i) point.color[i] = (*rgba)[i];
    return true;
  }
  if (!value.is_number()) return false;
  point.number = value.get<double>();
  return std::isfinite(point.number);
}

// The channel's value at time `at` (points in time order, at least one).
Channel::Point value_at(const Channel& channel, double at) {
  const auto& points = channel.points;
  if (at <= points.front().t) return points.front();
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (points[k].t < at) continue;
    const Channel::Point& from = points[k - 1];
    const Channel::Point& to = points[k];
    double fraction = 1;
    if (to.t > from.t) fraction = to.easing.ease(std::clamp((at - from.t) / (to.t - from.t), 0.0, 1.0));
    Channel::Point out = to;
    if (to.is_color) {
      for (std::size_t c = 0; c < 4; ++c) out.color[c] = from.color[c] + fraction * (to.color[c] - from.color[c]);
    } else {
      out.number = from.number + fraction * (to.number - from.number);
    }
    return out;
  }
  return points.back();
}

Json written_value(const Channel& channel, const Channel::Point& value) {
  if (value.is_color) {
    std::uint64_t channel_bytes[4];
    for (std::size_t c = 0; c < 4; ++c) {
      channel_bytes[c] = static_cast<std::uint64_t>(std::clamp(std::round(value.color[c]), 0.0, 255.0));
    }
    return channel_bytes[3] * 16777216u + channel_bytes[2] * 65536u + channel_bytes[1] * 256u + channel_bytes[0];
  }
  const double clamped = std::clamp(value.number, channel.minimum, channel.maximum);
  if (channel.integer) {
    const double rounded = std::round(clamped);
    if (rounded >= -9.2e18 && rounded <= 9.2e18) return static_cast<std::int64_t>(rounded);
    return rounded;
  }
  const double four = std::round(clamped * 10000) / 10000;
  if (!std::isfinite(four)) return nullptr;
  return four;
}

obs::BatchRequest track_request(const PreparedTrack& prepared, Json fields, bool last_frame) {
  Json data = prepared.target_fields.is_object() ? prepared.target_fields : Json::object();
  switch (prepared.track.target) {
    case TrackTarget::transform:
      data["sceneItemTransform"] = std::move(fields);
      return {"SetSceneItemTransform", std::move(data)};
    case TrackTarget::filter:
      data["filterSettings"] = std::move(fields);
      data["overlay"] = true;
      return {"SetSourceFilterSettings", std::move(data)};
    case TrackTarget::input:
      data["inputSettings"] = std::move(fields);
      data["overlay"] = true;
      return {"SetInputSettings", std::move(data)};
    case TrackTarget::volume:
      for (auto& [key, value] : fields.items()) data[key] = value;
      return {"SetInputVolume", std::move(data)};
    case TrackTarget::balance:
      for (auto& [key, value] : fields.items()) data[key] = value;
      return {"SetInputAudioBalance", std::move(data)};
    case TrackTarget::tbar:
      for (auto& [key, value] : fields.items()) data[key] = value;
      data["release"] = last_frame;
      return {"SetTBarPosition", std::move(data)};
  }
  return {"SetSceneItemTransform", std::move(data)};
}

std::string too_many() {
  return fmt::format("animation needs more than {} requests; shorten it or use fewer tracks", kMaxRequests);
}

}  // namespace

core::Result<std::vector<Channel>> track_channels(const PreparedTrack& prepared, std::size_t index) {
  const Track& track = prepared.track;
  std::vector<std::string> names;
  for (const Keyframe& keyframe : track.keyframes) {
    for (const auto& [name, value] : keyframe.values.items()) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  std::vector<Channel> channels;
  for (const std::string& name : names) {
    Channel channel;
    channel.name = name;
    const Range range = range_of(track.target, name);
    channel.minimum = range.minimum;
    channel.maximum = range.maximum;
    const bool color = track.is_color_field(name);
    const Json* start = nullptr;
    if (prepared.starting_values.is_object()) {
      const auto it = prepared.starting_values.find(name);
      if (it != prepared.starting_values.end()) start = &*it;
    }
    channel.integer = (start != nullptr && start->is_number_integer()) ||
                      (track.target == TrackTarget::transform && is_crop(name));
    for (const Keyframe& keyframe : track.keyframes) {
      const auto it = keyframe.values.find(name);
      if (it == keyframe.values.end()) continue;
      Channel::Point point;
      point.t = keyframe.t;
      point.easing = keyframe.easing;
      fill_point(point, *it, color);  // checked when parsed
      channel.points.push_back(point);
    }
    if (channel.points.front().t > 0) {
      Channel::Point first;
      if (start == nullptr || !fill_point(first, *start, color)) {
        return core::fail(
            fmt::format("tracks[{}]: {} has no current value in OBS; key it at t=0", index, name));
      }
      first.t = 0;
      channel.points.insert(channel.points.begin(), first);
    }
    channels.push_back(std::move(channel));
  }
  return channels;
}

core::Result<Schedule> schedule(const std::vector<PreparedTrack>& tracks, const std::vector<Cue>& cues,
                                double frame_rate) {
  std::vector<std::vector<Channel>> channels;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    auto built = track_channels(tracks[i], i);
    if (!built) return core::fail(built.error());
    channels.push_back(std::move(*built));
  }
  Schedule out;
  for (const PreparedTrack& prepared : tracks) {
    for (const Keyframe& keyframe : prepared.track.keyframes) out.length_ms = std::max(out.length_ms, keyframe.t);
  }
  for (const Cue& cue : cues) out.length_ms = std::max(out.length_ms, cue.t);
  const double interval = 1000.0 / frame_rate;
  const double last_index = std::clamp(std::ceil(out.length_ms / interval - 1e-9), 0.0, 4294967295.0);
  const auto last_frame = static_cast<std::uint32_t>(last_index);
  out.frames = last_frame == UINT32_MAX ? UINT32_MAX : last_frame + 1;

  std::vector<std::optional<Json>> last_written(tracks.size());
  std::size_t next_cue = 0;
  std::uint64_t last_frame_with_requests = 0;
  for (std::uint64_t n = 0; n <= last_frame; ++n) {
    const bool is_last = n == last_frame;
    const double at = std::min(static_cast<double>(n) * interval, out.length_ms);
    std::vector<obs::BatchRequest> frame;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      Json fields = Json::object();
      for (const Channel& channel : channels[i]) fields[channel.name] = written_value(channel, value_at(channel, at));
      const bool tbar_release = is_last && tracks[i].track.target == TrackTarget::tbar;
      if (last_written[i] && *last_written[i] == fields && !tbar_release) continue;
      last_written[i] = fields;
      frame.push_back(track_request(tracks[i], std::move(fields), is_last));
    }
    while (next_cue < cues.size() && (is_last || cues[next_cue].t <= at + 0.000001)) {
      const Cue& cue = cues[next_cue++];
      frame.push_back({cue.request_type, cue.request_data});
    }
    if (frame.empty()) continue;
    for (std::uint64_t gap = n - last_frame_with_requests; gap > 0;) {
      const std::uint64_t step = std::min<std::uint64_t>(gap, kMaxSleepFrames);
      out.requests.push_back({"Sleep", Json{{"sleepFrames", step}}});
      gap -= step;
    }
    last_frame_with_requests = n;
    for (obs::BatchRequest& request : frame) out.requests.push_back(std::move(request));
    if (out.requests.size() > kMaxRequests) return core::fail(too_many());
  }
  return out;
}

core::Result<std::vector<PreparedTrack>> prepare_tracks(const obs::Client& client, std::vector<Track> tracks) {
  std::vector<PreparedTrack> prepared;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    auto ready = prepare_track(client, std::move(tracks[i]));
    if (!ready) return core::fail(fmt::format("tracks[{}]: {}", i, ready.error()));
    prepared.push_back(std::move(*ready));
  }
  return prepared;
}

core::Result<PlayReport> play(const obs::Client& client, std::vector<Track> tracks, const std::vector<Cue>& cues) {
  auto video = client.request("GetVideoSettings", std::nullopt, 30);
  if (!video) return core::fail(video.error().display());
  auto number = [&](const char* key) {
    if (!video->is_object()) return 0.0;
    const auto it = video->find(key);
    return it != video->end() && it->is_number() ? it->get<double>() : 0.0;
  };
  const double numerator = number("fpsNumerator");
  const double denominator = number("fpsDenominator");
  if (!(numerator > 0 && denominator > 0)) return core::fail("OBS reported no frame rate");
  const double frame_rate = numerator / denominator;
  auto prepared = prepare_tracks(client, std::move(tracks));
  if (!prepared) return core::fail(prepared.error());
  // Past 1000 fps a 60-second schedule would run to billions of frames; no
  // OBS canvas renders that fast, so such an answer is refused like a broken one.
  if (!std::isfinite(frame_rate) || frame_rate <= 0 || frame_rate > kMaxFrameRate) {
    return core::fail(fmt::format("invalid frame rate {}", frame_rate));
  }
  auto planned = schedule(*prepared, cues, frame_rate);
  if (!planned) return core::fail(planned.error());

  const auto started = std::chrono::steady_clock::now();
  const auto wait = std::chrono::duration<double, std::milli>(2 * planned->length_ms) + std::chrono::seconds(30);
  auto results = client.request_batch(planned->requests, 1, true,
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
  if (!results) return core::fail(results.error().display());
  const std::size_t count = planned->requests.size();
  for (std::size_t i = 0; i < results->size(); ++i) {
    obs::Response& entry = (*results)[i];
    if (entry.result) continue;
    const std::string text = std::move(entry).into_result().error().display();
    return core::fail(fmt::format("animation stopped at request {} of {}: {}", i, count, text));
  }
  PlayReport report;
  report.frame_rate = frame_rate;
  report.length_ms = planned->length_ms;
  report.requests = count;
  report.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  report.frames = planned->frames;
  return report;
}

}  // namespace motion::timeline
