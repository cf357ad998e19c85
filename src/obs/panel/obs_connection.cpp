#include "obs/panel/obs_connection.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "ui/context.hpp"
#include "ui/fields.hpp"
#include "ui/widgets.hpp"

namespace ui::widgets {

namespace {

constexpr const char* kDownloadPage = "https://obsproject.com/download";

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// Grows with the text, so no address or password is ever cut short.
bool input_text(const char* label, std::string& value, ImGuiInputTextFlags flags = 0, const char* hint = nullptr) {
  return hint != nullptr ? ImGui::InputTextWithHint(label, hint, &value, flags) : ImGui::InputText(label, &value, flags);
}

void spinner() {
  static constexpr const char* kFrames[] = {"|", "/", "-", "\\"};
  ImGui::TextUnformatted(kFrames[static_cast<int>(ImGui::GetTime() * 8) % 4]);
}

// Starts `body` on a job handle as `ui::job::spawn` does, giving the body its job state.
template <class T, class Body>
void start_job(ui::job::JobHandle<T>& handle, Context& ctx, Body body) {
  if (handle.is_running()) return;
  std::shared_ptr<ui::job::JobEntry> entry = handle.begin(ctx);
  ui::job::detail::launch<T>(entry, handle.result_slot(), ui::job::detail::shared_context(ctx),
                             [state = entry->state, body = std::move(body)](const core::blocking::CancelToken& token) mutable {
                               return body(*state, token);
                             });
}

void install_notice(Context& ctx, ObsInstall& install) {
  install.poll();
  const bool running = install.job.is_running();
  ImGui::BeginDisabled(running);
  if (ImGui::Button("Install OBS Studio")) install.start(ctx);
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    spinner();
    ImGui::SameLine();
    ImGui::TextUnformatted("Installing OBS Studio. Your system may ask for permission.");
    install.job.keep_repainting(ctx);
  }
  ImGui::SameLine();
  if (ImGui::SmallButton("Official download")) (void)platform::desktop::spawn_detached({"xdg-open", kDownloadPage});
  if (install.outcome) {
    if (*install.outcome) {
      ImGui::TextUnformatted("OBS Studio is installed. Open OBS, then enable its WebSocket server below.");
    } else {
      error_area(ctx, install.outcome->error());
    }
  }
  ImGui::TextDisabled("The system's package manager downloads OBS Studio. Clicking Install accepts its package terms.");
}

void use_toggle(Context& ctx, ObsConnectionPanel& panel) {
  bool value = panel.place.in_use();
  if (ImGui::Checkbox("Use OBS", &value)) panel.set_use_obs(value);
  ImGui::SameLine();
  hint(ctx,
       "Off hides the tabs that only work with OBS, and other tabs leave out their OBS buttons. Nothing connects to "
       "OBS while it is off.");
}

}  // namespace

ObsTestHandle obs_test_job_handle() { return ObsTestHandle("OBS connection test"); }

float obs_field_width(float available) { return std::clamp(available - 160.0f, 100.0f, 300.0f); }

void ObsInstall::poll() {
  if (auto result = job.take_result()) outcome = std::move(*result);
}

void ObsInstall::start(Context& ctx) {
  if (job.is_running()) return;
  outcome.reset();
  start_job(job, ctx, [plan = planner()](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return obs_install_job(plan, state, token);
  });
}

core::Status ObsPlace::save(const ObsSettings& settings) const {
  if (auto saved = settings.save_file(data_dir); !saved) return saved;
  if (use) use->set(settings.enabled);
  return {};
}

ObsConnectionPanel ObsConnectionPanel::create(ObsPlace place) {
  auto loaded = ObsSettings::load_file(place.data_dir);
  return from_loaded(loaded, std::move(place));
}

ObsConnectionPanel ObsConnectionPanel::from_loaded(const core::Result<ObsSettings>& loaded, ObsPlace place) {
  ObsConnectionPanel panel;
  panel.place = std::move(place);
  if (loaded) {
    panel.edited = panel.saved = *loaded;
  } else {
    panel.read_error = loaded.error();
  }
  return panel;
}

void ObsConnectionPanel::set_use_obs(bool on) {
  if (auto done = core::obs_settings::set_obs_enabled(place.data_dir, on, place.use.get()); !done) {
    save_error = done.error();
    return;
  }
  saved.enabled = on;
  edited.enabled = on;
  if (!on) {
    edited.url = saved.url;
    edited.password = saved.password;
  }
  save_error.reset();
  outcome.reset();
}

void ObsConnectionPanel::save() {
  if (auto done = place.save(edited); !done) {
    save_error = done.error();
    return;
  }
  saved = edited;
  save_error.reset();
}

void ObsConnectionPanel::revert() { edited = saved; }

void ObsConnectionPanel::start_test(Context& ctx) {
  outcome.reset();
  start_job(test, ctx, [copy = edited](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return obs_test_job(copy, state, token);
  });
}

void ObsConnectionPanel::poll() {
  if (auto result = test.take_result()) outcome = std::move(*result);
}

