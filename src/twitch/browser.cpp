#include "twitch/browser.hpp"

#include <mutex>

#include "platform/process.hpp"

namespace twitch::browser {
namespace {

std::mutex mutex;
Opener replaced;

}  // namespace

core::Status open(const std::string& address) {
  Opener opener;
  {
    std::lock_guard lock(mutex);
    opener = replaced;
  }
  if (opener) return opener(address);
  platform::process::Command command;
  command.program = "xdg-open";
  command.args = {address};
  auto started = platform::process::spawn_detached(std::move(command));
  if (!started) return core::fail(started.error().message());
  return {};
}

Opener set_opener(Opener opener) {
  std::lock_guard lock(mutex);
  return std::exchange(replaced, std::move(opener));
}

}  // namespace twitch::browser
