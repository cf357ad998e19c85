// The YouTube reader of a running chat service against a loopback fake of
// the YouTube Data API: discovery of the single public broadcast, paging
// through the live chat at the pace the API asks for, deletions and events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/service.hpp"
#include "chat/state.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"

namespace chat {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json text_message(std::string id, std::string name, std::string text) {
  return {{"id", id},
          {"snippet", {{"type", "textMessageEvent"}, {"textMessageDetails", {{"messageText", text}}}}},
          {"authorDetails", {{"channelId", "UC" + id}, {"displayName", name}, {"isChatModerator", false}}}};
}

TEST(YouTubeChat, DiscoversTheBroadcastAndPagesAtTheAskedPace) {
  test_support::TestCa ca;
  test_support::DataFolder data;
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> pages;
  test_support::HttpsFake youtube(ca.issue({"www.googleapis.com"}, {}), [&](const test_support::FakeRequest& r) {
    if (r.target.starts_with("/youtube/v3/liveBroadcasts?")) {
      const Json answer = {{"items",
                            {{{"status", {{"privacyStatus", "public"}}}, {"snippet", {{"liveChatId", "chat-1"}}}},
                             {{"status", {{"privacyStatus", "private"}}}, {"snippet", {{"liveChatId", "chat-2"}}}}}}};
      return test_support::FakeResponse{200, answer.dump()};
    }
    if (!r.target.starts_with("/youtube/v3/liveChat/messages?") || r.target.find("liveChatId=chat-1") == std::string::npos) {
      return test_support::FakeResponse{404, R"({"error":{"code":404,"message":"Not found"}})"};
    }
    std::string page = "first";
    if (r.target.find("pageToken=p2") != std::string::npos) page = "p2";
    if (r.target.find("pageToken=p3") != std::string::npos) page = "p3";
    {
      std::lock_guard lock(mutex);
      pages.emplace_back(std::chrono::steady_clock::now(), page);
    }
    Json answer;
    if (page == "first") {
      answer = {{"items", {text_message("y1", "<b>Viewer</b>", "<img src=x onerror=alert(1)>"),
                           {{"id", "e1"}, {"snippet", {{"type", "newSponsorEvent"}}}}}},
                {"nextPageToken", "p2"},
                {"pollingIntervalMillis", 1000}};
    } else if (page == "p2") {
      answer = {{"items",
                 {text_message("y2", "Second", "hello"),
                  {{"id", "d1"},
                   {"snippet", {{"type", "messageDeletedEvent"}, {"messageDeletedDetails", {{"deletedMessageId", "y1"}}}}}}}},
                {"nextPageToken", "p3"},
                {"pollingIntervalMillis", 0}};  // too fast: the reader keeps at least a second
    } else {
      answer = {{"items", Json::array()}, {"nextPageToken", "p3"}, {"pollingIntervalMillis", 1000}};
    }
    return test_support::FakeResponse{200, answer.dump()};
  });
  test_support::ScopedEnv map("KIVO_TEST_CONNECT_TO", "www.googleapis.com:443:127.0.0.1:" + std::to_string(youtube.port()));
  test_support::ScopedEnv trust("KIVO_TEST_CA", data.write("ca.pem", ca.certificate_pem()).string());
  test_support::ScopedEnv token("KIVO_TOOLS_YOUTUBE_TOKEN", "youtube-test-token");

  auto service = std::make_shared<ChatService>(data.path());
  Config config;
  config.listen = "127.0.0.1:0";
  config.token = std::string(64, 'a');
  config.sources = {{Platform::youtube, "", "", true}};
  ASSERT_TRUE(service->start(config)) << "started";

  const auto ids = [&] {
    std::vector<std::string> out;
    for (const Message& m : service->state()->snapshot().messages) out.push_back(m.message_id);
    return out;
  };
  ASSERT_TRUE(test_support::eventually([&] { return ids() == std::vector<std::string>{"y2"}; }, 20s))
      << "waited for the second page to replace the deleted message";
  const Snapshot snapshot = service->state()->snapshot();
  EXPECT_NE(std::find(snapshot.events.begin(), snapshot.events.end(), "YouTube: newSponsorEvent"), snapshot.events.end());
  bool connected = false;
  for (const auto& [label, text] : snapshot.statuses) connected = connected || text == "Connected";
  EXPECT_TRUE(connected);
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return pages.size() >= 4;
  }, 20s)) << "waited for four polls";
  service->stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(pages[0].second, "first");
  EXPECT_EQ(pages[1].second, "p2");
  EXPECT_EQ(pages[2].second, "p3");
  for (std::size_t i = 1; i < pages.size(); ++i) {
    EXPECT_GE(pages[i].first - pages[i - 1].first, 900ms) << "poll " << i;
  }
  for (const auto& r : youtube.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer youtube-test-token");
}

}  // namespace
}  // namespace chat
