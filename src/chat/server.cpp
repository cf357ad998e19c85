#include "chat/server.hpp"

#include <mutex>
#include <optional>

#include "chat/kick.hpp"
#include "core/builtin_fonts.hpp"

namespace chat::server {

namespace {

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>Kivo Chat</title><link rel=\"stylesheet\" href=\"/style.css\"><script src=\"/overlay.js\" defer>"
    "</script></head><body><p id=\"status\" role=\"status\"></p><main id=\"chat\"></main></body></html>";

// Every name and text goes in as a text node, never as markup.
constexpr std::string_view kScript = R"JS("use strict";
(() => {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
  const mode = location.pathname.split("/").pop();
  const list = document.getElementById("chat");
  const status = document.getElementById("status");
  let style = 0, revision = -1, busy = false;
  const line = (text) => { const p = document.createElement("p"); p.textContent = text; return p; };
  async function update() {
    if (busy || document.hidden) return;
    busy = true;
    try {
      const r = await fetch("/api/state?since=" + revision, {headers: {"X-Kivo-Token": token}, cache: "no-store"});
      if (r.status === 204) return;
      if (!r.ok) throw new Error("Chat access is unavailable");
      const s = await r.json();
      if (s.style !== style) {
        style = s.style;
        const link = document.querySelector("link[rel=stylesheet]");
        if (link) link.href = "/style.css?v=" + style;
      }
      const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
      const offset = list.scrollTop;
      list.replaceChildren();
      status.textContent = "";
      if (mode === "events") {
        for (const e of s.events) list.append(line(e));
      } else if (mode === "chatters") {
        for (const c of s.chatters) list.append(line(c));
        status.textContent = "Twitch chatters \u00b7 first 200 connected chat users; this is not a viewer list";
      } else {
        let previous = null;
        for (const m of s.messages) {
          const p = document.createElement("p");
          if (!(s.groupUser && previous && previous.platform === m.platform && previous.userId === m.userId)) {
            const b = document.createElement("b");
            b.textContent = "[" + m.platform + "] " + m.name + ": ";
            p.append(b);
          }
          p.append(document.createTextNode(m.text));
          list.append(p);
          previous = m;
        }
        if (!s.messages.length) status.textContent = s.statuses.map((pair) => pair[0] + ": " + pair[1]).join(" \u00b7 ");
      }
      list.scrollTop = atEnd ? list.scrollHeight : offset;
      revision = s.revision;
    } catch (e) {
      list.replaceChildren();
      status.textContent = e.message;
      revision = -1;
    } finally {
      busy = false;
    }
  }
  setInterval(update, 1500);
  document.addEventListener("visibilitychange", update);
  update();
})();
)JS";

constexpr std::string_view kStyleTail =
    ";margin:8px}p{margin:4px 0;overflow-wrap:anywhere}#chat{max-height:95vh;overflow:auto}#status{font-size:12px}";

bool is_page(std::string_view path) {
  return path == "/overlay" || path == "/dock/chat" || path == "/dock/events" || path == "/dock/chatters";
}

}  // namespace

std::string_view page() { return kPage; }
std::string_view page_script() { return kScript; }

std::string style_sheet(const Config& look) {
  std::string css(core::fonts::font_face_css());
  css += "body{font-family:'" + look.font + "',sans-serif;font-size:" + std::to_string(look.font_size) +
         "px;color:" + look.text_color + ";background:" + (look.transparent ? std::string("transparent") : look.background);
  css += kStyleTail;
  return css;
}

net::Response respond(int status, std::string content_type, std::string body) {
  net::Response response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  response.headers = {{"Cache-Control", "no-store"},
                      {"Referrer-Policy", "no-referrer"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", std::string(content_security_policy)}};
  return response;
}

std::optional<std::uint64_t> since_of(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("since=")) {
      std::string_view value = piece.substr(6);
      if (!value.empty() && value.front() == '+') value.remove_prefix(1);
      if (value.empty()) return std::nullopt;
      std::uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return n;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::unique_ptr<net::Server> make(const std::shared_ptr<runtime::Shared>& shared, const ListenAddress& listen) {
  net::ServerOptions options;
  options.bind_address = listen.address;
  options.port = listen.port;
  options.threads = 1;  // requests one at a time, in arrival order
  options.max_header_bytes = 16 * 1024;
  options.max_body_bytes = 262144;
  options.max_connections = 256;
  options.idle_timeout = std::chrono::seconds(30);
  options.thread_name = "chat-server";
  options.stop_grace = std::chrono::seconds(2);
  auto server = std::make_unique<net::Server>(options);

  auto keys = std::make_shared<kick::KeyCache>();
  auto replays = std::make_shared<kick::ReplayCache>();
  server->route(
      "POST", "/kick/webhook",
      [shared, keys, replays](const net::Request& request) {
        return kick::handle_webhook(request, *shared, *keys, *replays);
      },
      net::Match::exact, net::Access::open, net::BodyLimit{262144, respond(400, "text/plain", "Webhook rejected")});

  struct Served {
    std::mutex mutex;
    std::optional<std::string> body;
    std::uint64_t revision = 0;
    std::uint64_t style = 0;
    bool group_user = false;
  };
  auto served = std::make_shared<Served>();
  server->fallback([shared, served](const net::Request& request) {
    const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    if (request.method != "GET") return respond(404, "text/plain", "Not found");
    if (is_page(path)) return respond(200, "text/html", std::string(kPage));
    if (path == "/overlay.js") return respond(200, "text/javascript", std::string(kScript));
    if (path == "/style.css") return respond(200, "text/css", style_sheet(shared->live_settings()));
    if (path.starts_with("/fonts/")) {
      if (auto font = core::fonts::font_file(path.substr(7))) {
        return respond(200, "font/woff2", std::string(reinterpret_cast<const char*>(font->data()), font->size()));
      }
      return respond(404, "text/plain", "Not found");
    }
    if (path == "/api/state") {
      const std::string* given = request.header("X-Kivo-Token");
      if (!net::equal_secrets(given ? *given : std::string_view(), shared->settings.token)) {
        return respond(401, "text/plain", "Unauthorized");
      }
      const auto since = since_of(request.target);
      if (since && *since == shared->combined_revision().first) return respond(204, "text/plain", "");
      const auto [combined, style] = shared->combined_revision();
      const bool group_user = shared->live_settings().group_user;
      // Every poller asks for the same state between changes: it is written
      // once per revision, not once per request.
      std::lock_guard lock(served->mutex);
      if (!served->body || served->revision != combined || served->style != style || served->group_user != group_user) {
        served->body = served_state(shared->state->snapshot(), combined, style, group_user);
        served->revision = combined;
        served->style = style;
        served->group_user = group_user;
      }
      return respond(200, "application/json", *served->body);
    }
    return respond(404, "text/plain", "Not found");
  });
  return server;
}

}  // namespace chat::server
