// Helper for the process tests: starts `sleep 100` as a child, prints its
// process id and ends at once without cleaning up, as a crashed owner would.
#include <unistd.h>

#include <cstdio>

#include "platform/process.hpp"

int main() {
  platform::process::Command c;
  c.program = "sleep";
  c.args = {"100"};
  auto child = platform::process::spawn(c);
  if (!child) return 2;
  std::printf("%d\n", static_cast<int>(child->pid()));
  std::fflush(stdout);
  _exit(0);
}
