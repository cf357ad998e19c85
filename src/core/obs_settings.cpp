#include "core/obs_settings.hpp"

#include <atomic>

namespace core::obs_settings {
namespace {
std::atomic<bool> g_obs_in_use{true};
}  // namespace

bool obs_in_use() { return g_obs_in_use.load(std::memory_order_relaxed); }
void set_obs_in_use(bool in_use) { g_obs_in_use.store(in_use, std::memory_order_relaxed); }

}  // namespace core::obs_settings
