// The agent-client setup panels: ready-made configuration snippets that add
// one of our agent servers (`kivo_mcp`, `kivo_obs_mcp`) to an AI client, with
// a warning while the server program is missing, and the tail of a server's
// call log.
//
// The records are owned by the embedding tab. Both views run on the UI
// thread; the presence test's fields are guarded by the record's lock.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ui {
class Context;
}

namespace ui::mcp {

using Clock = std::chrono::steady_clock;
// Where the views read the time; tests pass their own.
using Now = std::function<Clock::time_point()>;

struct Snippet {
  std::string label;  // the button, e.g. "Claude Code"
  std::string title;  // shown above the snippet
  std::string text;
};

struct ClientSetup {
  std::filesystem::path program;  // where the agent server program is expected
  std::array<Snippet, 3> snippets;  // Claude Code, JSON clients, Codex
  Now now = Clock::now;

  // The presence test: renewed at most every 5 seconds.
  mutable std::mutex mutex;
  std::optional<Clock::time_point> last_check;
  bool present = false;

  ClientSetup() = default;
  ClientSetup(ClientSetup&& other) noexcept;
  ClientSetup& operator=(ClientSetup&& other) noexcept;
};

// The program path is the running program's folder joined with
// `program_name` (bare when the folder is unknown), as text with invalid
// UTF-8 replaced by U+FFFD. The snippets:
//  0 "claude mcp add <name> -- '<path>'": a shell line, so the path is in
//    single quotes (a quote in it written as '\'') and nothing in it runs;
//  1 an mcpServers JSON object with the path as a JSON string literal;
//  2 "[mcp_servers.<name>]" and "command = <the same literal>" (TOML).
ClientSetup client_snippets(std::string_view server_name, std::string_view program_name);
// The same with the program's folder given (nullopt: unknown).
ClientSetup client_snippets_in(std::optional<std::filesystem::path> folder, std::string_view server_name,
                               std::string_view program_name);

// `text` as a JSON string literal: quotes and backslashes escaped, \b \t \n
// \f \r, other control characters and DEL as \u00xx; everything else as is.
std::string json_string_literal(std::string_view text);
// `text` as one POSIX shell word in single quotes.
std::string shell_quote(std::string_view text);

// The missing-program line's command, e.g.
// "make build (builds kivo_mcp beside kivo_tools, module mcp)".
std::string install_command(const ClientSetup& setup, std::string_view module_id);

// Draws the panel; the snippet choice is kept per `module_id` in the UI memory.
void client_setup(ClientSetup& setup, Context& ctx, std::string_view module_id);

struct CallLog {
  std::filesystem::path path;
  std::string text;  // the cached tail
  std::optional<Clock::time_point> last_read;
  Now now = Clock::now;
};

// The tail of a log file: at most its last 32 KiB, without the cut first line
// when the file is longer, at most the last 200 lines, CR LF read as LF,
// invalid UTF-8 replaced. Empty when the file cannot be read.
std::string read_log_tail(const std::filesystem::path& path);

// Draws the tail, reading the file again when at least 2 s have passed.
void call_log_view(CallLog& log, Context& ctx);

}  // namespace ui::mcp
