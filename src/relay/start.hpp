// Starting a relay run: the whole-settings check (every problem at once, one
// sentence each), binding the listen address, and starting the accept,
// re-encoder and output threads. The window's relay handle and the console
// program both start through `start_relay`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "relay/config.hpp"
#include "relay/shared.hpp"

namespace relay {

// The problems that keep these settings from starting, in a fixed order;
// empty when they can start.
std::vector<std::string> check_config(const Config& config);

// The label of destination `index` (0-based) in messages.
std::string destination_label(const Destination& destination, std::size_t index);

// Checks, binds and starts a run whose lines go to `sink` (masked). The
// failure is one sentence (several problems joined by line breaks), masked
// with the settings' keys; nothing is left running then.
core::Result<std::unique_ptr<RunningRelay>> start_relay(const Config& config, LogSink sink,
                                                        const std::filesystem::path& data_dir);

}  // namespace relay
