// The package installer: which manager a plan takes and how it gets the
// rights, and what running a plan reports. Every package manager and pkexec
// here is a stand-in shell script; no real one ever runs.
#include "platform/installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace inst = platform::installer;
using inst::Manager;
using inst::Refusal;
using test_support::write_script;
using Kind = inst::RunError::Kind;
using namespace std::chrono_literals;

// A different name per manager, so each plan shows whose it took.
const inst::Package package{"pkg-deb", "pkg-rpm", "pkg-suse", "pkg-arch"};

// Finds the programs in `present` in /usr/bin.
inst::Finder in_usr_bin(std::set<std::string> present) {
  return [present](std::string_view name) -> std::optional<std::filesystem::path> {
    if (present.contains(std::string(name))) return std::filesystem::path("/usr/bin") / name;
    return std::nullopt;
  };
}

TEST(InstallerPlan, TakesTheFirstManagerAndAsksForRightsOnlyWithoutThem) {
  struct Case {
    std::string name;
    bool admin;
    std::set<std::string> present;
    std::optional<inst::Plan> plan;  // else refused
    Refusal refusal = {};
  } cases[] = {
      {"apt-get as root", true, {"apt-get"},
       inst::Plan{Manager::apt_get, "/usr/bin/apt-get", {"install", "-y", "pkg-deb"}, false, "apt-get install -y pkg-deb"}},
      {"dnf as root", true, {"dnf"},
       inst::Plan{Manager::dnf, "/usr/bin/dnf", {"install", "-y", "pkg-rpm"}, false, "dnf install -y pkg-rpm"}},
      {"zypper as root", true, {"zypper"},
       inst::Plan{Manager::zypper, "/usr/bin/zypper", {"--non-interactive", "install", "pkg-suse"}, false,
                  "zypper --non-interactive install pkg-suse"}},
      {"pacman as root", true, {"pacman"},
       inst::Plan{Manager::pacman, "/usr/bin/pacman", {"-S", "--noconfirm", "pkg-arch"}, false,
                  "pacman -S --noconfirm pkg-arch"}},
      {"apt-get before the others", true, {"pacman", "zypper", "dnf", "apt-get"},
       inst::Plan{Manager::apt_get, "/usr/bin/apt-get", {"install", "-y", "pkg-deb"}, false, "apt-get install -y pkg-deb"}},
      {"dnf before zypper", true, {"zypper", "dnf"},
       inst::Plan{Manager::dnf, "/usr/bin/dnf", {"install", "-y", "pkg-rpm"}, false, "dnf install -y pkg-rpm"}},
      {"zypper before pacman", true, {"pacman", "zypper"},
       inst::Plan{Manager::zypper, "/usr/bin/zypper", {"--non-interactive", "install", "pkg-suse"}, false,
                  "zypper --non-interactive install pkg-suse"}},
      {"root never asks, even with pkexec there", true, {"dnf", "pkexec"},
       inst::Plan{Manager::dnf, "/usr/bin/dnf", {"install", "-y", "pkg-rpm"}, false, "dnf install -y pkg-rpm"}},
      {"no rights: through pkexec with the manager's path", false, {"pacman", "pkexec"},
       inst::Plan{Manager::pacman, "/usr/bin/pkexec", {"/usr/bin/pacman", "-S", "--noconfirm", "pkg-arch"}, true,
                  "pacman -S --noconfirm pkg-arch"}},
      {"no rights and no pkexec", false, {"zypper"}, std::nullopt,
       Refusal{Refusal::Reason::no_rights, Manager::zypper, "zypper --non-interactive install pkg-suse"}},
      {"no rights, no pkexec, apt-get", false, {"apt-get", "dnf"}, std::nullopt,
       Refusal{Refusal::Reason::no_rights, Manager::apt_get, "apt-get install -y pkg-deb"}},
      {"no manager as root", true, {"pkexec", "yum", "emerge"}, std::nullopt, Refusal{Refusal::Reason::no_manager}},
      {"no manager without rights", false, {"pkexec"}, std::nullopt, Refusal{Refusal::Reason::no_manager}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const inst::Planned planned = inst::plan(package, c.admin, in_usr_bin(c.present));
    if (c.plan) {
      ASSERT_TRUE(planned);
      EXPECT_EQ(planned->manager, c.plan->manager);
      EXPECT_EQ(planned->program, c.plan->program);
      EXPECT_EQ(planned->args, c.plan->args);
      EXPECT_EQ(planned->through_pkexec, c.plan->through_pkexec);
      EXPECT_EQ(planned->command, c.plan->command);
    } else {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error().reason, c.refusal.reason);
      EXPECT_EQ(planned.error().manager, c.refusal.manager);
      EXPECT_EQ(planned.error().command, c.refusal.command);
    }
  }
}

TEST(InstallerPlan, ManagerNamesAreTheProgramNames) {
  std::vector<std::string> names;
  for (Manager m : inst::MANAGERS) names.emplace_back(inst::manager_name(m));
  EXPECT_EQ(names, (std::vector<std::string>{"apt-get", "dnf", "zypper", "pacman"}));
  const inst::Package same = inst::Package::named("ffmpeg");
  for (Manager m : inst::MANAGERS) EXPECT_EQ(same.name_for(m), "ffmpeg");
}

// A computer whose apt-get and pkexec are stand-in scripts in a temporary folder.
struct InstallerRun : ::testing::Test {
  test_support::TempDir dir;

