// Helper for the process tests: starts a shell that leaves a tree behind it
// (a grandchild in the background, one in a session of its own, one in the
// foreground forked without exec), prints the process id of the shell and of
// each grandchild, and waits until it is killed, as a crashed owner would be.
#include <unistd.h>

#include <cstdio>

#include "platform/process.hpp"

int main() {
  platform::process::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "sleep 77 & echo $!; setsid sleep 88 & echo $!; (sleep 66; true) & echo $!; wait"};
  c.out = platform::process::Stream::inherit;
  auto child = platform::process::spawn(c);
  if (!child) return 2;
  std::printf("%d\n", static_cast<int>(child->pid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
