// The meeting point of one stream inside the relay: a producer (the ingest,
// or a shared re-encoder) publishes items into a `MediaHub`, which keeps what
// a late reader needs to start cleanly (metadata, sequence headers and the
// frames since the last video keyframe, at most 16 MiB) and fills one
// bounded queue (`Subscriber`) per reader. A reader that falls behind loses
// its queued frames and resumes at the next video keyframe; it never slows
// the producer or the other readers.
//
// Any thread may call any operation. Lock order: a hub's lock before a
// subscriber's, never the other way round. Payloads are shared, never copied.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "relay/media.hpp"

namespace relay {

class MediaHub;

// A queue's limits: 32 MiB of payload, 16,384 items or 5 s of media.
struct SubscriberLimits {
  std::uint64_t max_bytes = 33554432;
  std::uint64_t max_items = 16384;
  std::uint32_t max_span_ms = 5000;
};

class Subscriber {
 public:
  using Limits = SubscriberLimits;
  explicit Subscriber(Limits limits = Limits()) : limits_(limits) {}

  enum class Take { items, timeout, closed };
  // Moves up to 64 items to the end of `out`, waiting at most 100 ms while
  // the queue is empty; `closed` only once it is closed and empty.
  Take take_batch(std::vector<Media>& out, std::chrono::milliseconds wait = std::chrono::milliseconds(100));
  void close();
  // Wakes every waiter without closing (the relay stop).
  void wake();

  std::uint64_t dropped() const;
  std::uint64_t queued_bytes() const;
  std::size_t queued_items() const;

 private:
  friend class MediaHub;
  // The hub's fan-out, with the hub's lock held.
  void push(Media item);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Media> items_;
  std::uint64_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool waiting_for_keyframe_ = false;
  bool video_seen_ = false;
  std::uint32_t quiet_audio_ = 0;  // audio frames queued since the last wake-up
};

class MediaHub {
 public:
  static constexpr std::uint64_t kMaxCacheBytes = 16777216;

  // Publishing side. No id when a session is live or the hub is closed.
  std::optional<std::uint64_t> begin_publish();
  void publish(std::uint64_t session, Media item);
  void end_publish(std::uint64_t session);
  void close();

  // Reading side.
  std::optional<std::uint64_t> wait_for_publisher(std::chrono::milliseconds timeout);
  std::optional<std::uint64_t> subscribe(const std::shared_ptr<Subscriber>& subscriber);
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  std::optional<StreamMetadata> metadata() const;
  void wait_while_publishing(std::uint64_t session, std::chrono::milliseconds limit);
  // The live session id, if any (and the hub open).
  std::optional<std::uint64_t> live_session() const;
  bool is_closed() const;

 private:
  void clear_caches_locked();
  void close_subscribers_locked();
  void cache_locked(const Media& item);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::uint64_t> publisher_;
  std::uint64_t counter_ = 0;
  std::optional<StreamMetadata> metadata_;
  std::optional<Media> video_header_;
  std::optional<Media> audio_header_;
  std::vector<Media> gop_;
  std::uint64_t gop_bytes_ = 0;
  bool video_seen_ = false;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace relay
