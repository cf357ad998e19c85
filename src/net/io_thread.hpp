// Internal to the network layer: the body of every thread that runs an
// io_context.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>

namespace net::detail {

// Names the calling thread (at most 15 characters are kept) and runs `io`
// until it has no more work. A handler that throws must not take the
// process down: the thread carries on with the next event.
void run_io(boost::asio::io_context& io, const std::string& thread_name);

}  // namespace net::detail
