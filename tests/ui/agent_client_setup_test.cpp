#include "ui/agent_client_setup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/harness.hpp"
#include "ui/context.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

TEST(ClientSnippets, ExactTextWithAnAwkwardFolder) {
  const fs::path folder = "/opt/K\xc3\xafvo T\xc3\xb6\xc3\xb6ls/it's \"new\"";
  const auto setup = ui::mcp::client_snippets_in(folder, "kivo", "kivo_mcp");
  EXPECT_EQ(setup.program, folder / "kivo_mcp");
  EXPECT_EQ(setup.snippets[0].label, "Claude Code");
  EXPECT_EQ(setup.snippets[0].text,
            "claude mcp add kivo -- '/opt/K\xc3\xafvo T\xc3\xb6\xc3\xb6ls/it'\\''s \"new\"/kivo_mcp'");
  EXPECT_EQ(setup.snippets[1].label, "JSON clients");
  EXPECT_EQ(setup.snippets[1].title, "Claude Desktop, Cursor and other clients (mcpServers JSON)");
  EXPECT_EQ(setup.snippets[1].text,
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"kivo\": {\n"
            "      \"command\": \"/opt/K\xc3\xafvo T\xc3\xb6\xc3\xb6ls/it's \\\"new\\\"/kivo_mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(setup.snippets[2].title, "Codex (~/.codex/config.toml)");
  EXPECT_EQ(setup.snippets[2].text,
            "[mcp_servers.kivo]\ncommand = \"/opt/K\xc3\xafvo T\xc3\xb6\xc3\xb6ls/it's \\\"new\\\"/kivo_mcp\"");

  const auto bare = ui::mcp::client_snippets_in(std::nullopt, "kivo-obs", "kivo_obs_mcp");
  EXPECT_EQ(bare.snippets[0].text, "claude mcp add kivo-obs -- 'kivo_obs_mcp'");
  EXPECT_EQ(bare.snippets[2].text, "[mcp_servers.kivo-obs]\ncommand = \"kivo_obs_mcp\"");
  // Invalid UTF-8 in the folder becomes U+FFFD in every snippet.
  const auto lossy = ui::mcp::client_snippets_in(fs::path("/x\xff"), "kivo", "kivo_mcp");
  EXPECT_EQ(lossy.snippets[2].text, "[mcp_servers.kivo]\ncommand = \"/x\xef\xbf\xbd/kivo_mcp\"");
}

TEST(ClientSnippets, JsonLiteralEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Tools\\kivo_mcp", "\"C:\\\\Tools\\\\kivo_mcp\""},
      {std::string("a\"b\b\t\n\f\r\x01\x1f\x7f\0z", 13), "\"a\\\"b\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f\\u0000z\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(ui::mcp::json_string_literal(text), literal);
}

// The shell line must hand the path over as one word, whatever it holds.
TEST(ClientSnippets, ShellQuotingRunsNothing) {
  TempDir dir;
  const std::string marker = (dir / "ran").string();
  const std::string nasty = "/tmp/a b/$(touch " + marker + ")`touch " + marker + "`'; touch " + marker +
                            "; echo \"$HOME\" \\ \n\xc3\xa9";
  const std::string command = "printf '%s' " + ui::mcp::shell_quote(nasty);
  // Run by a real shell, as an agent client's configuration would be.
  platform::process::Command shell;
  shell.program = "/bin/sh";
  shell.args = {"-c", command};
  shell.out = platform::process::Stream::pipe;
  auto child = platform::process::spawn(shell);
  ASSERT_TRUE(child) << child.error().message();
  auto out = platform::process::read_all(child->out);
  ASSERT_TRUE(out);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->ended();
  EXPECT_EQ(*out, nasty);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ClientSetup, PresenceIsRecheckedEveryFiveSeconds) {
  TempDir dir;
  auto setup = ui::mcp::client_snippets_in(dir.path(), "kivo", "kivo_mcp");
  auto now = ui::mcp::Clock::time_point{} + std::chrono::hours(1);
  setup.now = [&] { return now; };
  test_support::UiHarness ui;
  auto draw = [&] { ui::mcp::client_setup(setup, ui.ctx(), "mcp"); };
  auto present = [&] {
    std::lock_guard lock(setup.mutex);
    return setup.present;
  };
  ui.frame(draw);
  EXPECT_FALSE(present());
  EXPECT_EQ(ui::mcp::install_command(setup, "mcp"), "make build (builds kivo_mcp for the mcp module)");
  fs::create_directory(dir / "kivo_mcp");  // a folder is not the program
  now += std::chrono::seconds(5);
  ui.frame(draw);
  EXPECT_FALSE(present());
  fs::remove(dir / "kivo_mcp");
  write_text(dir / "kivo_mcp", "#!/bin/sh\n");
  now += std::chrono::milliseconds(4999);
  ui.frame(draw);
  EXPECT_FALSE(present()) << "not looked at again within 5 s";
  now += std::chrono::milliseconds(1);
  ui.frame(draw);
  EXPECT_TRUE(present());
  fs::remove(dir / "kivo_mcp");
  fs::create_symlink(dir / "elsewhere", dir / "kivo_mcp");
  now += std::chrono::seconds(5);
  ui.frame(draw);
  EXPECT_FALSE(present()) << "a dangling link is missing";
}

TEST(ClientSetup, ChoiceIsKeptPerModuleAndCopied) {
  test_support::UiHarness ui;
  auto bridge = ui::mcp::client_snippets_in(fs::path("/opt/kivo"), "kivo", "kivo_mcp");
  auto obs = ui::mcp::client_snippets_in(fs::path("/opt/kivo"), "kivo-obs", "kivo_obs_mcp");
  ImVec2 bridge_pos, obs_pos;
  int bridge_choice = -1, obs_choice = -1;
  ui::Id obs_id = 0;
  auto draw = [&] {
    bridge_pos = ImGui::GetCursorScreenPos();
    ui::mcp::client_setup(bridge, ui.ctx(), "mcp");
    obs_pos = ImGui::GetCursorScreenPos();
    ui::mcp::client_setup(obs, ui.ctx(), "obs-mcp");
    bridge_choice = ui.ctx().get<int>(ui::make_id("mcp-client-choice", "mcp")).value_or(-1);
    obs_id = ui::make_id("mcp-client-choice", "obs-mcp");
    obs_choice = ui.ctx().get<int>(obs_id).value_or(-1);
  };
  ui.frame(draw);
  EXPECT_EQ(bridge_choice, 0);
  EXPECT_EQ(obs_choice, 0);

  // The rows start below the missing-program line; find them by their height.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button_h = ImGui::GetFrameHeight();
  auto button_x = [&](int index) {
    const char* labels[] = {"Claude Code", "JSON clients", "Codex"};
    float x = 0;
    for (int i = 0; i < index; ++i) x += ImGui::CalcTextSize(labels[i]).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    return x + 5;
  };
  // Click "Codex" in the first panel: walk down until the click changes the choice.
  bool clicked = false;
  float row_y = 0;
  for (float y = bridge_pos.y + 2; y < obs_pos.y && !clicked; y += button_h / 2) {
    ui.click(ImVec2(bridge_pos.x + button_x(2), y), draw);
    clicked = bridge_choice == 2;
    row_y = y;
  }
  ASSERT_TRUE(clicked);
  EXPECT_EQ(obs_choice, 0) << "the other panel keeps its own choice";
  // "Copy" sits on the next row, after the chosen entry's title.
  const float copy_x = bridge_pos.x + ImGui::CalcTextSize(bridge.snippets[2].title.c_str()).x + style.ItemSpacing.x + 6;
  ui.click(ImVec2(copy_x, row_y + button_h + style.ItemSpacing.y), draw);
  EXPECT_EQ(ui.ctx().last_copied(), bridge.snippets[2].text);

  // A stored value past the end counts as the last entry.
  ui.ctx().set(obs_id, 7);
  ui.frame(draw);
  EXPECT_EQ(obs_choice, 2);
}

// --- the call log -------------------------------------------------------------

std::string numbered_lines(int from, int to, const char* ending = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + ending;
  return out;
}

TEST(CallLog, TailCases) {
  TempDir dir;
  const auto path = dir / "mcp.log";
  write_text(path, numbered_lines(1, 10));
  EXPECT_EQ(ui::mcp::read_log_tail(path), numbered_lines(1, 9) + "line 10");
  write_text(path, numbered_lines(1, 500));
  EXPECT_EQ(ui::mcp::read_log_tail(path), numbered_lines(301, 499) + "line 500");
  write_text(path, numbered_lines(1, 3, "\r\n") + "half\r");
  EXPECT_EQ(ui::mcp::read_log_tail(path), "line 1\nline 2\nline 3\nhalf");
  write_text(path, "bad \xff byte\n");
  EXPECT_EQ(ui::mcp::read_log_tail(path), "bad \xef\xbf\xbd byte");
  write_text(path, "");
  EXPECT_EQ(ui::mcp::read_log_tail(path), "");
  EXPECT_EQ(ui::mcp::read_log_tail(dir / "missing.log"), "");
  EXPECT_EQ(ui::mcp::read_log_tail(dir.path()), "") << "a folder is no log";

  // Longer than 32 KiB: the view starts at the first complete line of the last 32 KiB.
  std::string big;
  for (int i = 0; i < 400; ++i) big += std::to_string(i) + ":" + std::string(290, 'x') + "\n";
  write_text(path, big);
  const std::size_t cut = big.size() - 32768;
  std::string expected = big.substr(big.find('\n', cut) + 1);
  expected.pop_back();
  ASSERT_LT(std::count(expected.begin(), expected.end(), '\n'), 200);
  EXPECT_EQ(ui::mcp::read_log_tail(path), expected);
  // A last line longer than 32 KiB goes with the cut first line.
  write_text(path, "short\n" + std::string(40000, 'y'));
  EXPECT_EQ(ui::mcp::read_log_tail(path), "");
}

TEST(CallLog, ReReadsEveryTwoSecondsAndShowsEmptyWhenDeleted) {
  TempDir dir;
  ui::mcp::CallLog log;
  log.path = dir / "obs-mcp.log";
  auto now = ui::mcp::Clock::time_point{} + std::chrono::hours(1);
  log.now = [&] { return now; };
  write_text(log.path, "call one\n");
  test_support::UiHarness ui;
  float height = 0;
  auto draw = [&] {
    const float before = ImGui::GetCursorPosY();
    ui::mcp::call_log_view(log, ui.ctx());
    height = ImGui::GetCursorPosY() - before;
  };
  ui.frame(draw);
  EXPECT_EQ(log.text, "call one");
  EXPECT_TRUE(ui.ctx().repaint_deadline().has_value()) << "keeps refreshing while shown";
  std::remove(log.path.c_str());
  now += std::chrono::milliseconds(1999);
  ui.frame(draw);
  EXPECT_EQ(log.text, "call one");
  now += std::chrono::milliseconds(1);
  ui.frame(draw);
  EXPECT_EQ(log.text, "");
  EXPECT_NEAR(height, ImGui::GetTextLineHeightWithSpacing(), 0.5) << "one label: No tool calls yet.";

  // A long log scrolls in an area of at most 220 points.
  write_text(log.path, numbered_lines(1, 150));
  log.last_read.reset();
  ui.frame(draw);
  EXPECT_LE(height, 220 + ImGui::GetStyle().ItemSpacing.y + 0.5);
  EXPECT_GT(height, 200);
}

}  // namespace
