#include "obs-mcp/server.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "obs-mcp/agent.hpp"
#include "obs-mcp/tools.hpp"

namespace obs_mcp {

namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int bad_command_line(std::string_view message, const std::filesystem::path& default_settings) {
  write(stderr, std::string(message) + "\n\n" + usage(default_settings));
  return 2;
}

}  // namespace

core::mcp::ServerInfo ObsToolServer::info() const {
  return {"kivo-obs", "kivo-tools OBS", std::string(kVersion), std::string(kInstructions)};
}

std::span<const core::mcp::Tool> ObsToolServer::tools() const { return obs::agent::TOOLS; }

std::optional<core::mcp::ToolOutput> ObsToolServer::call(std::string_view name, nlohmann::json arguments) {
  return tools::call_tool(*session_, name, std::move(arguments));
}

std::filesystem::path settings_path(const std::filesystem::path& data_folder) {
  return data_folder / config_file_name;
}

std::string usage(const std::filesystem::path& default_settings) {
  return "Usage: kivo-obs-mcp [--config PATH] [--check]\n"
         "\n"
         "MCP server on stdin/stdout that controls OBS through obs-websocket.\n"
         "\n"
         "  --config PATH  settings file (default " +
         default_settings.string() +
         ")\n"
         "  --check        connect to OBS, print obs_status and exit\n"
         "  --version      print the version\n"
         "\n"
         "KIVO_OBS_URL and KIVO_OBS_PASSWORD override the settings file.\n";
}

int main(std::span<const std::string> args, const std::filesystem::path& default_settings) {
  std::filesystem::path settings = default_settings;
  bool check = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      write(stdout, usage(default_settings));
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      write(stdout, "kivo-obs-mcp " + std::string(kVersion) + "\n");
      return 0;
    }
    if (arg == "--config") {
      if (i + 1 == args.size()) return bad_command_line("--config needs a path", default_settings);
      settings = args[++i];
    } else if (arg == "--check") {
      check = true;
    } else {
      return bad_command_line("unknown argument " + arg, default_settings);
    }
  }
  auto session = std::make_shared<session::Session>(settings);
  if (check) {
    auto output = tools::call_tool(*session, "obs_status", nlohmann::json::object());
    const std::string text = output ? output->text() : std::string("internal error");
    if (!output || output->is_error) {
      write(stderr, text + "\n");
      return 1;
    }
    write(stdout, text + "\n");
    return 0;
  }
  auto served = core::mcp::serve(std::make_shared<ObsToolServer>(session));
  if (!served) {
    write(stderr, "kivo-obs-mcp: " + served.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace obs_mcp
