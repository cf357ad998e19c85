// [SECTION] index: outputs and replies, the line reader, the shared run state
// and workers, the loop.
#include "core/mcp_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace core::mcp {

using Json = nlohmann::json;

// [SECTION] outputs and replies

Content Content::text_item(std::string text) {
  Content c;
  c.kind = Kind::text;
  c.text = std::move(text);
  return c;
}

Content Content::image_item(std::string data, std::string mime_type) {
  Content c;
  c.kind = Kind::image;
  c.data = std::move(data);
  c.mime_type = std::move(mime_type);
  return c;
}

ToolOutput ToolOutput::error(std::string text) {
  ToolOutput out;
  out.content.push_back(Content::text_item(std::move(text)));
  out.is_error = true;
  return out;
}

std::string ToolOutput::text() const {
  std::string out;
  bool first = true;
  for (const Content& item : content) {
    if (item.kind != Content::Kind::text) continue;
    if (!first) out += '\n';
    out += item.text;
    first = false;
  }
  return out;
}

Json tool_result(const ToolOutput& output) {
  Json content = Json::array();
  for (const Content& item : output.content) {
    if (item.kind == Content::Kind::text) {
      content.push_back(Json{{"type", "text"}, {"text", item.text}});
    } else {
      content.push_back(Json{{"type", "image"}, {"data", item.data}, {"mimeType", item.mime_type}});
    }
  }
  return Json{{"content", std::move(content)}, {"isError", output.is_error}};
}

Json response(const Json& id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return reply;
}

Json error_response(const Json& id, int code, std::string message) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = Json{{"code", code}, {"message", std::move(message)}};
  return reply;
}

Json initialize_result(const ServerInfo& info, const Json& params) {
  std::string_view chosen = PROTOCOL_VERSIONS.front();
  if (params.is_object()) {
    const auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      for (std::string_view version : PROTOCOL_VERSIONS) {
        if (it->get_ref<const std::string&>() == version) chosen = version;
      }
    }
  }
  return Json{{"protocolVersion", chosen},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"serverInfo", {{"name", info.name}, {"title", info.title}, {"version", info.version}}},
              {"instructions", info.instructions}};
}

namespace {

// [SECTION] the line reader

// Lines of the input, a line feed ending each; the last may end at the end of
// the input. One buffer is reused for every line.
class LineReader {
 public:
  enum class Got { line, too_long, end, failure };

  explicit LineReader(platform::process::Pipe& in) : in_(in), chunk_(64 * 1024, '\0') {}

  Got next(std::string& line, std::error_code& error) {
    line.clear();
    bool discarding = false;
    for (;;) {
      if (start_ == end_) {
        if (!in_.is_open()) return finish(line, discarding);
        auto got = in_.read(std::span<char>(chunk_.data(), chunk_.size()));
        if (!got) {
          error = got.error();
          return Got::failure;
        }
        if (*got == 0) {
          in_.close();
          return finish(line, discarding);
        }
        start_ = 0;
        end_ = *got;
      }
      const std::string_view available(chunk_.data() + start_, end_ - start_);
      const std::size_t feed = available.find('\n');
      const std::string_view piece = available.substr(0, feed);
      if (!discarding) {
        if (line.size() + piece.size() > kMaxLineBytes) {
          discarding = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(piece);
        }
      }
      if (feed == std::string_view::npos) {
        start_ = end_;
        continue;
      }
      start_ += feed + 1;
      return discarding ? Got::too_long : Got::line;
    }
  }

 private:
  Got finish(std::string& line, bool discarding) {
    if (discarding) return Got::too_long;
    if (line.empty()) return Got::end;
    return Got::line;
  }

  platform::process::Pipe& in_;
  std::string chunk_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

bool only_white_space(std::string_view line) {
  const auto chars = core::text::decode_utf8(line);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (!core::text::is_unicode_space(c)) return false;
  }
  return true;
}

// [SECTION] the shared run state and workers

struct Run {
  std::mutex output_mutex;
  platform::process::Pipe output;
  std::atomic<std::size_t> in_progress{0};

