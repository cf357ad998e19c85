// Helper for the containment tests: an owner of live-audio children that
// dies without tidying up. It starts a microphone capture of the source in
// its second argument with the FFmpeg of its first, an encoder pipe, and a
// contained wrapper that leaves a grandchild forked without exec and one in
// a session of its own; then prints "ready" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "media/bounded_process.hpp"
#include "media/capture.hpp"
#include "media/stream.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto capture = media::capture::start_microphone(argv[1], argv[2]);
  if (!capture) return 3;
  auto encoder = media::stream::AudioEncoder::spawn(argv[1], 16000, 1, {"-f", "null", "-"});
  if (!encoder) return 4;
  platform::process::Command wrapper;
  wrapper.program = "/bin/sh";
  wrapper.args = {"-c", "(sleep 66; true) & setsid sleep 88 & wait"};
  auto contained = media::bounded_process::spawn_in_job(wrapper);
  if (!contained) return 5;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
