// kivo_chat_broker: see chat-broker/broker.hpp.
#include <csignal>
#include <iostream>

#include "chat-broker/broker.hpp"
#include "core/paths.hpp"

int main(int argc, char** argv) {
  // A peer that goes away mid-answer must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto done = chat_broker::main(args, core::paths::data_dir(), std::cout);
  if (!done) {
    std::cerr << done.error() << "\n";
    return 1;
  }
  return 0;
}
