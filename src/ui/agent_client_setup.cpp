#include "ui/agent_client_setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "ui/context.hpp"

namespace ui::mcp {
namespace {

constexpr auto kPresenceInterval = std::chrono::seconds(5);
constexpr auto kLogInterval = std::chrono::seconds(2);
constexpr std::size_t kLogTailBytes = 32'768;
constexpr std::size_t kLogLines = 200;
constexpr float kLogMaxHeight = 220.0f;

// A shell word that needs no quoting.
bool plain_word(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::size_t line_count(std::string_view text) { return 1 + std::count(text.begin(), text.end(), '\n'); }

}  // namespace

ClientSetup::ClientSetup(ClientSetup&& other) noexcept
    : program(std::move(other.program)), snippets(std::move(other.snippets)), now(std::move(other.now)) {
  std::lock_guard lock(other.mutex);
  last_check = other.last_check;
  present = other.present;
}

ClientSetup& ClientSetup::operator=(ClientSetup&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex, other.mutex);
  program = std::move(other.program);
  snippets = std::move(other.snippets);
  now = std::move(other.now);
  last_check = other.last_check;
  present = other.present;
  return *this;
}

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default:
        // DEL is escaped too: TOML's basic strings do not allow it bare.
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

ClientSetup client_snippets_in(std::optional<std::filesystem::path> folder, std::string_view server_name,
                               std::string_view program_name) {
  ClientSetup setup;
  setup.program = folder ? *folder / std::string(program_name) : std::filesystem::path(std::string(program_name));
  const std::string path = core::text::lossy_utf8(setup.program.string());
  const std::string name(server_name);
  const std::string literal = json_string_literal(path);
  setup.snippets[0] = {"Claude Code", "Claude Code",
                       "claude mcp add " + (plain_word(name) ? name : shell_quote(name)) + " -- " + shell_quote(path)};
  setup.snippets[1] = {"JSON clients", "Claude Desktop, Cursor and other clients (mcpServers JSON)",
                       "{\n"
                       "  \"mcpServers\": {\n"
                       "    " + json_string_literal(name) + ": {\n"
                       "      \"command\": " + literal + "\n"
                       "    }\n"
                       "  }\n"
                       "}"};
  setup.snippets[2] = {"Codex", "Codex (~/.codex/config.toml)",
                       "[mcp_servers." + name + "]\ncommand = " + literal};
  return setup;
}

ClientSetup client_snippets(std::string_view server_name, std::string_view program_name) {
  return client_snippets_in(core::paths::exe_dir(), server_name, program_name);
}

std::string install_command(const ClientSetup& setup, std::string_view module_id) {
  return fmt::format("make build (builds {} for the {} module)",
                     core::text::lossy_utf8(setup.program.filename().string()), module_id);
}

void client_setup(ClientSetup& setup, Context& ctx, std::string_view module_id) {
  bool present = false;
  {
    std::lock_guard lock(setup.mutex);
    const auto now = setup.now();
    if (!setup.last_check || now - *setup.last_check >= kPresenceInterval) {
      std::error_code ec;
      setup.present = std::filesystem::is_regular_file(std::filesystem::status(setup.program, ec));
      setup.last_check = now;
    }
    present = setup.present;
  }
  if (!present) {
    const std::string line = core::text::lossy_utf8(setup.program.string()) +
                             " is missing. Install with: " + install_command(setup, module_id);
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().warning);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }

  const Id choice_id = make_id("mcp-client-choice", module_id);
  int choice = std::clamp(ctx.get<int>(choice_id).value_or(0), 0, 2);
  ImGui::PushID(choice_id);
  const int shown = choice;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    const bool selected = i == shown;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(setup.snippets[i].label.c_str()) && !selected) choice = i;
    if (selected) ImGui::PopStyleColor();
  }
  ctx.set(choice_id, choice);

  const Snippet& snippet = setup.snippets[static_cast<std::size_t>(choice)];
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(snippet.title.c_str());
  ImGui::SameLine();
  if (ImGui::Button("Copy")) ctx.copy_text(snippet.text);

  if (ctx.fonts().monospace != nullptr) ImGui::PushFont(ctx.fonts().monospace);
  std::string shown_text = snippet.text;  // read-only: the field never writes it back
  const float height = static_cast<float>(line_count(snippet.text)) * ImGui::GetTextLineHeight() +
                       2.0f * ImGui::GetStyle().FramePadding.y;
  ImGui::InputTextMultiline("##snippet", &shown_text, ImVec2(-FLT_MIN, height), ImGuiInputTextFlags_ReadOnly);
  if (ctx.fonts().monospace != nullptr) ImGui::PopFont();
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
}

std::string read_log_tail(const std::filesystem::path& path) {
  auto file = platform::files::open_read(path);
  if (!file) return {};
  struct stat st{};
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t offset = size > kLogTailBytes ? size - kLogTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(size - offset), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(file->fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;  // shortened meanwhile
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  std::string text = core::text::lossy_utf8(bytes);
  if (offset != 0) {
    const auto first = text.find('\n');
    if (first == std::string::npos) return {};
    text.erase(0, first + 1);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A CR at the very end is half of a CR LF still being written.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

void call_log_view(CallLog& log, Context& ctx) {
  const auto now = log.now();
  if (!log.last_read || now - *log.last_read >= kLogInterval) {
    log.text = read_log_tail(log.path);
    log.last_read = now;
  }
  ctx.request_repaint_after(std::chrono::duration<double>(kLogInterval).count());
  if (log.text.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
    ImGui::TextUnformatted("No tool calls yet.");
    ImGui::PopStyleColor();
    return;
  }
  if (ctx.fonts().monospace != nullptr) ImGui::PushFont(ctx.fonts().monospace);
  const float wanted = static_cast<float>(line_count(log.text)) * ImGui::GetTextLineHeightWithSpacing() +
                       2.0f * ImGui::GetStyle().WindowPadding.y;
  ImGui::BeginChild("##call-log", ImVec2(0.0f, std::min(kLogMaxHeight, wanted)), false);
  ImGui::TextUnformatted(log.text.data(), log.text.data() + log.text.size());
  ImGui::EndChild();
  if (ctx.fonts().monospace != nullptr) ImGui::PopFont();
}

}  // namespace ui::mcp
