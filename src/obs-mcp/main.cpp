// kivo_obs_mcp: the MCP server that AI agent clients start to operate OBS.
#include <csignal>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "obs-mcp/server.hpp"

int main(int argc, char** argv) {
  // A client that closed its end only loses replies; the server goes on reading.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return obs_mcp::main(args, obs_mcp::settings_path(core::paths::data_dir()));
}
