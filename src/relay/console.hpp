// The console program `kivo_relay`: the command line, loading relay.json and
// filling in a missing ingest key, running the relay with its log on
// standard output, a status every 60 s, and the orderly stop on SIGINT,
// SIGTERM, SIGHUP or SIGQUIT. Texts call the program "kivo-relay".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "relay/handle.hpp"

namespace relay::console {

inline constexpr std::string_view kVersion = "kivo-relay 0.9.11";

// The program's whole run; gives the exit code.
int main(int argc, char** argv);

std::string usage(const std::filesystem::path& default_path);
// The settings `--example-config` prints.
Config example_config();
// The status lines printed every 60 s; none while nothing streams in.
std::vector<std::string> status_lines(const Status& status);
// The set-up hint's server address for the bound listen address.
std::string obs_server(const SocketAddress& bound, std::string_view app);
// "2025-03-07T18:04:09Z text\n".
std::string log_line(std::string_view text);

}  // namespace relay::console
