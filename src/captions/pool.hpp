// The worker pool of one loaded model: the engine's own element-wise work
// (layer norms, activations, softmax, attention over the caches, features)
// runs here, between BLAS calls and never during one, so the two pools never
// compete for the cores.
//
// `run` is called by one thread at a time (the model's user); the caller
// takes chunks too. Workers spin briefly after a task, then sleep, so a pool
// idles at no cost while BLAS has the cores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

namespace captions {

class Pool {
 public:
  // `threads` counts the caller: 1 runs everything on the caller.
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t size() const { return workers_.size() + 1; }

  // Calls `task(i)` once for every i in [0, chunks), spread over the pool,
  // and returns when all have returned. An exception of a task is rethrown
  // here after the others finished.
  void run(std::size_t chunks, const std::function<void(std::size_t)>& task);

  // Splits [0, n) into at most size() ranges of at least `grain` items and
  // calls `body(begin, end)` for each.
  void parallel_for(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

 private:
  void work();
  // Takes chunks of round `round` until none is left; a worker that wakes
  // late, when another round has begun, takes none of the new round's.
  void take_chunks(std::uint64_t round);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> generation_{0};
  // Round (16 bits), chunk count (24 bits) and next chunk (24 bits) in one
  // word, so taking a chunk also proves it belongs to the round one woke for.
  std::atomic<std::uint64_t> state_{0};
  std::atomic<std::size_t> pending_{0};
  std::atomic<const std::function<void(std::size_t)>*> task_{nullptr};
  std::exception_ptr failure_;
  std::mutex failure_mutex_;
  // Set before the last generation bump, so a worker that sees that bump sees it too.
  std::atomic<bool> stopping_{false};
};

}  // namespace captions
