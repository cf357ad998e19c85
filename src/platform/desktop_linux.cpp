#include "platform/desktop.hpp"

#include "platform/process.hpp"

namespace platform::desktop {

std::error_code spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  process::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  auto started = process::spawn_detached(std::move(command));
  if (!started) return started.error().code;
  return {};
}

std::expected<Finished, std::error_code> run_and_capture(const std::vector<std::string>& argv,
                                                         std::size_t max_output) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  process::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.out = process::Stream::pipe;
  auto child = process::spawn(std::move(command));
  if (!child) return std::unexpected(child.error().code);

  Finished out;
  char buffer[4096];
  for (;;) {
    auto got = child->out.read(buffer);
    if (!got || *got == 0) break;
    const std::size_t room = max_output - std::min(max_output, out.output.size());
    out.output.append(buffer, std::min(room, *got));
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  out.exit_code = status->signal != 0 ? -1 : status->code;
  return out;
}

}  // namespace platform::desktop
