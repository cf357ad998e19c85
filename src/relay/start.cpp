#include "relay/start.hpp"

#include <cerrno>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "media/ffmpeg.hpp"
#include "relay/encoder.hpp"
#include "relay/ingest.hpp"
#include "relay/output.hpp"
#include "relay/socket.hpp"

namespace relay {
namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toLower().toUTF8String(out);
  return out;
}

std::string listen_problem(const std::string& listen) {
  return "listen address \"" + listen + "\" is not IP:port, as in 127.0.0.1:1935";
}

std::string bind_error(const std::string& configured, const SocketAddress& address, std::error_code ec) {
  switch (ec.value()) {
    case EACCES:
    case EPERM:
      return "not allowed to listen on " + configured + " (" + error_text(ec) +
             "). The system may reserve this port. Choose another port.";
    case EADDRINUSE:
      return "port " + std::to_string(address.port) + " is already in use on " + address.ip_text() +
             ". Stop the other RTMP server or relay, or change the listen address.";
    case EADDRNOTAVAIL: return address.ip_text() + " is not an address of this computer. Use 127.0.0.1 or 0.0.0.0.";
    default: return "cannot listen on " + configured + ": " + error_text(ec);
  }
}

}  // namespace

std::string destination_label(const Destination& d, std::size_t index) {
  const std::string_view name = core::text::trim(d.name);
  return name.empty() ? "destination " + std::to_string(index + 1) : std::string(name);
}

std::vector<std::string> check_config(const Config& config) {
  std::vector<std::string> problems;
  if (!parse_socket_address(core::text::trim(config.listen))) problems.push_back(listen_problem(config.listen));
  const std::string_view app = core::text::trim(config.app);
  if (app.empty()) {
    problems.emplace_back("the application name is empty");
  } else if (app.size() > 64 || !std::all_of(app.begin(), app.end(), name_char)) {
    problems.emplace_back("the application name may only use letters, digits, '-', '_' and '.' (64 at most)");
  }
  const std::string& key = config.ingest_key;
  if (key.size() < 12 || key.size() > 128 || !std::all_of(key.begin(), key.end(), name_char))
    problems.emplace_back("the ingest key must be 12 to 128 letters, digits, '-', '_' or '.'; use New key to generate one");
  if (config.destinations.size() > 16) problems.emplace_back("at most 16 destinations");
  std::vector<std::string> seen;
  bool any_enabled = false;
  for (std::size_t i = 0; i < config.destinations.size(); ++i) {
    const Destination& d = config.destinations[i];
    any_enabled = any_enabled || d.enabled;
    const std::string label = destination_label(d, i);
    const std::string_view name = core::text::trim(d.name);
    if (name.empty()) {
      problems.push_back(label + ": enter a name");
    } else {
      const std::string lower = unicode_lower(name);
      if (std::find(seen.begin(), seen.end(), lower) != seen.end())
        problems.push_back(label + ": another destination has the same name");
      seen.push_back(lower);
    }
    if (d.url.size() > 512 || d.key.size() > 512) {
      problems.push_back(label + ": URL or key is too long");
      continue;
    }
    if (auto parsed = parse_target(d.url, d.key); !parsed) problems.push_back(label + ": " + parsed.error());
    if (d.transcode && !encoder::is_valid_profile(*d.transcode))
      problems.push_back(label + ": " + std::string(encoder::kInvalidProfile));
  }
  if (!any_enabled) problems.emplace_back("no enabled destinations");
  return problems;
}

core::Result<std::unique_ptr<RunningRelay>> start_relay(const Config& config, LogSink sink,
                                                        const std::filesystem::path& data_dir) {
  const std::vector<std::string> secrets = collect_secrets(config);
  auto failure = [&](std::string message) { return core::fail(mask_keys(message, secrets)); };
  const std::vector<std::string> problems = check_config(config);
  if (!problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n") + p;
    return failure(joined);
  }
  const std::string listen(core::text::trim(config.listen));
  auto address = parse_socket_address(listen);
  if (!address) return failure(listen_problem(config.listen));
  bool reencodes = false;
  for (const Destination& d : config.destinations) reencodes = reencodes || (d.enabled && d.transcode);
  if (reencodes) {
    if (auto tools = media::ffmpeg::locate(data_dir); !tools) return failure(tools.error());
  }
  auto listener = bind_listener(*address);
  if (!listener) return failure(bind_error(listen, *address, listener.error()));
  auto bound = local_address(*listener);
  if (!bound) return failure(error_text(bound.error()));
  if (auto ec = listener->set_blocking(false); ec) return failure("cannot listen on " + listen + ": " + error_text(ec));

  Config running = config;
  running.app = std::string(core::text::trim(config.app));
  auto shared = std::make_shared<Shared>(running, std::move(sink), data_dir);
  auto relay = std::make_unique<RunningRelay>(shared, *bound);

  std::vector<Profile> profiles;
  std::vector<std::shared_ptr<MediaHub>> hubs;
  std::vector<std::shared_ptr<Output>> outputs;
  for (const Destination& d : config.destinations) {
    if (!d.enabled) continue;
    auto parsed = parse_target(d.url, d.key);
    if (!parsed) return failure(parsed.error());
    auto output = std::make_shared<Output>();
    output->name = std::string(core::text::trim(d.name));
    output->target = parsed->target;
    output->key = parsed->key;
    output->subscriber = std::make_shared<Subscriber>();
    output->source = shared->ingest_hub;
    if (d.transcode) {
      auto it = std::find(profiles.begin(), profiles.end(), *d.transcode);
      if (it == profiles.end()) {
        profiles.push_back(*d.transcode);
        hubs.push_back(std::make_shared<MediaHub>());
        it = profiles.end() - 1;
      }
      output->source = hubs[static_cast<std::size_t>(it - profiles.begin())];
    }
    outputs.push_back(output);
  }
  auto listener_holder = std::make_shared<Socket>(std::move(*listener));
  auto accept = start_thread("relay-accept", [listener_holder, shared] {
    ingest::accept_loop(std::move(*listener_holder), shared);
  });
  if (!accept) return failure(accept.error());
  relay->add_thread(std::move(*accept));
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    auto t = start_thread("relay-encoder-" + std::to_string(i), [p = profiles[i], hub = hubs[i], shared] {
      encoder::run_shared_encoder(p, hub, shared);
    });
    if (!t) return failure(t.error());
    relay->add_thread(std::move(*t));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    relay->add_output(outputs[i]);
    auto t = start_thread("relay-output-" + std::to_string(i), [o = outputs[i], shared] { run_output(o, shared); });
    if (!t) return failure(t.error());
    relay->add_thread(std::move(*t));
  }
  shared->log("listening on " + bound->to_string() + ", application " + running.app + ", " +
              std::to_string(outputs.size()) + " destination(s)");
  if (!bound->is_loopback())
    shared->log("accepting connections from the network. Anyone with the ingest key can stream here.");
  return relay;
}

}  // namespace relay
