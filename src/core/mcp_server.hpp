// The agent-protocol (MCP) server loop shared by the agent console programs:
// JSON-RPC 2.0, one message per line, read from standard input and answered on
// standard output.
//
// A program hands `serve` one `ToolServer`: its identity, instructions, tool
// table and the operation that runs one tool. The loop answers "initialize",
// "ping" and "tools/list" itself, runs each admitted "tools/call" on a thread
// of its own (at most `MAX_CALLS_IN_PROGRESS` at once), writes every reply as
// one line of compact JSON with object keys in ascending byte order, and
// returns when the input ends and every admitted call has replied.
//
// Threads: `serve` runs on the caller's thread and reads there, in input
// order. `ToolServer::call` runs on worker threads (named "tool " and the
// tool's name), up to 16 at once, beside `info` and `tools` on the reading
// thread; a server must be safe for that. Replies are written whole under one
// lock, so they never interleave, and replies to calls may overtake each
// other; clients match them by id. A closed output only loses replies: the
// process is never stopped by SIGPIPE.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/mcp_tool.hpp"
#include "core/result.hpp"

namespace core::mcp {

inline constexpr std::size_t MAX_CALLS_IN_PROGRESS = 16;
// Accepted protocol versions; the first is answered for any other or none.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                       "2024-11-05"};
// A longer line is read to its end and dropped, answered with -32700: a client
// cannot make the server hold more than this for one message.
inline constexpr std::size_t kMaxLineBytes = 16u << 20;

struct ServerInfo {
  std::string name;
  std::string title;
  std::string version;
  std::string instructions;
};

// One item of a tool's output.
struct Content {
  enum class Kind { text, image };
  Kind kind = Kind::text;
  std::string text;       // Text items
  std::string data;       // Image items: the encoded image, passed on unchanged
  std::string mime_type;  // Image items

  static Content text_item(std::string text);
  static Content image_item(std::string data, std::string mime_type);
};

// What one tool call gives back.
struct ToolOutput {
  std::vector<Content> content;
  bool is_error = false;

  // One Text item holding `text`, flagged as an error.
  static ToolOutput error(std::string text);
  // The texts of the Text items joined by line feeds; images skipped.
  std::string text() const;
};

// What a program supplies to the loop.
class ToolServer {
 public:
  virtual ~ToolServer() = default;
  // The same value for the life of the process.
  virtual ServerInfo info() const = 0;
  // The tool table, fixed for the life of the process.
  virtual std::span<const Tool> tools() const = 0;
  // Runs one tool (`name` is always a row of the table); may block as long as
  // the tool runs. No output, or an exception, is answered "internal error".
  virtual std::optional<ToolOutput> call(std::string_view name, nlohmann::json arguments) = 0;
};

// The descriptors the loop reads and writes; tests pass pipes.
struct Streams {
  int input = 0;
  int output = 1;
};

// Runs the loop until the input ends (success, once every admitted call has
// replied) or reading fails, including input that is not UTF-8 (the failure,
// at once). Malformed messages never end it.
Status serve(std::shared_ptr<ToolServer> server, Streams streams = {});

// The pieces of a reply, for the loop and its tests.
nlohmann::json tool_result(const ToolOutput& output);
nlohmann::json response(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error_response(const nlohmann::json& id, int code, std::string message);
// The "initialize" result for the version the client asked for (`params`).
nlohmann::json initialize_result(const ServerInfo& info, const nlohmann::json& params);

}  // namespace core::mcp
