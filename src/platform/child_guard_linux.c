/* The guard that stands between the program and every child it starts.
 *
 * The parent-death signal reaches only a direct child, and a process group
 * only the processes that stay in it; a wrapper script that runs ffmpeg
 * without exec, or a helper that starts its own session, would outlive us.
 * So each child runs under this small guard, which:
 *   - is a child subreaper, so every orphan of the child's tree is reparented
 *     to it, whatever group or session it moved to;
 *   - watches a pipe whose other end only the owner holds: when the owner
 *     closes it (terminate) or dies (the kernel closes it), the guard kills
 *     the whole tree and reaps it;
 *   - when the child itself ends, kills whatever the child left behind;
 *   - forwards the polite signals (TERM, INT, HUP, QUIT, USR1, USR2) to the
 *     child's process group;
 *   - ends with the child's own status (its exit code, or its signal).
 *
 * The guard is started with posix_spawn, which keeps the cost of a start
 * flat however much memory the owner holds; forking this tiny process is
 * cheap.
 *
 * Command line: kivo_child_guard <mode> <folder> <extra> <program> <argv0> [args...]
 *   (the program is the absolute path to run; argv0 is what it sees as its name)
 *   mode   "run" (contained child) or "detach" (a program that must live on,
 *          such as a browser opened for the user: started in a session of
 *          its own, then the guard leaves at once)
 *   folder the working folder, or "" to stay where we are
 *   extra  "1" when descriptor 5 is to become the child's descriptor 3
 * Descriptors: 0-2 the child's streams, 3 the owner's control pipe (run
 * mode), 4 the report pipe, 5 the extra stream.
 *
 * Report records (two 32-bit integers each, written atomically): the
 * child's pid, or the step that failed with its errno. The report pipe
 * reaches end of file once the program runs.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { REPORT_PID = 1, REPORT_FOLDER = 2, REPORT_PROGRAM = 3, REPORT_SYSTEM = 4 };
enum { CONTROL_FD = 3, REPORT_FD = 4, EXTRA_FD = 5 };

static pid_t child_pid = -1;
static int child_ended = 0;   /* seen ended; still unreaped, so its group id stays reserved */
static int child_reaped = 0;
static int child_code = 0;    /* exit code, when it exited */
static int child_signal = 0;  /* the signal that ended it, else 0 */

static void report(int kind, int value) {
  int32_t record[2] = {kind, value};
  ssize_t n;
  do {
    n = write(REPORT_FD, record, sizeof record);
  } while (n < 0 && errno == EINTR);
}

/* Whether the child has ended, looked at without reaping it. */
static int child_has_ended(void) {
  if (child_ended) return 1;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, (id_t)child_pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return 0;
  child_ended = 1;
  if (info.si_code == CLD_EXITED) {
    child_code = info.si_status;
  } else {
    child_signal = info.si_status;
  }
  return 1;
}

/* SIGKILL to every direct child of this process: the orphans reparented to us. */
static void kill_direct_children(void) {
  DIR* proc = opendir("/proc");
  if (proc == NULL) return;
  const pid_t self = getpid();
  struct dirent* entry;
  while ((entry = readdir(proc)) != NULL) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300];
    char text[512];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) continue;
    text[got] = '\0';
    /* "pid (name) state ppid ...": the name may hold spaces and parentheses. */
    const char* close_paren = strrchr(text, ')');
    if (close_paren == NULL) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == self) kill((pid_t)atoi(entry->d_name), SIGKILL);
  }
  closedir(proc);
}

static void kill_tree_once(void) {
  /* Only while the child is unreaped is its group id sure to be its own. */
  if (!child_reaped) kill(-child_pid, SIGKILL);
  kill_direct_children();
}

/* Kills and reaps everything below us. A descendant whose parent dies is
 * reparented to us (we are its subreaper), so repeating until no child is
 * left reaches the whole tree, even the parts that left the child's group. */
static void end_tree(void) {
  if (!child_reaped) kill(-child_pid, SIGKILL);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r == 0) {
      kill_tree_once();
      r = waitpid(-1, &status, 0);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return; /* ECHILD: nothing is left */
    }
    if (r == child_pid) {
      child_reaped = 1;
      if (!child_ended) {
        child_ended = 1;
        if (WIFSIGNALED(status)) {
          child_signal = WTERMSIG(status);
        } else {
          child_code = WEXITSTATUS(status);
        }
      }
    }
  }
}

