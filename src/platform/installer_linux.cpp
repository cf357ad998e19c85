#include "platform/installer.hpp"

#include <cassert>

namespace platform::installer {

namespace {

std::string joined(std::string_view first, const std::vector<std::string>& rest) {
  std::string out(first);
  for (const std::string& arg : rest) out += " " + arg;
  return out;
}

}  // namespace

std::string_view manager_name(Manager manager) {
  switch (manager) {
    case Manager::apt_get: return "apt-get";
    case Manager::dnf: return "dnf";
    case Manager::zypper: return "zypper";
    case Manager::pacman: return "pacman";
  }
  assert(!"manager_name: not a Manager");
  return "apt-get";
}

const std::string& Package::name_for(Manager manager) const {
  switch (manager) {
    case Manager::apt_get: return apt_get;
    case Manager::dnf: return dnf;
    case Manager::zypper: return zypper;
    case Manager::pacman: return pacman;
  }
  assert(!"Package::name_for: not a Manager");
  return apt_get;
}

std::vector<std::string> install_args(Manager manager, const Package& package) {
  const std::string& name = package.name_for(manager);
  assert(!name.empty() && name.front() != '-' && "Forgot the package's name for this manager, or it reads as an option?");
  switch (manager) {
    case Manager::apt_get:
    case Manager::dnf: return {"install", "-y", name};
    case Manager::zypper: return {"--non-interactive", "install", name};
    case Manager::pacman: return {"-S", "--noconfirm", name};
  }
  return {};
}

Planned plan(const Package& package, bool is_admin, const Finder& find) {
  for (const Manager manager : MANAGERS) {
    const std::optional<std::filesystem::path> found = find(manager_name(manager));
    if (!found) continue;
    const std::vector<std::string> args = install_args(manager, package);
    const std::string command = joined(manager_name(manager), args);
    if (is_admin) return Plan{manager, *found, args, false, command};
    const std::optional<std::filesystem::path> pkexec = find("pkexec");
    if (!pkexec) return std::unexpected(Refusal{Refusal::Reason::no_rights, manager, command});
    // pkexec gets the manager's full path: the program the user authorises is
    // the one we found, not whatever its own PATH would pick.
    Plan planned{manager, *pkexec, {found->string()}, true, command};
    planned.args.insert(planned.args.end(), args.begin(), args.end());
    return planned;
  }
  return std::unexpected(Refusal{});
}

Planned plan(const Package& package) {
  return plan(package, process::has_admin_rights(), [](std::string_view name) { return process::find_program(name); });
}

std::expected<void, RunError> run(const Plan& plan, const std::function<bool()>& should_stop) {
  process::Command command;
  command.program = plan.program;
  command.args = plan.args;
  auto ran = process::run_until(std::move(command), should_stop);
  if (!ran) return std::unexpected(RunError{RunError::Kind::could_not_start, {}, ran.error()});
  const process::ExitStatus& status = ran->status;
  if (ran->stopped) return std::unexpected(RunError{RunError::Kind::cancelled, status, {}});
  if (status.success()) return {};
  // Only pkexec's own answers mean the rights: a manager run directly may
  // exit with any code.
  if (plan.through_pkexec && status.signal == 0 && (status.code == 126 || status.code == 127)) {
    return std::unexpected(RunError{RunError::Kind::rights_refused, status, {}});
  }
  return std::unexpected(RunError{RunError::Kind::failed, status, {}});
}

}  // namespace platform::installer
