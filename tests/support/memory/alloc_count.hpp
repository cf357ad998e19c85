// Counts the bytes the program holds through operator new, for tests and
// benchmarks that bound memory by what was allocated rather than by the
// resident size, which other work on a busy machine would blur.
//
// Linking alloc_count.cpp replaces the global operator new and delete of the
// whole program, so it is compiled into the programs that measure and never
// into a shared library. Counters are atomic: any thread may allocate, but a
// measurement only means something while one thing runs.
#pragma once

#include <cstddef>

namespace test_support::memory {

// Bytes held now, from the start of the program.
std::size_t live_bytes();

// The most bytes held at once over a scope, beyond what was held at its start.
class PeakUsage {
 public:
  PeakUsage();
  std::size_t bytes() const;

 private:
  std::size_t start_ = 0;
};

// While alive, an allocation that would hold more than `bytes` beyond what was
// held when it was made throws std::bad_alloc, so a runaway computation fails
// at once instead of exhausting the machine. Not nested.
class ScopedLimit {
 public:
  explicit ScopedLimit(std::size_t bytes);
  ~ScopedLimit();
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;
};

}  // namespace test_support::memory
