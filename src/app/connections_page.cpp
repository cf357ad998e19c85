// The Connections page: the provider accounts the tools hold, checked one
// after another, and the public client identifiers sign-in uses.
#include <algorithm>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/layout.hpp"
#include "app/shell_pages.hpp"
#include "ui/context.hpp"
#include "ui/section_links.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace app::connections {
namespace {

constexpr SearchSection sections[] = {{"Provider accounts", "connect sign in check"},
                                      {"Advanced application identifiers", "client ID Twitch YouTube Kick"}};

bool has_client(const core::controls::Connection& c) { return !c.client_id.empty(); }

}  // namespace

ConnectionsPage::ConnectionsPage(std::filesystem::path data_dir,
                                 std::shared_ptr<core::controls::ControlRegistry> registry)
    : data_dir_(std::move(data_dir)), registry_(std::move(registry)) {
  // A damaged file is shown, not taken for empty identifiers (saving would overwrite it).
  auto loaded = core::clients::Clients::load(data_dir_);
  if (loaded) {
    identifiers = *loaded;
  } else {
    identifiers_error = loaded.error();
  }
}

std::span<const SearchSection> ConnectionsPage::search_sections() const { return sections; }

void ConnectionsPage::gather() {
  accounts = registry_->connections();
  queue.clear();
  for (const auto& account : accounts) {
    if (account.connected && has_client(account)) {
      queue.push_back(account.id);
    } else {
      results[account.id] = Message{false, "Not connected"};
    }
  }
  gathered_at = std::chrono::steady_clock::now();
}

void ConnectionsPage::poll(ui::Context&) {
  if (auto outcome = job_.take_result()) {
    if (!*outcome) {
      message = Message{true, outcome->error()};
    } else {
      const AccountOutcome& done = **outcome;
      results[done.id] = done.answer ? Message{false, *done.answer} : Message{true, done.answer.error()};
      accounts = registry_->connections();
    }
  }
  if (!gathered_at) gather();
}

void ConnectionsPage::start_action(ui::Context& ctx, const std::string& id, core::controls::ConnectMode mode) {
  message.reset();
  if (job_.is_running()) return;
  std::string title(action_title(mode));
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
  if (account != accounts.end() && !account->label.empty()) title += ": " + account->label;
  job_ = ui::job::JobHandle<AccountOutcome>(title);
  ui::job::spawn_with_state(job_, ctx,
                            [registry = registry_, id, mode, progress = std::string(action_progress(mode))](
                                const std::shared_ptr<core::blocking::JobState>& state,
                                const core::blocking::CancelToken& token) {
                              return run_account_action(*registry, id, mode, progress, state, token);
                            });
}

void ConnectionsPage::save_identifiers(bool replace_unreadable) {
  if (identifiers_error && !replace_unreadable) return;
  if (auto saved = identifiers.save_file(data_dir_); saved) {
    message = Message{false, "Saved. Reconnect accounts if the application changed."};
    identifiers_error.reset();
  } else {
    message = Message{true, saved.error()};
  }
  gather();
}

void ConnectionsPage::toolbar_ui(ui::Context& ctx) {
  if (job_.is_running()) {
    spinner();
    ImGui::SameLine();
    const auto status = job_.state()->status();
    ImGui::TextUnformatted(status.text.c_str());
    ImGui::SameLine();
    if (ui::outlined_button(ctx, "Cancel")) {
      job_.cancel();
      queue.clear();
    }
  }
  if (message) {
    if (message->error) {
      ui::widgets::error_area(ctx, message->text);
    } else {
      ImGui::TextWrapped("%s", message->text.c_str());
    }
  }
}

void ConnectionsPage::ui(ui::Context& ctx) {
  poll(ctx);
  const bool running = job_.is_running();
  ui::navigation::section_heading(ctx, "Provider accounts");
  strong_text(ctx, "Provider accounts");
  ImGui::SameLine();
  ui::widgets::hint(ctx, "Connect in your browser. Each tool keeps its own account permissions.");
  ui::navigation::take_target(ctx, "Provider accounts", true);

  if (accounts.empty()) {
    ImGui::TextUnformatted("No tool in this build connects to a provider account.");
  } else {
    ImGui::BeginDisabled(running);
    if (ui::outlined_button(ctx, "Check accounts again")) gather();
    ImGui::EndDisabled();
    std::optional<std::pair<std::string, core::controls::ConnectMode>> chosen;
    const float width = frame_inner_width();
    for (const auto& account : accounts) {
      ImGui::PushID(account.id.c_str());
      group_frame(ctx, width, [&] {
        strong_text(ctx, account.label);
        if (!has_client(account)) ImGui::TextWrapped("Set this provider's client ID under Advanced application identifiers.");
        auto result = results.find(account.id);
        if (result == results.end()) {
          ImGui::TextUnformatted("Checking saved account\u2026");
        } else if (result->second.error) {
          ui::widgets::error_area(ctx, result->second.text);
          ImGui::TextWrapped("Reconnect if access expired or permissions changed.");
        } else {
          ImGui::TextWrapped("%s", result->second.text.c_str());
        }
        ImGui::BeginDisabled(running || !has_client(account));
        if (ui::outlined_button(ctx, account.connected ? "Reconnect" : "Connect"))
          chosen = {account.id, core::controls::ConnectMode::sign_in};
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(running || !has_client(account) || !account.connected);
        if (ui::outlined_button(ctx, "Check")) chosen = {account.id, core::controls::ConnectMode::check};
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ui::widgets::confirm_dialog(
                ctx, {.label = "Disconnect",
                      .question = "Disconnect this account? Tools that use it stop until you connect again.",
                      .enabled = !running && account.connected}))
          chosen = {account.id, core::controls::ConnectMode::disconnect};
      });
      ImGui::Dummy(ImVec2(0, 6));
      ImGui::PopID();
    }
    if (chosen) {
      queue.clear();
      start_action(ctx, chosen->first, chosen->second);
    } else if (!job_.is_running() && !queue.empty()) {
      const std::string next = queue.front();
      queue.pop_front();
      start_action(ctx, next, core::controls::ConnectMode::check);
    }
  }

  if (ui::navigation::is_target(ctx, "Connections", "Advanced application identifiers"))
    ImGui::SetNextItemOpen(true);
  if (ImGui::CollapsingHeader("Advanced application identifiers")) {
    ui::navigation::take_target(ctx, "Advanced application identifiers", true);
    ImGui::TextWrapped("Leave the bundled public identifiers in place for normal sign-in. These fields accept public "
                       "client IDs only.");
    if (identifiers_error) ui::widgets::error_area(ctx, *identifiers_error);
    ImGui::BeginDisabled(job_.is_running());
    if (ImGui::BeginTable("client-identifiers", 2)) {
      ImGui::TableSetupColumn("provider", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
      for (auto [label, field] : {std::pair{"Twitch", &identifiers.twitch}, std::pair{"YouTube", &identifiers.youtube},
                                  std::pair{"Kick", &identifiers.kick}}) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText((std::string("##") + label).c_str(), field);
      }
      ImGui::EndTable();
    }
    if (identifiers_error) {
      if (ui::widgets::confirm_dialog(
              ctx, {.label = "Save identifiers",
                    .question = "clients.json does not read. Replace it with these identifiers?"}))
        save_identifiers(true);
    } else if (ui::outlined_button(ctx, "Save identifiers")) {
      save_identifiers(false);
    }
    ImGui::EndDisabled();
  }
  job_.keep_repainting(ctx);
}

}  // namespace app::connections
