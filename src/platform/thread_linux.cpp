#include "platform/thread.hpp"

#include <pthread.h>

#include <string>

namespace platform::thread {

namespace {
constexpr std::size_t kMaxNameBytes = 15;  // the kernel's 16 bytes, less the terminating NUL
}

std::string_view fitted_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return name;
  std::size_t end = kMaxNameBytes;
  // Never split a multi-byte character: back up over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void set_current_name(std::string_view name) {
  const std::string fitted(fitted_name(name));
  ::pthread_setname_np(::pthread_self(), fitted.c_str());
}

}  // namespace platform::thread
