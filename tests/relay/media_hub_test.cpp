#include "relay/media_hub.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace relay {
namespace {

Payload bytes(std::size_t n, char c = 'x') { return std::make_shared<const std::string>(n, c); }
Media key(std::uint32_t ts, std::size_t n = 10) { return Media::video(bytes(n), ts, MediaClass::keyframe); }
Media frame(std::uint32_t ts, std::size_t n = 10) { return Media::video(bytes(n), ts, MediaClass::frame); }
Media audio(std::uint32_t ts, std::size_t n = 10) { return Media::audio(bytes(n), ts, MediaClass::frame); }

std::vector<Media> drain(Subscriber& s) {
  std::vector<Media> out;
  while (s.take_batch(out, std::chrono::milliseconds(1)) == Subscriber::Take::items) {}
  return out;
}

TEST(RelayHub, SessionsBeginEndAndClose) {
  MediaHub hub;
  auto first = hub.begin_publish();
  ASSERT_EQ(first, 1u);
  EXPECT_FALSE(hub.begin_publish());
  auto sub = std::make_shared<Subscriber>();
  ASSERT_EQ(hub.subscribe(sub), 1u);
  hub.end_publish(*first);
  std::vector<Media> out;
  EXPECT_EQ(sub->take_batch(out), Subscriber::Take::closed);
  EXPECT_EQ(hub.begin_publish(), 2u);
  // An item of the ended session reaches no one.
  auto late = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(late));
  hub.publish(1, key(0));
  EXPECT_EQ(late->queued_items(), 0u);
  hub.close();
  EXPECT_FALSE(hub.begin_publish());
  EXPECT_FALSE(hub.wait_for_publisher(std::chrono::seconds(5)));  // at once
  EXPECT_EQ(late->take_batch(out), Subscriber::Take::closed);
}

TEST(RelayHub, LateReadersStartAtTheLastKeyframe) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  StreamMetadata meta;
  meta.width = 1920;
  hub.publish(id, audio(0));  // before any keyframe: forwarded, not cached
  hub.publish(id, Media::meta(meta));
  hub.publish(id, Media::video(bytes(4), 0, MediaClass::sequence_header));
  hub.publish(id, Media::audio(bytes(2), 0, MediaClass::sequence_header));
  hub.publish(id, frame(10));
  hub.publish(id, key(40, 5));
  hub.publish(id, audio(41, 6));
  hub.publish(id, frame(73, 7));
  auto sub = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(sub));
  EXPECT_EQ(sub->queued_bytes(), 256u + 4 + 2 + 5 + 6 + 7);
  auto items = drain(*sub);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, Media::Kind::metadata);
  EXPECT_EQ(items[1].media_class, MediaClass::sequence_header);
  EXPECT_EQ(items[1].timestamp, 40u) << "headers carry the first cached frame's time";
  EXPECT_EQ(items[2].timestamp, 40u);
  EXPECT_TRUE(items[3].is_video_keyframe());
  EXPECT_EQ(items[5].timestamp, 73u);
}

TEST(RelayHub, ReaderWithoutCachedPicturesWaitsForAKeyframe) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  hub.publish(id, Media::video(bytes(4), 0, MediaClass::sequence_header));
  auto sub = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(sub));
  hub.publish(id, frame(10));
  hub.publish(id, audio(11));
  hub.publish(id, key(20));
  auto items = drain(*sub);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1].is_video_keyframe());
  EXPECT_EQ(sub->dropped(), 1u);
}

TEST(RelayHub, SlowReaderDropsToTheNextKeyframeOthersLoseNothing) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  auto slow = std::make_shared<Subscriber>(SubscriberLimits{1u << 30, 100, 100000});
  auto fast = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(slow));
  ASSERT_TRUE(hub.subscribe(fast));
  hub.publish(id, Media::video(bytes(4), 0, MediaClass::sequence_header));
  hub.publish(id, key(0));
  std::size_t fast_got = 0;
  for (std::uint32_t i = 1; i <= 150; ++i) {
    hub.publish(id, frame(i));
    fast_got += drain(*fast).size();
  }
  // At 100 items the queue flushes its 99 frames, keeps the header, and
  // drops the rest up to the next keyframe.
  EXPECT_EQ(slow->dropped(), 151u);
  EXPECT_EQ(fast_got, 152u);
  hub.publish(id, key(200));
  auto items = drain(*slow);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().media_class, MediaClass::sequence_header);
  EXPECT_TRUE(items.back().is_video_keyframe());
}

