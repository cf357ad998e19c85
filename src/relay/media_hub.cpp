#include "relay/media_hub.hpp"

#include <algorithm>

namespace relay {

// ---------------------------------------------------------------------------
// Subscriber

void Subscriber::push(Media item) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  const bool video = item.kind == Media::Kind::video;
  if (video) video_seen_ = true;
  if (waiting_for_keyframe_) {
    if (!item.is_frame()) {
      // header items pass
    } else if (item.is_video_keyframe()) {
      waiting_for_keyframe_ = false;
    } else if (video) {
      ++dropped_;
      return;
    } else if (video_seen_) {
      return;  // audio waits with the video
    }
  }
  if (item.is_frame()) {
    bool over = items_.size() >= limits_.max_items || bytes_ + item.charge() > limits_.max_bytes;
    if (!over) {
      for (const Media& queued : items_) {
        if (!queued.is_frame()) continue;
        const std::uint32_t span = item.timestamp - queued.timestamp;
        over = span < 2147483647u && span > limits_.max_span_ms;
        break;
      }
    }
    if (over) {
      std::deque<Media> kept;
      std::uint64_t removed_video = 0;
      for (Media& queued : items_) {
        if (queued.is_frame()) {
          if (queued.kind == Media::Kind::video) ++removed_video;
        } else {
          kept.push_back(std::move(queued));
        }
      }
      items_ = std::move(kept);
      dropped_ += removed_video;
      bytes_ = 0;
      for (const Media& queued : items_) bytes_ += queued.charge();
      if (!item.is_video_keyframe()) {
        if (video_seen_) {
          waiting_for_keyframe_ = true;
          if (video) ++dropped_;
          return;
        }
      }
    }
  }
  // Audio frames of a stream with video ride with the next video frame:
  // waking the output for each of them would double its wake-ups to save
  // some 20 ms of audio delay. A run of 4 wakes it all the same.
  const bool audio = item.kind == Media::Kind::audio && item.is_frame();
  bytes_ += item.charge();
  items_.push_back(std::move(item));
  quiet_audio_ = audio && video_seen_ ? quiet_audio_ + 1 : 0;
  if (quiet_audio_ > 0 && quiet_audio_ < 4) return;
  quiet_audio_ = 0;
  lock.unlock();
  cv_.notify_one();
}

Subscriber::Take Subscriber::take_batch(std::vector<Media>& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (items_.empty()) {
    if (closed_) return Take::closed;
    cv_.wait_for(lock, wait, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return closed_ ? Take::closed : Take::timeout;
  }
  const std::size_t n = std::min<std::size_t>(items_.size(), 64);
  for (std::size_t i = 0; i < n; ++i) {
    bytes_ -= items_.front().charge();
    out.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  return Take::items;
}

void Subscriber::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void Subscriber::wake() {
  // Taking the lock orders the wake after any waiter's check.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

std::uint64_t Subscriber::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t Subscriber::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t Subscriber::queued_items() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// ---------------------------------------------------------------------------
// Hub

void MediaHub::clear_caches_locked() {
  gop_.clear();
  gop_bytes_ = 0;
  metadata_.reset();
  video_header_.reset();
  audio_header_.reset();
  video_seen_ = false;
}

void MediaHub::close_subscribers_locked() {
  for (const auto& s : subscribers_) s->close();
  subscribers_.clear();
}

std::optional<std::uint64_t> MediaHub::begin_publish() {
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(mutex_);
    if (publisher_ || closed_) return std::nullopt;
    publisher_ = ++counter_;
    clear_caches_locked();
    id = publisher_;
  }
  cv_.notify_all();
  return id;
}

void MediaHub::cache_locked(const Media& item) {
  if (gop_.empty() && !item.is_video_keyframe()) return;
  gop_bytes_ += item.charge();
  if (gop_bytes_ > kMaxCacheBytes) {
    gop_.clear();
    gop_bytes_ = 0;
    return;
  }
  gop_.push_back(item);
}

void MediaHub::publish(std::uint64_t session, Media item) {
  std::lock_guard lock(mutex_);
  if (!publisher_ || *publisher_ != session) return;
  switch (item.kind) {
    case Media::Kind::video:
      video_seen_ = true;
      if (item.media_class == MediaClass::sequence_header) {
        video_header_ = item;
      } else {
        if (item.media_class == MediaClass::keyframe) {
          gop_.clear();
          gop_bytes_ = 0;
        }
        cache_locked(item);
      }
      break;
    case Media::Kind::audio:
      if (item.media_class == MediaClass::sequence_header) {
        audio_header_ = item;
      } else {
        cache_locked(item);
      }
      break;
    case Media::Kind::metadata: metadata_ = *item.metadata; break;
  }
  if (subscribers_.empty()) return;
  for (std::size_t i = 0; i + 1 < subscribers_.size(); ++i) subscribers_[i]->push(item);
  subscribers_.back()->push(std::move(item));
}

void MediaHub::end_publish(std::uint64_t session) {
  {
    std::lock_guard lock(mutex_);
    if (!publisher_ || *publisher_ != session) return;
    publisher_.reset();
    clear_caches_locked();
    close_subscribers_locked();
  }
  cv_.notify_all();
}

void MediaHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    close_subscribers_locked();
  }
  cv_.notify_all();
}

std::optional<std::uint64_t> MediaHub::wait_for_publisher(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return publisher_.has_value() || closed_; });
  if (publisher_ && !closed_) return publisher_;
  return std::nullopt;
}

std::optional<std::uint64_t> MediaHub::subscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  if (!publisher_ || closed_) return std::nullopt;
  std::vector<Media> priming;
  if (metadata_) priming.push_back(Media::meta(*metadata_));
  std::uint32_t first = 0;
  if (!gop_.empty() && gop_.front().kind != Media::Kind::metadata) first = gop_.front().timestamp;
  if (video_header_) {
    Media h = *video_header_;
    h.timestamp = first;
    priming.push_back(std::move(h));
  }
  if (audio_header_) {
    Media h = *audio_header_;
    h.timestamp = first;
    priming.push_back(std::move(h));
  }
  priming.insert(priming.end(), gop_.begin(), gop_.end());
  {
    std::lock_guard sub_lock(subscriber->mutex_);
    subscriber->items_.clear();
    subscriber->bytes_ = 0;
    subscriber->closed_ = false;
    subscriber->waiting_for_keyframe_ = video_seen_ && gop_.empty();
    subscriber->video_seen_ = video_seen_;
    for (Media& m : priming) {
      subscriber->bytes_ += m.charge();
      subscriber->items_.push_back(std::move(m));
    }
  }
  subscriber->cv_.notify_one();
  subscribers_.push_back(subscriber);
  return publisher_;
}

void MediaHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [&](const std::shared_ptr<Subscriber>& s) { return s.get() == subscriber.get(); });
}

std::optional<StreamMetadata> MediaHub::metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

void MediaHub::wait_while_publishing(std::uint64_t session, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return closed_ || !publisher_ || *publisher_ != session; });
}

std::optional<std::uint64_t> MediaHub::live_session() const {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  return publisher_;
}

bool MediaHub::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace relay
