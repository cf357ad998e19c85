// The one guarded call to the platforms' web APIs (Twitch Helix and token
// validation, the YouTube Data API, Kick's public API): https to four fixed
// hosts only, the authorization in each host's form, 10 seconds and 1 MiB,
// no redirect followed, and every failure one of a few fixed sentences.
// Keeps nothing between calls; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace chat::runtime {

// method: "GET", "POST" or "DELETE"; `address`: the full address with its
// query; `client_id`: a Client-Id header (also when empty) or none; `body`:
// for POST only (null when none). Gives the reply as JSON (null when empty).
core::Result<nlohmann::json> provider_request(std::string_view method, std::string_view address,
                                              std::string_view access_token,
                                              const std::optional<std::string>& client_id,
                                              const std::optional<nlohmann::json>& body = std::nullopt);

}  // namespace chat::runtime
