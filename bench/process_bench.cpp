// What starting a child costs while this process holds much memory: our
// contained start (a guard started with posix_spawn) beside a plain
// posix_spawn of the same program, and beside fork+exec, which copies the
// page tables of everything we hold. Our cost should stay flat from 0 to 1 GiB.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Memory held and touched, as a program with a large working set would.
std::vector<char>& ballast() {
  static std::vector<char> bytes;
  return bytes;
}

void hold(std::size_t mib) {
  auto& bytes = ballast();
  bytes.assign(mib << 20, 0);
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i);
}

const char* const kProgram = "/bin/true";

double ours() {
  const auto start = Clock::now();
  auto child = platform::process::spawn({kProgram});
  if (child) (void)child->wait();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double plain_spawn() {
  const auto start = Clock::now();
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double fork_exec() {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    ::execve(kProgram, argv, environ);
    ::_exit(127);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_ChildStart(benchmark::State& state) {
  hold(static_cast<std::size_t>(state.range(0)));
  double t_ours = 0, t_spawn = 0, t_fork = 0;
  for (auto _ : state) {
    t_ours += ours();
    t_spawn += plain_spawn();
    t_fork += fork_exec();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = t_ours / n;
  state.counters["posix_spawn_us"] = t_spawn / n;
  state.counters["fork_exec_us"] = t_fork / n;
  state.counters["ours/posix_spawn"] = t_ours / t_spawn;
  state.SetLabel("MiB held");
  ballast().clear();
  ballast().shrink_to_fit();
}
BENCHMARK(BM_ChildStart)->Arg(0)->Arg(100)->Arg(1024)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
