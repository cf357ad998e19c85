#include "chat/youtube_ref.hpp"

#include "chat/endpoints.hpp"
#include "net/url.hpp"

namespace chat::runtime {
namespace {

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

core::Result<std::string> youtube_video_id(std::string_view text) {
  if (is_video_id(text)) return std::string(text);
  auto url = net::parse_url(text);
  if (!url) return core::fail("Enter a YouTube live video URL or video id");
  if (url->scheme != "https" || !url->user.empty() || !url->password.empty() || url->port) {
    return core::fail("Invalid YouTube URL");
  }
  const std::string& host = url->host;
  const bool short_link = host == endpoints::youtube_short_host;
  if (!url->has_host || (!short_link && host != endpoints::youtube_site_host && host != endpoints::youtube_www_host &&
                         host != endpoints::youtube_mobile_host)) {
    return core::fail("Use an official YouTube video URL");
  }
  std::string candidate;
  if (short_link) {
    std::string_view path = url->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    candidate = path;
  } else if (url->path == "/watch") {
    if (url->query) {
      for (auto& [name, value] : net::parse_form(*url->query)) {
        if (name == "v") {
          candidate = value;
          break;
        }
      }
    }
  } else if (url->path.size() > 5 && url->path.starts_with("/live/")) {
    candidate = url->path.substr(6);
  }
  if (!is_video_id(candidate)) return core::fail("Invalid YouTube video id");
  return candidate;
}

}  // namespace chat::runtime