void ObsConnectionPanel::draw(Context& ctx) {
  section(ctx, "OBS connection",
          "Used by every tab that talks to OBS. Turn on the server in OBS under Tools > WebSocket Server Settings.");
  use_toggle(ctx, *this);
  if (!place.in_use()) {
    ImGui::TextDisabled("OBS is turned off. Tabs that need it are hidden.");
    if (save_error) error_area(ctx, *save_error);
    return;
  }
  if (ImGui::CollapsingHeader("Get OBS Studio")) install_notice(ctx, install);
  if (read_error) error_area(ctx, "Could not read settings: " + *read_error);

  const float width = obs_field_width(ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
  if (ImGui::BeginTable("obs-connection-grid", 2)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("URL");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(width);
    input_text("##obs-url", edited.url);
    ImGui::SameLine();
    hint(ctx, "Address of the OBS WebSocket server. Use ws://127.0.0.1:4455 when OBS runs on this computer.");
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Password");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(width);
    input_text("##obs-password", edited.password, show_password ? 0 : ImGuiInputTextFlags_Password);
    ImGui::SameLine();
    ImGui::Checkbox("Show", &show_password);
    ImGui::SameLine();
    hint(ctx, "In OBS, Show Connect Info lists the password. It is saved in plain text in the data folder, as OBS saves it.");
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  poll();
  const bool same = unchanged();
  const bool running = test.is_running();
  ImGui::BeginDisabled(same);
  const bool save_clicked = ImGui::Button("Save");
  ImGui::EndDisabled();
  bool revert_clicked = false;
  if (!same) {
    ImGui::SameLine();
    revert_clicked = ImGui::Button("Revert");
    ImGui::SameLine();
    ImGui::TextDisabled("Unsaved changes");
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(running);
  const bool test_clicked = ImGui::Button("Test connection");
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    spinner();
    test.keep_repainting(ctx);
  }
  ImGui::SameLine();
  hint(ctx, "Connects with the values above, saved or not, and shows the OBS version and canvas size.");
  if (save_clicked) save();
  if (revert_clicked) revert();
  if (test_clicked) start_test(ctx);

  if (save_error) error_area(ctx, *save_error);
  if (outcome) {
    if (*outcome) {
      ImGui::TextUnformatted(outcome->value().c_str());
      if (!unchanged()) ImGui::TextDisabled("These values are not saved yet. Save them so other tools use them.");
    } else {
      error_area(ctx, outcome->error());
    }
  }
}

ObsSetupStep ObsSetupStep::from_stored(const ObsSettings& stored, ObsPlace place) {
  ObsSetupStep step;
  step.place = std::move(place);
  step.settings = stored;
  step.server_ip = "127.0.0.1";
  step.server_port = "4455";
  const std::string url = trimmed(stored.url);
  if (url.rfind("ws://", 0) == 0) {
    const std::string rest = url.substr(5);
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < rest.size() &&
        std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(colon) + 1, rest.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      step.server_ip = rest.substr(0, colon);
      step.server_port = rest.substr(colon + 1);
    }
  }
  step.last_ip = step.server_ip;
  step.last_port = step.server_port;
  step.check_on_open = !(stored == ObsSettings{});
  return step;
}

void ObsSetupStep::start_check(Context& ctx) {
  outcome.reset();
  start_job(check, ctx, [copy = settings](core::blocking::JobState& state, const core::blocking::CancelToken& token) {
    return obs_check_job(copy, state, token);
  });
}

void ObsSetupStep::connect(Context& ctx) {
  if (check.is_running()) return;
  settings.password = trimmed(settings.password);
  const std::string ip = trimmed(server_ip);
  const std::string port = trimmed(server_port);
  if (ip != last_ip || port != last_port) {
    settings.url = "ws://" + ip + ":" + port;
    last_ip = ip;
    last_port = port;
  }
  if (auto saved = place.save(settings); !saved) {
    outcome = core::fail("Couldn't save the settings: " + saved.error());
    return;
  }
  start_check(ctx);
}

void ObsSetupStep::poll() {
  if (auto result = check.take_result()) outcome = std::move(*result);
}

void ObsSetupStep::draw(Context& ctx) {
  if (check_on_open) {
    check_on_open = false;
    start_check(ctx);
  }
  poll();
  install_notice(ctx, install);

  ImGui::TextUnformatted("Password");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(240);
  input_text("##obs-setup-password", settings.password, show_password ? 0 : ImGuiInputTextFlags_Password,
             "Paste it here");
  const bool submit = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
  ImGui::SameLine();
  ImGui::Checkbox("Show##setup", &show_password);
  ImGui::SameLine();
  hint(ctx, "Leave empty if Enable Authentication is off in OBS. Saved as plain text on this computer, as OBS saves it.");

  const bool running = check.is_running();
  ImGui::BeginDisabled(running);
  const bool clicked = ui::fields::primary_button(ctx, "Connect").clicked;
  ImGui::EndDisabled();
  if ((clicked || submit) && !running) connect(ctx);
  if (check.is_running()) {
    ImGui::SameLine();
    spinner();
    ImGui::SameLine();
    ImGui::TextUnformatted("Connecting");
    check.keep_repainting(ctx);
  }
  if (outcome) {
    if (*outcome) {
      ImGui::Text("Connected to OBS %s.", outcome->value().c_str());
    } else {
      error_area(ctx, outcome->error());
    }
  }
  if (ImGui::CollapsingHeader("Server IP and port")) {
    ImGui::TextWrapped(
        "Only change these if OBS runs on another computer, or if you changed the port in OBS. Show Connect Info lists "
        "both.");
    if (ImGui::BeginTable("obs-server-fields", 2)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("Server IP");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(160);
      input_text("##obs-server-ip", server_ip);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted("Server Port");
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(80);
      input_text("##obs-server-port", server_port);
      ImGui::EndTable();
    }
  }
}

}  // namespace ui::widgets
