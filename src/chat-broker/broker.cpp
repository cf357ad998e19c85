#include "chat-broker/broker.hpp"

#include <unistd.h>

#include "chat/service.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"

namespace chat_broker {

core::Result<chat::Config> read_config(const std::filesystem::path& path) {
  auto text = core::storage::read_file(path, UINT64_MAX);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return chat::Config{};
    return core::fail(core::storage::describe(path, text.error()));
  }
  if (!core::text::is_valid_utf8(*text)) return core::fail(path.string() + ": stream did not contain valid UTF-8");
  auto config = chat::Config::parse(*text);
  if (!config) return core::fail(path.string() + ": " + config.error());
  return config;
}

core::Result<std::string> example_config() {
  chat::Config config;
  config.token = chat::new_page_token();
  return config.to_text();
}

core::Result<Mode> choose_mode(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--example-config") return Mode{true, {}};
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--config") return Mode{false, args[i + 1]};
  }
  return core::fail(std::string(usage));
}

core::Status main(const std::vector<std::string>& args, const std::filesystem::path& data_dir, std::ostream& out) {
  auto mode = choose_mode(args);
  if (!mode) return core::fail(mode.error());
  if (mode->example) {
    auto example = example_config();
    if (!example) return core::fail("Cannot encode config");
    out << *example << std::flush;
    return {};
  }
  auto config = read_config(mode->config);
  if (!config) return core::fail(config.error());
  if (auto problem = config->validate()) return core::fail(*problem);
  auto service = std::make_shared<chat::ChatService>(data_dir);
  if (auto started = service->start(std::move(*config)); !started) {
    service->stop();
    return core::fail(started.error());
  }
  out << listening_line << "\n" << std::flush;
  // Everything else happens on the service's threads until the process is
  // ended from outside; SIGINT and SIGTERM keep their default and end it at once.
  while (true) ::pause();
}

}  // namespace chat_broker
