// What the rest of the program reaches of chat without the tab: the
// "chat-accounts/" provider (the Connections page lists, signs in, checks and
// forgets the Twitch, YouTube and Kick accounts), forgetting a sign-in, and
// sending one message to a connected channel. Any thread; the connect and
// send calls block their job's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chat/service.hpp"
#include "core/controls.hpp"

namespace chat {

// Removes the stored sign-in of the platform and every cached copy; an
// environment override stays.
void forget_sign_in(const std::filesystem::path& data_dir, Platform platform);

class AccountsProvider : public core::controls::ControlProvider {
 public:
  explicit AccountsProvider(std::shared_ptr<ChatService> service) : service_(std::move(service)) {}
  std::string prefix() override { return "chat-accounts/"; }
  core::Status run_control(std::string_view id) override;
  std::vector<core::controls::Connection> connections() override;
  core::Result<std::string> connect(std::string_view id, core::controls::ConnectMode mode,
                                    const std::shared_ptr<core::blocking::JobState>& job,
                                    const core::blocking::CancelToken& token) override;

 private:
  std::shared_ptr<ChatService> service_;
};

// Sends `message` to the connected channel (platform, channel) of the
// running service as the signed-in account.
core::Status send_chat_message(const std::shared_ptr<ChatService>& service, Platform platform,
                               const std::string& channel, const std::string& message);

}  // namespace chat
