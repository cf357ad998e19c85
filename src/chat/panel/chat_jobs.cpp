#include "chat/panel/chat_jobs.hpp"

namespace chat::tab {

core::Status add_browser_source(obs::SharedClient& obs, const std::string& page_title, const std::string& address) {
  auto client = obs.get();
  if (!client) return core::fail(client.error());
  auto scene = (*client)->request("GetCurrentProgramScene", std::nullopt, 5);
  if (!scene) return core::fail(scene.error().display());
  obs::Json scene_name = nullptr;
  if (scene->is_object()) {
    if (auto it = scene->find("currentProgramSceneName"); it != scene->end()) scene_name = *it;
  }
  const obs::Json data = {{"sceneName", scene_name},
                          {"inputName", "KIVO " + page_title},
                          {"inputKind", "browser_source"},
                          {"inputSettings",
                           {{"url", address}, {"width", 640}, {"height", 720}, {"shutdown", true},
                            {"webpage_control_level", 0}}},
                          {"sceneItemEnabled", true}};
  if (auto created = (*client)->request("CreateInput", data, 5); !created) return core::fail(created.error().display());
  return {};
}

core::Status open_dock(obs::SharedClient& obs, const std::string& dock_id, const std::string& address) {
  auto client = obs.get();
  if (!client) return core::fail(client.error());
  const obs::Json data = {{"vendorName", "kivo-docks"},
                          {"requestType", "openDock"},
                          {"requestData", {{"id", dock_id}, {"url", address}}}};
  auto reply = (*client)->request("CallVendorRequest", data, 5);
  if (!reply) {
    return core::fail(
        "Install the optional KIVO Docks OBS bridge, or paste the URL into OBS under Docks > Custom Browser Docks.");
  }
  const obs::Json* answer = nullptr;
  if (reply->is_object()) {
    if (auto it = reply->find("responseData"); it != reply->end()) answer = &*it;
  }
  if (answer && answer->is_object()) {
    if (auto ok = answer->find("ok"); ok != answer->end() && ok->is_boolean() && ok->get<bool>()) return {};
    if (auto error = answer->find("error"); error != answer->end() && error->is_string()) {
      return core::fail(error->get<std::string>());
    }
  }
  return core::fail("OBS could not open this dock.");
}

}  // namespace chat::tab
