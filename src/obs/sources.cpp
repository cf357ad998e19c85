#include "obs/sources.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace obs {

namespace {

constexpr std::uint64_t kTimeout = 5;

std::string candidate_name(std::string_view name, int attempt) {
  if (attempt == 1) return std::string(name);
  return fmt::format("{} {}", name, attempt);
}

core::Result<std::string> program_scene(const Client& client) {
  auto answer = client.request("GetCurrentProgramScene", std::nullopt, kTimeout);
  if (!answer) return core::fail(answer.error().display());
  if (answer->is_object()) {
    if (auto it = answer->find("sceneName"); it != answer->end() && it->is_string()) return it->get<std::string>();
    if (auto it = answer->find("currentProgramSceneName"); it != answer->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return core::fail("OBS did not report its program scene");
}

bool is_request_error(const Error& e, std::int64_t code) { return e.kind() == Error::Kind::Request && e.code() == code; }

// A number to send: JSON null when it is not finite.
Json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

namespace text {

Layout layout_for(double width, double height, double bottom_margin) {
  const double margin = std::isnan(bottom_margin) ? 0.0 : std::clamp(bottom_margin, 0.0, 90.0);
  Layout out{};
  out.font_size = std::max(std::round(height / 18.0), 16.0);
  out.wrap_width = std::round(0.8 * width);
  out.box_height = std::round(3.0 * out.font_size);
  out.outline_size = std::max(std::round(out.font_size / 12.0), 2.0);
  out.position_x = std::round(0.5 * width);
  out.position_y = std::round((1.0 - margin / 100.0) * height);
  return out;
}

core::Result<Added> add_text_source(const std::shared_ptr<Client>& client, std::string_view name,
                                    double bottom_margin) {
  auto kinds = client->request("GetInputKindList", Json{{"unversioned", false}}, kTimeout);
  if (!kinds) return core::fail(kinds.error().display());
  std::vector<std::string> listed;
  if (kinds->is_object()) {
    if (auto it = kinds->find("inputKinds"); it != kinds->end() && it->is_array()) {
      for (const Json& kind : *it) {
        if (kind.is_string()) listed.push_back(kind.get<std::string>());
      }
    }
  }
  static constexpr std::string_view kPreferred[] = {"text_gdiplus_v3", "text_gdiplus_v2", "text_gdiplus",
                                                    "text_ft2_source_v2", "text_ft2_source"};
  std::string kind;
  for (std::string_view k : kPreferred) {
    if (std::find(listed.begin(), listed.end(), k) != listed.end()) {
      kind = k;
      break;
    }
  }
  if (kind.empty()) return core::fail("This OBS has no text source type");

  auto video = client->request("GetVideoSettings", std::nullopt, kTimeout);
  if (!video) return core::fail(video.error().display());
  auto dimension = [&](const char* key, double fallback) {
    if (video->is_object()) {
      if (auto it = video->find(key); it != video->end() && it->is_number()) return it->get<double>();
    }
    return fallback;
  };
  const double width = dimension("baseWidth", 1920);
  const double height = dimension("baseHeight", 1080);

  auto scene = program_scene(*client);
  if (!scene) return core::fail(scene.error());

  const Layout l = layout_for(width, height, bottom_margin);
  Json settings;
  if (kind.rfind("text_gdiplus", 0) == 0) {
    settings = {{"text", ""},
                {"font", {{"face", "Arial"}, {"size", number(l.font_size)}, {"style", "Bold"}, {"flags", 1}}},
                {"outline", true},
                {"outline_size", number(l.outline_size)},
                {"outline_color", 4278190080ULL},
                {"align", "center"},
                {"valign", "bottom"},
                {"extents", true},
                {"extents_wrap", true},
                {"extents_cx", number(l.wrap_width)},
                {"extents_cy", number(l.box_height)}};
  } else {
    settings = {{"text", ""},
                {"font", {{"face", "Sans Serif"}, {"size", number(l.font_size)}, {"flags", 1}}},
                {"outline", true},
                {"word_wrap", true},
                {"custom_width", number(l.wrap_width)}};
  }

  for (int attempt = 1; attempt <= 20; ++attempt) {
    const std::string candidate = candidate_name(name, attempt);
    auto created = client->request("CreateInput",
                                   Json{{"sceneName", *scene},
                                        {"inputName", candidate},
                                        {"inputKind", kind},
                                        {"inputSettings", settings},
                                        {"sceneItemEnabled", true}},
                                   kTimeout);
    if (!created) {
      if (is_request_error(created.error(), 601)) continue;
      return core::fail(created.error().display());
    }
    std::optional<std::int64_t> item;
    if (created->is_object()) {
      if (auto it = created->find("sceneItemId"); it != created->end() && it->is_number_integer()) {
        item = it->get<std::int64_t>();
      }
    }
    if (!item) return core::fail("OBS did not return the new item");
    auto placed = client->request(
        "SetSceneItemTransform",
        Json{{"sceneName", *scene},
             {"sceneItemId", *item},
             {"sceneItemTransform",
              {{"positionX", number(l.position_x)}, {"positionY", number(l.position_y)}, {"alignment", 8}}}},
        kTimeout);
    if (!placed) return core::fail(placed.error().display());
    return Added{candidate, fmt::format("Added text source \"{}\" to scene \"{}\".", candidate, *scene)};
  }
  return core::fail(fmt::format(
      "Sources named \"{0}\" through \"{0} 20\" already exist in OBS. Rename one and try again.", name));
}

}  // namespace text

namespace browser {

core::Result<std::string> ensure_browser_source(const std::shared_ptr<Client>& client, std::string_view name,
                                                std::string_view url, const Json& extra_settings) {
  auto video = client->request("GetVideoSettings", std::nullopt, kTimeout);
  if (!video) return core::fail(video.error().display());
  auto dimension = [&](const char* key, std::uint64_t fallback) -> std::uint64_t {
    if (video->is_object()) {
      if (auto it = video->find(key); it != video->end()) {
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
    }
    return fallback;
  };
  const std::uint64_t width = dimension("baseWidth", 1920);
  const std::uint64_t height = dimension("baseHeight", 1080);

  auto scene = program_scene(*client);
  if (!scene) return core::fail(scene.error());

  for (int attempt = 1; attempt <= 20; ++attempt) {
    const std::string candidate = candidate_name(name, attempt);
    auto existing = client->request("GetInputSettings", Json{{"inputName", candidate}}, kTimeout);
    if (existing) {
      bool same = false;
      if (existing->is_object()) {
        const auto kind = existing->find("inputKind");
        const auto settings = existing->find("inputSettings");
        if (kind != existing->end() && kind->is_string() && *kind == "browser_source" && settings != existing->end() &&
            settings->is_object()) {
          const auto shown = settings->find("url");
          same = shown != settings->end() && shown->is_string() && shown->get_ref<const std::string&>() == url;
        }
      }
      if (!same) continue;
      auto item = client->request("GetSceneItemId", Json{{"sceneName", *scene}, {"sourceName", candidate}}, kTimeout);
      if (item) return fmt::format("\"{}\" is already in scene \"{}\".", candidate, *scene);
      if (!is_request_error(item.error(), 600)) return core::fail(item.error().display());
      auto added = client->request(
          "CreateSceneItem", Json{{"sceneName", *scene}, {"sourceName", candidate}, {"sceneItemEnabled", true}},
          kTimeout);
      if (!added) return core::fail(added.error().display());
      return fmt::format("Added the existing source \"{}\" to scene \"{}\".", candidate, *scene);
    }
    if (!is_request_error(existing.error(), 600)) return core::fail(existing.error().display());
    Json settings = Json::object();
    if (extra_settings.is_object()) settings = extra_settings;
    settings["url"] = url;
    settings["width"] = width;
    settings["height"] = height;
    auto created = client->request("CreateInput",
                                   Json{{"sceneName", *scene},
                                        {"inputName", candidate},
                                        {"inputKind", "browser_source"},
                                        {"inputSettings", std::move(settings)},
                                        {"sceneItemEnabled", true}},
                                   kTimeout);
    if (created) {
      return fmt::format("Added browser source \"{}\" ({}x{}) to scene \"{}\".", candidate, width, height, *scene);
    }
    if (is_request_error(created.error(), 601)) continue;
    return core::fail(created.error().display());
  }
  return core::fail(fmt::format(
      "Sources named \"{0}\" through \"{0} 20\" already exist in OBS. Rename the source and try again.", name));
}

}  // namespace browser

}  // namespace obs
