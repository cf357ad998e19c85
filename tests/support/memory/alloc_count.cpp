#include "support/memory/alloc_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace test_support::memory {
namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_limit{0};  // 0: none

// Each block starts with its size, so that unsized deletes can count too; the
// header keeps the caller's block aligned as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t n, bool may_throw) {
  const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  const std::size_t limit = g_limit.load(std::memory_order_relaxed);
  void* raw = (limit != 0 && live > limit) ? nullptr : std::malloc(n + kHeader);
  if (raw == nullptr) {
    g_live.fetch_sub(n, std::memory_order_relaxed);
    if (may_throw) throw std::bad_alloc();
    return nullptr;
  }
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  *static_cast<std::size_t*>(raw) = n;
  return static_cast<char*>(raw) + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  char* raw = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

}  // namespace

std::size_t live_bytes() { return g_live.load(std::memory_order_relaxed); }

PeakUsage::PeakUsage() : start_(live_bytes()) { g_peak.store(start_, std::memory_order_relaxed); }

std::size_t PeakUsage::bytes() const {
  const std::size_t peak = g_peak.load(std::memory_order_relaxed);
  return peak > start_ ? peak - start_ : 0;
}

ScopedLimit::ScopedLimit(std::size_t bytes) { g_limit.store(live_bytes() + bytes, std::memory_order_relaxed); }
ScopedLimit::~ScopedLimit() { g_limit.store(0, std::memory_order_relaxed); }

}  // namespace test_support::memory

// The replaceable global forms; the aligned ones keep their own pairing.
void* operator new(std::size_t n) { return test_support::memory::allocate(n, true); }
void* operator new[](std::size_t n) { return test_support::memory::allocate(n, true); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return test_support::memory::allocate(n, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return test_support::memory::allocate(n, false); }
void operator delete(void* p) noexcept { test_support::memory::release(p); }
void operator delete[](void* p) noexcept { test_support::memory::release(p); }
void operator delete(void* p, std::size_t) noexcept { test_support::memory::release(p); }
void operator delete[](void* p, std::size_t) noexcept { test_support::memory::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { test_support::memory::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { test_support::memory::release(p); }