/* Reaps the orphans that ended while the child runs, leaving the child be. */
static void reap_orphans(void) {
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (info.si_pid == child_pid) return;
    waitpid(info.si_pid, NULL, 0);
  }
}

/* Leaves with the child's status, so the owner sees the child's own end. */
_Noreturn static void leave_like_child(void) {
  if (child_signal != 0) {
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(child_signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, child_signal);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    kill(getpid(), child_signal);
    _exit(128 + child_signal);
  }
  _exit(child_code);
}

_Noreturn static void exec_child(const char* program, const char* folder, int extra, char** argv, int setsid_first,
                                 pid_t guard) {
  if (setsid_first) {
    setsid();
  } else {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != guard) _exit(127); /* the guard died before the death signal was set */
  }
  sigset_t none;
  sigemptyset(&none);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigprocmask(SIG_SETMASK, &none, NULL);
  if (extra) {
    if (dup2(EXTRA_FD, 3) < 0) {
      report(REPORT_SYSTEM, errno);
      _exit(127);
    }
  }
  if (folder[0] != '\0' && chdir(folder) != 0) {
    report(REPORT_FOLDER, errno);
    _exit(127);
  }
  execve(program, argv, environ);
  report(REPORT_PROGRAM, errno);
  _exit(127);
}

int main(int argc, char** argv) {
  if (argc < 6) return 125;
  const int detach = strcmp(argv[1], "detach") == 0;
  const char* folder = argv[2];
  const int extra = strcmp(argv[3], "1") == 0;
  const char* program = argv[4];
  char** child_argv = argv + 5;

  /* Nothing but our own descriptors reaches the child. */
  syscall(SYS_close_range, extra ? 6u : 5u, ~0u, 0u);
  for (int fd = CONTROL_FD; fd <= (extra ? EXTRA_FD : REPORT_FD); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  if (detach) {
    const pid_t pid = fork();
    if (pid < 0) {
      report(REPORT_SYSTEM, errno);
      return 127;
    }
    if (pid == 0) exec_child(program, folder, extra, child_argv, 1, 0);
    report(REPORT_PID, pid);
    return 0; /* the program is adopted by init (or the nearest subreaper) */
  }

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t watched;
  sigemptyset(&watched);
  const int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
  for (size_t i = 0; i < sizeof forwarded / sizeof forwarded[0]; ++i) sigaddset(&watched, forwarded[i]);
  sigaddset(&watched, SIGCHLD);
  sigprocmask(SIG_BLOCK, &watched, NULL);
  const int signals = signalfd(-1, &watched, SFD_CLOEXEC);
  if (signals < 0) {
    report(REPORT_SYSTEM, errno);
    return 127;
  }

  const pid_t guard = getpid();
  child_pid = fork();
  if (child_pid < 0) {
    report(REPORT_SYSTEM, errno);
    return 127;
  }
  if (child_pid == 0) exec_child(program, folder, extra, child_argv, 0, guard);
  setpgid(child_pid, child_pid); /* from this side too, so a signal to the group never misses it */
  report(REPORT_PID, child_pid);
  close(REPORT_FD);
  if (extra) close(EXTRA_FD);
  /* Our copies of the child's streams would keep its pipes open after it ends. */
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
  }

  for (;;) {
    struct pollfd waits[2] = {{CONTROL_FD, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents != 0) {
      /* The owner asked for the end, or is gone: nothing of the tree may stay. */
      end_tree();
      break;
    }
    struct signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != (ssize_t)sizeof info) continue;
    if (info.ssi_signo != SIGCHLD) {
      if (!child_has_ended()) kill(-child_pid, (int)info.ssi_signo);
      continue;
    }
    if (child_has_ended()) {
      /* Helpers the child left running end with it. */
      end_tree();
      break;
    }
    reap_orphans();
  }
  if (!child_reaped) end_tree(); /* poll failed: still never leave the tree behind */
  leave_like_child();
}
