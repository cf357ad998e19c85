#include "twitch/client.hpp"

#include "core/clients.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "net/https_client.hpp"
#include "net/url.hpp"

namespace twitch {

bool is_clean(std::string_view text) {
  const auto chars = core::text::decode_utf8(text);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

Client Client::make(const std::filesystem::path& data_dir, std::string credential, std::string_view configured) {
  Client client;
  client.data_dir = data_dir;
  client.credential = std::move(credential);
  client.client_id = core::clients::Clients::client_id(data_dir, "twitch", configured);
  return client;
}

namespace {

bool under(std::string_view address, std::string_view base) {
  return address.size() > base.size() && address.starts_with(base) &&
         (address[base.size()] == '/' || address[base.size()] == '?');
}

std::optional<std::uint64_t> ratelimit(const std::string* value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  for (char c : text) {
    if ((c < 32 || c > 126) && c != '\t') return std::nullopt;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<Answer> Client::send_request(std::string_view method, const std::string& address, const Pairs& headers,
                                    const Body& body) const {
  if (!under(address, oauth_base) && !under(address, helix_base)) {
    return std::unexpected(Error{"Twitch request to an unexpected address.", std::nullopt});
  }
  net::HttpsRequest request;
  request.url = address;
  request.headers = headers;
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 1024 * 1024;
  if (method == "GET") {
    request.method = "GET";
  } else if (method == "POST") {
    request.method = "POST";
    if (const auto* form = std::get_if<Pairs>(&body)) {
      request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      request.body = net::form_encode(*form);
    } else if (const auto* json = std::get_if<Json>(&body)) {
      try {
        request.body = json->dump();
      } catch (const Json::exception&) {
        return std::unexpected(Error{"Invalid EventSub request", std::nullopt});
      }
      request.headers.emplace_back("Content-Type", "application/json");
    }
  } else {
    return std::unexpected(Error{"Unsupported request method.", std::nullopt});
  }
  auto response = net::https_request(request);
  if (!response) {
    using Kind = net::HttpsFailure::Kind;
    switch (response.error().kind) {
      case Kind::timeout: return std::unexpected(Error{"Twitch did not answer in time. Try again.", std::nullopt});
      case Kind::too_large:
      case Kind::interrupted: return std::unexpected(Error{"Twitch's answer was too large or cut off.", std::nullopt});
      default: return std::unexpected(Error{"Could not reach Twitch. Check the internet connection.", std::nullopt});
    }
  }
  if (!core::text::is_valid_utf8(response->body)) {
    return std::unexpected(Error{"Twitch's answer was too large or cut off.", std::nullopt});
  }
  Answer answer;
  answer.status = static_cast<std::uint16_t>(response->status);
  answer.ratelimit_reset = ratelimit(response->header("ratelimit-reset"));
  auto parsed = core::json::parse(response->body);
  answer.body = parsed ? std::move(parsed->root()) : Json(nullptr);
  return answer;
}

Result<Answer> Client::post_form(std::string_view path, const Pairs& pairs) const {
  return send_request("POST", oauth_base + std::string(path), {}, Body(pairs));
}

Error api_error(const Answer& answer) {
  std::string message;
  if (answer.body.is_object()) {
    const auto it = answer.body.find("message");
    if (it != answer.body.end() && it->is_string()) {
      const auto chars = core::text::decode_utf8(it->get<std::string>()).value_or(std::u32string());
      std::u32string cleaned;
      for (char32_t c : chars) {
        if (cleaned.size() >= 300) break;
        cleaned += (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? U' ' : c;
      }
      message = std::string(core::text::trim(core::text::encode_utf8(cleaned)));
    }
  }
  if (message.empty()) message = "Twitch answered HTTP " + std::to_string(answer.status) + ".";
  return Error{std::move(message), answer.status};
}

std::optional<std::string> string_field(const Json& body, std::string_view key, std::size_t limit) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(std::string(key));
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > limit || !is_clean(text)) return std::nullopt;
  return text;
}

}  // namespace twitch
