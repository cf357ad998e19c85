#include "obs/panel/obs_jobs.hpp"

#include <cmath>

#include <fmt/format.h>

#include "obs/client.hpp"
#include "platform/installer.hpp"

namespace ui::widgets {

namespace {

// The connection of a job: it gives up as soon as the job is cancelled.
obs::Result<std::shared_ptr<obs::Client>> connect_for_job(const ObsSettings& settings, const obs::Client::StopCheck& stop) {
  obs::ConnectOptions options = obs::ConnectOptions::from_settings(settings);
  options.should_stop = stop;
  return obs::client::connect(options);
}

// OBS Studio: the same package name in every package manager's repositories.
platform::installer::Package obs_studio_package() { return platform::installer::Package::named("obs-studio"); }

}  // namespace

std::string format_frame_rate(double rate) {
  if (std::isfinite(rate) && rate == std::floor(rate)) return fmt::format("{}", rate);
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  return fmt::format("{:.2f}", rate);
}

core::Result<std::string> obs_test_job(const ObsSettings& settings, core::blocking::JobState& state,
                                       const core::blocking::CancelToken& cancel) {
  state.set_progress(std::nullopt, "Connecting to OBS");
  const obs::Client::StopCheck stop = [cancel] { return cancel.is_cancelled(); };
  auto client = connect_for_job(settings, stop);
  if (!client) {
    if (client.error().kind() == obs::Error::Kind::Cancelled) return core::cancelled();
    return core::fail(client.error().user_text(settings.url));
  }
  auto video = (*client)->request("GetVideoSettings", std::nullopt, 5, stop);
  if (!video) return core::fail(video.error().display());
  auto number = [&](const char* key, double fallback) {
    if (video->is_object()) {
      if (auto it = video->find(key); it != video->end() && it->is_number()) return it->get<double>();
    }
    return fallback;
  };
  const double numerator = number("fpsNumerator", 0);
  const double denominator = number("fpsDenominator", 1);
  auto dimension = [&](const char* key) -> std::string {
    if (video->is_object()) {
      if (auto it = video->find(key); it != video->end()) return it->dump();
    }
    return "null";
  };
  return fmt::format("Connected: OBS {}, obs-websocket {}, {}x{} at {} fps", obs::client::studio_version(**client, stop),
                     (*client)->obs_websocket_version, dimension("baseWidth"), dimension("baseHeight"),
                     format_frame_rate(numerator / denominator));
}

core::Result<std::string> obs_check_job(const ObsSettings& settings, core::blocking::JobState& state,
                                        const core::blocking::CancelToken& cancel) {
  state.set_progress(std::nullopt, "Connecting to OBS");
  const obs::Client::StopCheck stop = [cancel] { return cancel.is_cancelled(); };
  auto client = connect_for_job(settings, stop);
  if (client) return obs::client::studio_version(**client, stop);
  const obs::Error& e = client.error();
  using Kind = obs::Error::Kind;
  switch (e.kind()) {
    case Kind::InvalidUrl: return core::fail("That address doesn't look right. Check the Server IP and port.");
    case Kind::Io:
      if (e.io_kind() == obs::IoKind::connection_refused || e.io_kind() == obs::IoKind::connection_reset ||
          e.io_kind() == obs::IoKind::address_not_available) {
        return core::fail("OBS didn't answer. Make sure OBS is open and Enable WebSocket server is checked.");
      }
      [[fallthrough]];
    case Kind::Timeout:
      return core::fail("Couldn't reach OBS. Check the Server IP and port, and that a firewall isn't blocking OBS.");
    case Kind::Handshake:
    case Kind::Protocol:
      return core::fail("Something answered, but it isn't OBS 28 or newer. Check the port, or update OBS.");
    case Kind::Auth:
      if (settings.password.empty()) return core::fail("OBS wants a password. Copy it from Show Connect Info and paste it above.");
      return core::fail("OBS didn't accept that password. Copy it again from Show Connect Info.");
    case Kind::Cancelled: return core::cancelled();
    case Kind::Closed:
    case Kind::Request: break;
  }
  return core::fail("Couldn't connect to OBS: " + e.display());
}

platform::installer::Planned plan_obs_install(bool admin, const platform::installer::Finder& find) {
  return platform::installer::plan(obs_studio_package(), admin, find);
}

platform::installer::Planned plan_obs_install() { return platform::installer::plan(obs_studio_package()); }

core::Status obs_install_job(const platform::installer::Planned& plan, core::blocking::JobState& state,
                             const core::blocking::CancelToken& cancel) {
  using platform::installer::Refusal;
  using Kind = platform::installer::RunError::Kind;
  if (!plan) {
    if (plan.error().reason == Refusal::Reason::no_rights) {
      return core::fail(fmt::format(
          "Installing OBS Studio needs administrator rights, and this program runs without them. Run \"sudo {}\" in "
          "a terminal, or use Official download.",
          plan.error().command));
    }
    return core::fail(
        "No supported package manager (apt-get, dnf, zypper or pacman) was found. Use Official download instead.");
  }
  const std::string_view manager = platform::installer::manager_name(plan->manager);
  state.set_progress(std::nullopt, fmt::format("Installing OBS Studio with {}", manager));
  auto ran = platform::installer::run(*plan, [&] { return cancel.is_cancelled(); });
  if (ran) return {};
  const platform::process::ExitStatus& status = ran.error().status;
  switch (ran.error().kind) {
    case Kind::cancelled: return core::cancelled();
    case Kind::could_not_start:
      return core::fail(fmt::format("Could not start the package manager {}: {}. Use Official download instead.",
                                    ran.error().start.program.string(), ran.error().start.code.message()));
    case Kind::rights_refused:
      return core::fail(
          "Installing OBS Studio needs administrator rights, and they were not given. Try again, or use Official "
          "download.");
    case Kind::failed: break;
  }
  if (status.signal != 0) {
    return core::fail(
        fmt::format("{} {} before OBS Studio was installed. Try Official download.", manager, status.ended()));
  }
  return core::fail(fmt::format("{} could not install OBS Studio (exit code {}). Try Official download.", manager,
                                static_cast<std::int32_t>(status.code)));
}

}  // namespace ui::widgets