  // The plan with `manager` as apt-get; through a pkexec running `pkexec`
  // when given, else as root.
  inst::Plan plan(const std::string& manager, std::optional<std::string> pkexec = std::nullopt) {
    write_script(dir / "apt-get", manager);
    if (pkexec) write_script(dir / "pkexec", *pkexec);
    auto planned = inst::plan(package, !pkexec, [&](std::string_view name) -> std::optional<std::filesystem::path> {
      if (name == "apt-get" || name == "pkexec") return dir / std::string(name);
      return std::nullopt;
    });
    return planned.value();  // both are always found
  }
  // Runs the plan; stops once `ready` exists, or at a deadline that fails the test.
  std::expected<void, inst::RunError> run_until_ready(const inst::Plan& plan, const std::filesystem::path& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool late = false;
    auto ran = inst::run(plan, [&] {
      if (std::filesystem::exists(ready)) return true;
      late = std::chrono::steady_clock::now() > deadline;
      return late;
    });
    EXPECT_FALSE(late) << "the stand-in never wrote " << ready;
    return ran;
  }
  std::string here(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
};

// pkexec passing its program through, as it does once the user agreed.
const std::string pkexec_agrees = "exec \"$@\"";

TEST_F(InstallerRun, ReportsHowTheInstallerEnded) {
  // The stand-in apt-get insists on the arguments a plan gives it.
  const std::string installs = "[ \"$*\" = 'install -y pkg-deb' ] || exit 3";
  struct Case {
    std::string name;
    std::string manager;
    std::optional<std::string> pkexec;  // nullopt: run as root
    std::optional<Kind> error;          // nullopt: installed
    platform::process::ExitStatus status = {};
  } cases[] = {
      {"installed as root", installs, std::nullopt, std::nullopt},
      {"installed through pkexec", installs, pkexec_agrees, std::nullopt},
      {"failed", "exit 100", std::nullopt, Kind::failed, {100, 0}},
      {"failed through pkexec", "exit 100", pkexec_agrees, Kind::failed, {100, 0}},
      {"ended by a signal", "kill -9 $$", std::nullopt, Kind::failed, {-1, 9}},
      // A manager's own 126 and 127 are failures like any other code.
      {"126 without pkexec", "exit 126", std::nullopt, Kind::failed, {126, 0}},
      {"127 without pkexec", "exit 127", std::nullopt, Kind::failed, {127, 0}},
      {"dialog dismissed", "exit 0", "exit 126", Kind::rights_refused, {126, 0}},
      {"not authorised", "exit 0", "exit 127", Kind::rights_refused, {127, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = inst::run(plan(c.manager, c.pkexec), [] { return false; });
    if (!c.error) {
      EXPECT_TRUE(ran) << "ended with " << ran.error().status.describe();
      continue;
    }
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, *c.error);
    EXPECT_EQ(ran.error().status, c.status) << ran.error().status.describe();
  }
}

TEST_F(InstallerRun, AProgramThatCannotStart) {
  struct Case {
    std::string name;
    inst::Plan plan;
    std::errc code;
  } cases[] = {
      {"no such manager", inst::Plan{Manager::dnf, dir / "missing", {"install", "-y", "x"}, false, ""},
       std::errc::no_such_file_or_directory},
      {"not a program", [&] {
         test_support::write_text(dir / "notes", "exit 0\n");
         ::chmod((dir / "notes").c_str(), 0644);
         return inst::Plan{Manager::dnf, dir / "notes", {"install", "-y", "x"}, false, ""};
       }(),
       std::errc::permission_denied},
      {"no such pkexec", [&] {
         auto p = plan("exit 0", pkexec_agrees);
         std::filesystem::remove(p.program);
         return p;
       }(),
       std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = inst::run(c.plan, [] { return false; });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, Kind::could_not_start);
    EXPECT_EQ(ran.error().start.program, c.plan.program);
    EXPECT_EQ(ran.error().start.code, std::make_error_code(c.code)) << ran.error().start.message();
  }
}

// Whether the process is gone (or only a zombie nobody reaped yet).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = test_support::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(InstallerRun, CancellingEndsTheWholeGroup) {
  struct Case {
    std::string name;
    std::string on_term;                  // the stand-in's SIGTERM trap
    platform::process::ExitStatus ended;  // how it ends once cancelled
    bool tidies;
  } cases[] = {
      // It tidies up and exits on SIGTERM, before the SIGKILL would come.
      {"tidies up on SIGTERM", "trap 'echo > " + here("tidied") + "; exit 143' TERM", {143, 0}, true},
      // Ignored SIGTERM (inherited by its child as well): SIGKILL ends them.
      {"ignores SIGTERM", "trap '' TERM", {-1, SIGKILL}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "ready");
    std::filesystem::remove(dir / "tidied");
    // A background child in the installer's group, like a package manager's
    // download or unpack helper, then the signal that it is ready.
    const inst::Plan planned = plan(c.on_term + "\nsleep 60 &\necho $! > " + here("child") + "\ntouch " +
                                    here("ready") + "\nwait");
    const auto start = std::chrono::steady_clock::now();
    auto ran = run_until_ready(planned, dir / "ready");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, Kind::cancelled);
    EXPECT_EQ(ran.error().status, c.ended) << ran.error().status.describe();
    EXPECT_EQ(std::filesystem::exists(dir / "tidied"), c.tidies);
    const pid_t child = std::stoi(test_support::read_text(dir / "child"));
    EXPECT_TRUE(test_support::eventually([&] { return gone(child); })) << "the installer's child " << child << " still runs";
  }
}

}  // namespace
