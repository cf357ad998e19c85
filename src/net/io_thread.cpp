#include "net/io_thread.hpp"

#include <pthread.h>

namespace net::detail {

void run_io(boost::asio::io_context& io, const std::string& thread_name) {
  const std::string name = thread_name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), name.c_str());
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace net::detail