  void write_message(const Json& reply) {
    std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    std::lock_guard lock(output_mutex);
    // A client that closed its end only loses the reply.
    if (output.is_open()) output.write_all(std::span<const char>(line.data(), line.size()));
  }
};

void run_call(const std::shared_ptr<ToolServer>& server, const std::shared_ptr<Run>& run, const std::string& name,
              Json arguments, const Json& id) {
  platform::thread::set_current_name("tool " + name);
  std::optional<ToolOutput> output;
  try {
    output = server->call(name, std::move(arguments));
  } catch (...) {
    output.reset();
  }
  if (!output) output = ToolOutput::error("internal error");
  run->write_message(response(id, tool_result(*output)));
  run->in_progress.fetch_sub(1);
}

platform::process::Pipe duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return platform::process::Pipe(copy);
}

// [SECTION] the loop

void answer_call(const std::shared_ptr<ToolServer>& server, const std::shared_ptr<Run>& run, const Json& id,
                 const Json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return run->write_message(error_response(id, -32602, "missing tool name"));
  }
  const std::string name = params["name"].get<std::string>();
  bool known = false;
  for (const Tool& tool : server->tools()) known = known || tool.name == name;
  if (!known) return run->write_message(error_response(id, -32602, "unknown tool " + name));
  if (run->in_progress.fetch_add(1) >= MAX_CALLS_IN_PROGRESS) {
    run->in_progress.fetch_sub(1);
    return run->write_message(
        response(id, tool_result(ToolOutput::error("Too many tool calls in progress; retry shortly."))));
  }
  Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
  try {
    std::thread(run_call, server, run, name, std::move(arguments), id).detach();
  } catch (const std::system_error& e) {
    run->in_progress.fetch_sub(1);
    run->write_message(
        response(id, tool_result(ToolOutput::error("cannot start tool thread: " + e.code().message()))));
  }
}

void answer(const std::shared_ptr<ToolServer>& server, const std::shared_ptr<Run>& run, const Json& message) {
  const std::string& method = message["method"].get_ref<const std::string&>();
  const Json& id = message["id"];
  const auto params_it = message.find("params");
  const Json params = params_it == message.end() ? Json(nullptr) : *params_it;
  if (method == "initialize") return run->write_message(response(id, initialize_result(server->info(), params)));
  if (method == "ping") return run->write_message(response(id, Json::object()));
  if (method == "tools/list") return run->write_message(response(id, tools_list(server->tools())));
  if (method == "tools/call") return answer_call(server, run, id, params);
  run->write_message(error_response(id, -32601, "method not found: " + method));
}

bool is_request(const Json& value) {
  if (!value.is_object()) return false;
  const auto method = value.find("method");
  const auto id = value.find("id");
  return method != value.end() && method->is_string() && id != value.end() && (id->is_number() || id->is_string());
}

}  // namespace

Status serve(std::shared_ptr<ToolServer> server, Streams streams) {
  auto run = std::make_shared<Run>();
  run->output = duplicate(streams.output);
  platform::process::Pipe input = duplicate(streams.input);  // no input at all reads as its end
  LineReader reader(input);
  std::string line;
  for (;;) {
    std::error_code error;
    const LineReader::Got got = reader.next(line, error);
    if (got == LineReader::Got::failure) return fail("cannot read standard input: " + error.message());
    if (got == LineReader::Got::end) break;
    if (got == LineReader::Got::too_long) {
      run->write_message(error_response(nullptr, -32700, "parse error: the message is longer than 16 MiB"));
      continue;
    }
    if (!core::text::is_valid_utf8(line)) return fail("standard input is not UTF-8 text");
    if (only_white_space(line)) continue;
    auto doc = core::json::parse(line, core::json::ReadLimits{.max_depth = 127});
    if (!doc) {
      run->write_message(error_response(nullptr, -32700, "parse error: " + doc.error()));
      continue;
    }
    if (!is_request(doc->root())) continue;
    answer(server, run, doc->root());
  }
  while (run->in_progress.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return {};
}

}  // namespace core::mcp
