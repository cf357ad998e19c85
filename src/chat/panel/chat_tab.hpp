// The Chat tab: chat settings, sign-ins, preview, sending messages and
// putting the overlay into OBS, behind the shell's module interface. Built
// once at start (it registers the "chat/" and "chat-accounts/" providers and
// makes sure chat.json has a page token); every long step runs on the tab's
// one job at a time. UI thread only, except the service it holds.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "chat/accounts.hpp"
#include "chat/config.hpp"
#include "chat/service.hpp"
#include "core/controls.hpp"
#include "core/obs_settings.hpp"
#include "obs/shared.hpp"
#include "ui/job.hpp"

namespace chat::tab {

inline constexpr std::string_view tool_title = "Chat";
inline constexpr std::string_view module_description = "Twitch, YouTube and Kick chat in one overlay, with a phrase filter.";

// The four pages of the overlay server.
struct Page {
  std::string_view title;
  std::string_view path;
  std::string_view description;
};
extern const Page pages[4];
// "http://<bound address><path>#token=<token>".
std::string page_address(std::string_view status, std::string_view path, std::string_view token);

// WCAG 2 relative luminance and contrast of "#rrggbb" colours.
std::optional<std::array<float, 3>> parse_hex_color(std::string_view text);
double relative_luminance(const std::array<float, 3>& rgb);
double contrast_ratio(const std::array<float, 3>& a, const std::array<float, 3>& b);

class ChatTab final : public app::Module {
 public:
  // Registers the providers with `controls`, loads chat.json and makes and
  // saves a page token when it has none.
  ChatTab(std::filesystem::path data_dir, const core::controls::RegistryHandle& controls,
          std::shared_ptr<core::obs_settings::ObsUse> obs_use);
  ~ChatTab() override;

  std::string_view title() const override { return tool_title; }
  std::string_view description() const override { return module_description; }
  std::span<const app::SearchSection> search_sections() const override;
  app::SaveState save_state() const override;
  bool has_unsaved_changes() const override { return settings_ != saved_; }
  std::vector<app::BackgroundStatus> background_status() const override;
  void shutdown(ui::Context& ctx) override;
  void toolbar_ui(ui::Context& ctx) override;
  void ui(ui::Context& ctx) override;
  std::span<const app::SettingsFile> settings_files() const override;
  std::optional<std::string> validate_settings(std::string_view file, const nlohmann::json& value) const override;

  // The save step: validates and writes chat.json; false with the notice set.
  bool save_settings_file();
  // What the buttons of the action bar do.
  void save_and_start(ui::Context& ctx);
  void stop(ui::Context& ctx);
  void save();
  void revert() { settings_ = saved_; }

  Config& settings() { return settings_; }
  const Config& saved() const { return saved_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::shared_ptr<ChatService>& service() const { return service_; }
  bool job_running() const { return job_ && job_->is_running(); }
  bool restart_mark() const { return restart_mark_; }
  const std::string& unsent() const { return unsent_; }

 private:
  using Body = std::function<core::Status(const std::shared_ptr<core::blocking::JobState>&, const core::blocking::CancelToken&)>;
  // Starts `body` as the tab's job titled `title`, unless a job runs.
  void start_job(ui::Context& ctx, std::string title, Body body);
  void poll_job_outcome();
  void draw_actions(ui::Context& ctx, bool running);
  void draw_channels(ui::Context& ctx, bool stopped);
  void draw_send_form(ui::Context& ctx);
  void draw_appearance(ui::Context& ctx);
  void draw_overlay_setup(ui::Context& ctx);
  void draw_tokens(ui::Context& ctx, bool stopped);
  void authorize(ui::Context& ctx, const Source& source);

  std::filesystem::path data_dir_;
  std::shared_ptr<core::obs_settings::ObsUse> obs_use_;
  std::shared_ptr<ChatService> service_;
  std::shared_ptr<obs::SharedClient> obs_;
  Config settings_;
  Config saved_;
  std::optional<std::string> notice_;
  std::unique_ptr<ui::job::JobHandle<void>> job_;
  std::string token_input_;
  std::string secret_input_;
  std::string unsent_;
  std::string phrase_text_;
  std::optional<std::string> panel_status_;
  Platform panel_platform_ = Platform::twitch;
  std::size_t send_selection_ = 0;
  bool send_mark_ = false;
  bool cancel_mark_ = false;
  bool restart_mark_ = false;
  bool refocus_message_ = false;
};

}  // namespace chat::tab
