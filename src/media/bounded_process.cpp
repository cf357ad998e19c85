#include "media/bounded_process.hpp"

#include <future>
#include <thread>

#include "core/text.hpp"
#include "media/capture.hpp"
#include "media/ffmpeg.hpp"
#include "media/numbers.hpp"

namespace media::bounded_process {

namespace proc = platform::process;

namespace {

constexpr std::size_t read_size = 8192;
constexpr std::chrono::milliseconds check_interval{10};
constexpr std::chrono::milliseconds read_poll{100};

template <class T>
std::optional<T> join(std::future<T>& f) {
  try {
    return f.get();
  } catch (...) {
    return std::nullopt;
  }
}

// Sets the readers' stop flag when the run leaves, however it leaves, so the
// reader futures it then joins never wait on a pipe someone else still holds.
struct StopReaders {
  std::shared_ptr<ReadFlags> flags;
  ~StopReaders() { flags->stop.store(true); }
};

}  // namespace

std::vector<std::uint8_t> read_capped(const std::shared_ptr<ReadFlags>& flags, proc::Pipe pipe, std::uint64_t cap) {
  std::vector<std::uint8_t> kept;
  std::uint64_t total = 0;
  char buffer[read_size];
  while (!flags->stop.load()) {
    auto n = pipe.read_for(buffer, read_poll);
    if (!n && n.error() == std::errc::timed_out) continue;
    if (!n || *n == 0) break;
    const std::uint64_t before = total;
    total = (UINT64_MAX - total < *n) ? UINT64_MAX : total + *n;
    if (before < cap) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*n, cap - before));
      kept.insert(kept.end(), buffer, buffer + take);
    }
    if (total > cap) flags->over.store(true);
  }
  pipe.close();
  return kept;
}

std::vector<std::uint8_t> read_capped_errors(const std::shared_ptr<ReadFlags>& flags, proc::Pipe pipe) {
  return read_capped(flags, std::move(pipe), diagnostics_cap);
}

core::Status feed_input(InputWriter writer, proc::Pipe pipe) {
  core::Status result = writer(pipe);
  pipe.close();
  return result;
}

std::string last_chars(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t seen = 0;
  while (start > 0 && seen < count) {
    --start;
    // Step back over continuation bytes to the start of the character.
    while (start > 0 && detail::is_continuation(text[start])) --start;
    ++seen;
  }
  return text.substr(start);
}

core::Result<proc::Child> spawn_child(proc::Command command) {
  auto child = proc::spawn(std::move(command));
  if (!child) return core::fail(core::text::lossy_utf8(child.error().message()));
  return std::move(*child);
}

