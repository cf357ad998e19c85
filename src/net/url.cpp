#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace net {

Result<WsTarget> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(Error::invalid_url("not a URL: " + std::string(url)));
  const boost::urls::url_view& u = *parsed;
  WsTarget target;
  if (u.scheme_id() == boost::urls::scheme::ws) {
    target.port = 80;
  } else if (u.scheme_id() == boost::urls::scheme::wss) {
    target.secure = true;
    target.port = 443;
  } else {
    return std::unexpected(Error::invalid_url("unsupported scheme " + std::string(u.scheme()) + "://"));
  }
  if (u.has_userinfo()) return std::unexpected(Error::invalid_url("credentials in the URL are not supported"));
  switch (u.host_type()) {
    case boost::urls::host_type::ipv6: target.host = u.host_ipv6_address().to_string(); break;
    case boost::urls::host_type::ipvfuture: return std::unexpected(Error::invalid_url("unsupported address form"));
    default: target.host = u.host(); break;
  }
  if (target.host.empty()) return std::unexpected(Error::invalid_url("missing host"));
  if (u.has_port()) {
    const std::string_view text = u.port();
    unsigned long value = 0;
    for (char c : text) value = value > 65535 ? value : value * 10 + static_cast<unsigned long>(c - '0');
    if (text.empty() || value == 0 || value > 65535) return std::unexpected(Error::invalid_url("bad port " + std::string(text)));
    target.port = static_cast<std::uint16_t>(value);
  }
  target.resource = std::string(u.encoded_path());
  if (target.resource.empty()) target.resource = "/";
  if (u.has_query()) target.resource += "?" + std::string(u.encoded_query());
  return target;
}

std::string host_header(const WsTarget& target) {
  std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  if (target.port != (target.secure ? 443 : 80)) host += ":" + std::to_string(target.port);
  return host;
}

Result<RequestTarget> parse_request_target(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::unexpected(Error::invalid_url("bad request target"));
  RequestTarget out;
  out.path = parsed->path();
  for (const auto& param : parsed->params()) out.query.emplace_back(param.key, param.has_value ? param.value : "");
  return out;
}

}  // namespace net
