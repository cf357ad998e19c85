// The chat broker program: the chat service without a window, from a
// settings file given on the command line, typically on a server behind an
// HTTPS reverse proxy. It keeps and writes no files of its own, and prints
// nothing but the example document, its start-up line or one failure line.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "chat/config.hpp"
#include "core/result.hpp"

namespace chat_broker {

inline constexpr std::string_view usage = "Use --config chat.json or --example-config";
inline constexpr std::string_view listening_line =
    "Chat broker is listening. Use an HTTPS reverse proxy with body/time limits for remote access; credentials and "
    "messages are never logged.";

// The settings file at `path` (as written on the command line): a missing
// file gives the defaults; a failure names the path. Not validated.
core::Result<chat::Config> read_config(const std::filesystem::path& path);

// The example settings document, with a fresh page token, and a line feed.
core::Result<std::string> example_config();

// What the command line asks for.
struct Mode {
  bool example = false;
  std::filesystem::path config;  // when not the example
};
core::Result<Mode> choose_mode(const std::vector<std::string>& args);

// The whole program but the process entry: prints the example and
// succeeds, or starts the chat service with `data_dir` for its sign-ins,
// prints the start-up line and never returns. A failure is the one line
// the entry prints.
core::Status main(const std::vector<std::string>& args, const std::filesystem::path& data_dir, std::ostream& out);

}  // namespace chat_broker