core::Result<Collected> collect(proc::Command command, const core::blocking::CancelToken& cancel,
                                std::chrono::milliseconds timeout, std::uint64_t output_cap,
                                std::optional<InputWriter> input) {
  if (cancel.is_cancelled()) return core::cancelled();
  command.in = input ? proc::Stream::pipe : proc::Stream::null;
  command.out = proc::Stream::pipe;
  command.err = proc::Stream::pipe;
  auto started = spawn_child(std::move(command));
  if (!started) return core::fail(started.error());
  proc::Child child = std::move(*started);

  std::future<core::Status> input_worker;
  if (input) {
    input_worker = std::async(std::launch::async, [writer = std::move(*input), pipe = std::move(child.in)]() mutable {
      return feed_input(std::move(writer), std::move(pipe));
    });
  }
  auto flags = std::make_shared<ReadFlags>();
  auto out_worker = std::async(std::launch::async, [flags, pipe = std::move(child.out), output_cap]() mutable {
    return read_capped(flags, std::move(pipe), output_cap);
  });
  auto err_worker = std::async(std::launch::async,
                               [flags, pipe = std::move(child.err)]() mutable { return read_capped_errors(flags, std::move(pipe)); });
  const StopReaders stop_readers{flags};

  Collected result;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Collected::Stop reason = Collected::Stop::none;
    if (cancel.is_cancelled()) {
      reason = Collected::Stop::cancelled;
    } else if (flags->over.load()) {
      reason = Collected::Stop::limit;
    } else if (std::chrono::steady_clock::now() - start > timeout) {
      reason = Collected::Stop::timeout;
    }
    if (reason != Collected::Stop::none) {
      child.terminate();
      auto waited = child.wait();
      if (!waited) return core::fail(proc::message(waited.error()));
      result.stop = reason;
      result.status = *waited;
      break;
    }
    auto ended = child.wait_for(check_interval);
    if (!ended) {
      child.terminate();
      (void)child.wait();
      return core::fail(proc::message(ended.error()));
    }
    if (*ended) {
      result.status = **ended;
      break;
    }
  }
  // The child's whole tree has ended, so its pipes are closing; what is still
  // on its way gets a moment, but reading never outlasts the run by more.
  const auto drain_until = std::chrono::steady_clock::now() + drain_limit;
  out_worker.wait_until(drain_until);
  err_worker.wait_until(drain_until);
  flags->stop.store(true);
  auto out = join(out_worker);
  auto err = join(err_worker);
  if (!out) return core::fail("Media output worker failed");
  if (!err) return core::fail("Media diagnostics worker failed");
  result.stdout_bytes = std::move(*out);
  result.stderr_text = core::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(err->data()), err->size()));
  if (input_worker.valid()) {
    auto written = join(input_worker);
    if (!written) {
      result.input_error = "Media input worker failed";
    } else if (!*written) {
      result.input_error = written->error();
    }
  }
  result.over_limit = flags->over.load();
  return result;
}

core::Result<Output> run(proc::Command command, const core::blocking::CancelToken& cancel,
                         std::uint64_t timeout_seconds, std::uint64_t output_cap, std::optional<InputWriter> input) {
  // Whole seconds: T is passed as soon as the run is longer by any fraction.
  const auto limit = std::chrono::milliseconds(
      timeout_seconds > static_cast<std::uint64_t>(INT64_MAX / 1000) ? INT64_MAX : static_cast<std::int64_t>(timeout_seconds) * 1000);
  auto collected = collect(std::move(command), cancel, limit, output_cap, std::move(input));
  if (!collected) return core::fail(collected.error());
  switch (collected->stop) {
    case Collected::Stop::cancelled:
      return core::cancelled();
    case Collected::Stop::limit:
      return core::fail("Media inspection exceeded its output limit");
    case Collected::Stop::timeout:
      return core::fail("Media processing timed out");
    case Collected::Stop::none:
      break;
  }
  if (collected->over_limit) return core::fail("Media inspection exceeded its output limit");
  if (!collected->status.success()) {
    return core::fail("Media process " + collected->status.ended() + ": " +
                      ffmpeg::explain_failure(last_chars(collected->stderr_text, 4000)));
  }
  if (collected->input_error) return core::fail(*collected->input_error);
  return Output{std::move(collected->stdout_bytes), std::move(collected->stderr_text)};
}

// ---------------------------------------------------------------------------
// Contained children

core::Result<ContainedChild> spawn_in_job(proc::Command command) {
  auto child = spawn_child(std::move(command));
  if (!child) return core::fail(child.error());
  return ContainedChild{std::move(*child)};
}

void kill_contained(ContainedChild& contained) {
  contained.child.terminate();
  (void)contained.child.wait();
}

// ---------------------------------------------------------------------------
// Watchdog

void watchdog(WatchdogInput input) {
  constexpr auto poll = std::chrono::milliseconds(25);
  for (;;) {
    if ((input.done && input.done->load()) || input.cancel.is_cancelled()) break;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now > input.start ? now - input.start : std::chrono::steady_clock::duration::zero();
    if (elapsed >= input.timeout) break;
    std::this_thread::sleep_for(poll);
  }
  if (input.capture) input.capture->stop();
}

}  // namespace media::bounded_process