TEST(RelayHub, SpanAndBytesLimitsAndBackwardsTime) {
  auto sub = std::make_shared<Subscriber>(SubscriberLimits{100, 1000, 5000});
  MediaHub hub;
  const auto id = *hub.begin_publish();
  ASSERT_TRUE(hub.subscribe(sub));
  hub.publish(id, key(1000));
  hub.publish(id, frame(0));  // backwards: never over the span
  EXPECT_EQ(sub->queued_items(), 2u);
  hub.publish(id, frame(6001));  // more than 5 s after the oldest frame
  EXPECT_EQ(sub->queued_items(), 0u);
  EXPECT_EQ(sub->dropped(), 3u);
  // Audio only: a flush keeps the incoming frame and never waits.
  auto audio_only = std::make_shared<Subscriber>(SubscriberLimits{25, 1000, 5000});
  MediaHub hub2;
  const auto id2 = *hub2.begin_publish();
  ASSERT_TRUE(hub2.subscribe(audio_only));
  hub2.publish(id2, audio(0));
  hub2.publish(id2, audio(1));
  hub2.publish(id2, audio(2));
  EXPECT_EQ(audio_only->queued_items(), 1u);
  EXPECT_EQ(audio_only->dropped(), 0u);
}

TEST(RelayHub, CacheOver16MiBEmptiesUntilTheNextKeyframe) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  hub.publish(id, Media::video(bytes(4), 0, MediaClass::sequence_header));
  hub.publish(id, key(0, 10u << 20));
  hub.publish(id, frame(1, 7u << 20));
  auto sub = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(sub));
  auto items = drain(*sub);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].media_class, MediaClass::sequence_header);
  hub.publish(id, frame(2));
  EXPECT_EQ(sub->queued_items(), 0u);
  EXPECT_EQ(sub->dropped(), 1u);
}

TEST(RelayHub, BatchesAndWaits) {
  MediaHub hub;
  const auto id = *hub.begin_publish();
  auto sub = std::make_shared<Subscriber>();
  ASSERT_TRUE(hub.subscribe(sub));
  hub.publish(id, key(0));
  for (std::uint32_t i = 1; i < 100; ++i) hub.publish(id, frame(i));
  std::vector<Media> out;
  EXPECT_EQ(sub->take_batch(out), Subscriber::Take::items);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(sub->take_batch(out), Subscriber::Take::items);
  EXPECT_EQ(out.size(), 100u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sub->take_batch(out), Subscriber::Take::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sub->close();
  });
  EXPECT_EQ(sub->take_batch(out, std::chrono::seconds(10)), Subscriber::Take::closed);
  closer.join();
  const auto wait_start = std::chrono::steady_clock::now();
  hub.wait_while_publishing(id + 1, std::chrono::seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - wait_start, std::chrono::seconds(1));
}

TEST(RelayHub, ClassifiesPayloadHeaders) {
  const std::pair<std::string, MediaClass> video[] = {
      {std::string("\x17\x00", 2), MediaClass::sequence_header}, {std::string("\x17\x01", 2), MediaClass::keyframe},
      {std::string("\x27\x01", 2), MediaClass::frame},           {std::string("\x90", 1), MediaClass::sequence_header},
      {std::string("\x91", 1), MediaClass::keyframe},            {std::string("\x17", 1), MediaClass::keyframe},
      {"", MediaClass::frame},
  };
  for (const auto& [p, c] : video) EXPECT_EQ(classify_video(p), c) << testing::PrintToString(p);
  EXPECT_EQ(classify_audio(std::string("\xAF\x00", 2)), MediaClass::sequence_header);
  EXPECT_EQ(classify_audio(std::string("\xAF\x01", 2)), MediaClass::frame);
  EXPECT_EQ(classify_audio(std::string("\x90", 1)), MediaClass::sequence_header);
  EXPECT_EQ(classify_audio(std::string("\xAF", 1)), MediaClass::frame);
}

}  // namespace
}  // namespace relay
