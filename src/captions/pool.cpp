#include "captions/pool.hpp"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIVO_PAUSE() _mm_pause()
#else
#define KIVO_PAUSE() std::this_thread::yield()
#endif

namespace captions {
namespace {
// About 50 microseconds of polling before a worker sleeps: long enough to
// catch the next task of a decoding step, short against a BLAS call.
constexpr int kSpinRounds = 2000;
}  // namespace

Pool::Pool(std::size_t threads) {
  const std::size_t extra = threads > 1 ? threads - 1 : 0;
  workers_.reserve(extra);
  for (std::size_t i = 0; i < extra; ++i) workers_.emplace_back([this] { work(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {
constexpr std::uint64_t kIndexBits = 24;
constexpr std::uint64_t kIndexMask = (1ull << kIndexBits) - 1;
std::uint64_t pack(std::uint64_t round, std::uint64_t chunks, std::uint64_t next) {
  return ((round & 0xffff) << (2 * kIndexBits)) | (chunks << kIndexBits) | next;
}
}  // namespace

void Pool::take_chunks(std::uint64_t round) {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t next = state & kIndexMask;
    const std::uint64_t chunks = (state >> kIndexBits) & kIndexMask;
    if ((state >> (2 * kIndexBits)) != (round & 0xffff) || next >= chunks) return;
    if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    try {
      (*task_.load(std::memory_order_relaxed))(static_cast<std::size_t>(next));
    } catch (...) {
      std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    pending_.fetch_sub(1, std::memory_order_acq_rel);
    state = state_.load(std::memory_order_acquire);
  }
}

void Pool::work() {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = generation_.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < kSpinRounds; ++spin) {
      KIVO_PAUSE();
      now = generation_.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      now = generation_.load(std::memory_order_acquire);
    }
    seen = now;
    // No lock here: every round would otherwise queue all workers on the
    // mutex that the next `run` needs.
    if (stopping_.load(std::memory_order_relaxed)) return;
    take_chunks(seen);
  }
}

void Pool::run(std::size_t chunks, const std::function<void(std::size_t)>& task) {
  if (chunks == 0) return;
  if (workers_.empty() || chunks == 1 || chunks > kIndexMask) {
    for (std::size_t i = 0; i < chunks; ++i) task(i);
    return;
  }
  std::uint64_t round;
  {
    std::lock_guard lock(mutex_);
    round = generation_.load(std::memory_order_relaxed) + 1;
    task_.store(&task, std::memory_order_relaxed);
    pending_.store(chunks, std::memory_order_relaxed);
    failure_ = nullptr;
    state_.store(pack(round, chunks, 0), std::memory_order_release);
    generation_.store(round, std::memory_order_release);
  }
  wake_.notify_all();
  take_chunks(round);
  while (pending_.load(std::memory_order_acquire) != 0) KIVO_PAUSE();
  std::exception_ptr failure;
  {
    std::lock_guard lock(failure_mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void Pool::parallel_for(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t parts = std::min(size(), (n + grain - 1) / grain);
  if (parts <= 1) {
    body(0, n);
    return;
  }
  const std::size_t step = (n + parts - 1) / parts;
  run(parts, [&](std::size_t p) {
    const std::size_t begin = p * step;
    const std::size_t end = std::min(n, begin + step);
    if (begin < end) body(begin, end);
  });
}

}  // namespace captions
