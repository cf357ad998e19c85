// A destination output: the thread body that waits for the stream, opens a
// publishing connection, forwards its queue, keeps the statistics and
// reconnects after 1, 2, 4 ... 30 s while the same publication lasts.
#pragma once

#include <memory>

#include "relay/shared.hpp"

namespace relay {

void run_output(std::shared_ptr<Output> output, std::shared_ptr<Shared> shared);

}  // namespace relay
