#include "app/report.hpp"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <sys/syscall.h>

#include "app/version.hpp"
#include "core/storage.hpp"
#include "core/time.hpp"
#include "ui/job.hpp"

namespace app::report {
namespace {

std::filesystem::path& installed_folder() {
  static std::filesystem::path folder;
  return folder;
}

// Two failing threads at once write one after the other.
std::mutex& note_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string current_exception_text() {
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      if (*e.what() != '\0') return e.what();
    } catch (...) {
    }
  }
  return "unknown error";
}

[[noreturn]] void on_terminate() {
  const std::string message = current_exception_text();
  std::fprintf(stderr, "kivo-tools: unhandled failure on thread '%s': %s\n", thread_name().c_str(), message.c_str());
  write_crash_note(installed_folder(), thread_name(), message);
  std::_Exit(101);
}

void on_worker_failure(std::string_view message) {
  std::fprintf(stderr, "kivo-tools: a background job failed on thread '%s': %.*s\n", thread_name().c_str(),
               static_cast<int>(message.size()), message.data());
  write_crash_note(installed_folder(), thread_name(), message);
}

}  // namespace

std::vector<std::string> crash_entries(std::string_view note) {
  // Lines before the first marker belong to no entry and are dropped.
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < note.size()) {
    const std::size_t eol = note.find('\n', at);
    const std::size_t end = eol == std::string_view::npos ? note.size() : eol + 1;
    const std::string_view line = note.substr(at, end - at);
    if (line.starts_with("---- ")) {
      out.emplace_back(line);
    } else if (!out.empty()) {
      out.back() += line;
    }
    at = end;
  }
  return out;
}

std::string crash_entry(std::string_view time, std::string_view thread, std::string_view message,
                        std::string_view at) {
  std::string entry = "---- " + std::string(time) + " kivo-tools " + std::string(app::kVersion) + "\n";
  entry += "thread: " + std::string(thread) + "\n";
  entry += "message: " + std::string(message.empty() ? "unknown error" : message) + "\n";
  entry += "at: " + std::string(at) + "\n";
  return entry;
}

std::string append_entry(std::string_view note, const std::string& entry) {
  std::vector<std::string> entries = crash_entries(note);
  for (std::string& e : entries)
    if (!e.ends_with('\n')) e += '\n';
  entries.push_back(entry);
  while (entries.size() > max_crash_entries) entries.erase(entries.begin());
  auto total = [&] {
    std::size_t sum = 0;
    for (const auto& e : entries) sum += e.size();
    return sum;
  };
  while (entries.size() > 1 && total() > max_crash_bytes) entries.erase(entries.begin());
  std::string out;
  for (const auto& e : entries) out += e;
  if (out.size() > max_crash_bytes) {
    std::size_t cut = max_crash_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void write_crash_note(const std::filesystem::path& data_dir, std::string_view thread, std::string_view message) {
  if (data_dir.empty()) return;
  try {
    std::lock_guard lock(note_mutex());
    const std::filesystem::path file = data_dir / "crash.txt";
    auto note = core::storage::read_file(file, 4 * max_crash_bytes);
    const std::string entry =
        crash_entry(core::time::format_file_time(core::time::now_file_time()), thread, message, "unknown");
    (void)core::storage::write_file_atomic(file, append_entry(note ? *note : std::string(), entry));
  } catch (...) {
    // A failure while recording a failure is dropped.
  }
}

std::string thread_name() {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
  // A thread started without a name carries the program's name.
  char main_name[32] = {};
  if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(main_name, sizeof main_name, comm) != nullptr) main_name[std::strcspn(main_name, "\n")] = '\0';
    std::fclose(comm);
  }
  if (std::string_view(name) == main_name) return "unnamed";
  return name;
}

void install_failure_handler(const std::filesystem::path& data_dir) {
  installed_folder() = data_dir;
  std::set_terminate(on_terminate);
  ui::job::set_failure_reporter(on_worker_failure);
}

}  // namespace app::report
