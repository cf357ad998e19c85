// The overlay and dock server of one chat run: the pages, their script and
// style sheet, the built-in fonts, `/api/state` for the page token holder,
// and Kick's webhooks, on the listen address (loopback). Requests are
// handled one at a time on the server's one thread; the pages show names
// and texts only as text nodes, under a strict content security policy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "chat/runtime.hpp"
#include "net/server.hpp"

namespace chat::server {

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'none'; object-src "
    "'none'; base-uri 'none'; frame-ancestors 'self'";

// The page served at /overlay and the three dock paths.
std::string_view page();
// /overlay.js.
std::string_view page_script();
// /style.css from a look.
std::string style_sheet(const Config& look);

// A response with the content type and the four common headers.
net::Response respond(int status, std::string content_type, std::string body);

// The revision in an /api/state query ("since=" value), or none.
std::optional<std::uint64_t> since_of(std::string_view target);

// A server for the run, its routes in place, not yet bound.
std::unique_ptr<net::Server> make(const std::shared_ptr<runtime::Shared>& shared, const ListenAddress& listen);

}  // namespace chat::server
