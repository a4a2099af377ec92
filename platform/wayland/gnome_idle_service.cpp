/*
 * Waits on the session bus for the user to have been idle for a set time, runs the saver as a
 * child process, and ends it when the shield comes up or a signal ends the service. A single loop
 * polls the bus, a signal descriptor and a descriptor of the saver. The bus callbacks only set
 * flags, and the loop acts on them once the waiting messages are handled. Connecting comes first,
 * since it makes the bus connection, the idle watch and the signal descriptor that the loop relies
 * on.
 */
#include "gnome_idle_service.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/ending_signals.h"
#include "platform/system/exit_status.h"

extern char** environ;

namespace bf::wayland {
namespace {

constexpr const char* kIdleName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdlePath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kShieldName = "org.gnome.ScreenSaver";
constexpr const char* kShieldPath = "/org/gnome/ScreenSaver";
constexpr const char* kSessionName = "org.gnome.SessionManager";
constexpr const char* kSessionPath = "/org/gnome/SessionManager";
// GNOME's session manager's flag for an inhibitor of idleness.
constexpr uint32_t kInhibitIdle = 8;
// How long the saver may take to end when asked (its own watchdog ends it
// within two seconds).
constexpr int kEndWaitMs = 5000;

class IdleService {
 public:
  explicit IdleService(const IdleServiceStart& start) : start_(start) {}
  ~IdleService() {
    if (saverFd_ >= 0) {
      close(saverFd_);
    }
    if (signals_ >= 0) {
      close(signals_);
    }
    sd_bus_flush_close_unref(bus_);
  }
  IdleService(const IdleService&) = delete;
  IdleService& operator=(const IdleService&) = delete;

  int Run() {
    if (!Connect()) {
      return kExitCannotStart;
    }
    while (!gone_) {
      int r;
      // Each pass may run a callback below, so all waiting messages are taken before the flags are
      // looked at, and several signals of one kind lead to one action.
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) {
        std::fprintf(stderr, "bubblefish: the session bus went away: %s\n", std::strerror(-r));
        EndSaver();
        return kExitCannotStart;
      }
      // When both flags are set the firing wins and the idle time is not asked; a removed
      // inhibitor alone proves nothing about the user, so then it is.
      if (fired_ || recheck_) {
        StartSaverIfIdle(fired_);
        fired_ = recheck_ = false;
      }
      // Looked at after the start above, so a saver started in this same pass is ended too.
      if (shieldUp_) {
        shieldUp_ = false;
        EndSaver();
      }
      uint64_t until = 0;
      int timeoutMs = -1;
      if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // The bus gives an absolute time in microseconds, poll wants milliseconds from now.
        // Rounded up: 1500 left gives (1500 + 999) / 1000 = 2, where 1 would wake too early. A
        // time already past gives 0, and no deadline leaves -1, which waits without end.
        timeoutMs = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
      }
      pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                       {signals_, POLLIN, 0},
                       {saverFd_, POLLIN, 0}};
      // The third entry counts only while a saver runs. An interrupted wait is no failure and goes
      // on to the checks below.
      if (poll(fds, saverFd_ >= 0 ? 3 : 2, timeoutMs) < 0 && errno != EINTR) {
        std::fprintf(stderr, "bubblefish: cannot wait: %s\n", std::strerror(errno));
        EndSaver();
        return kExitCannotStart;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          // The saver is ended first, because DieOf does not return.
          EndSaver();
          DieOf(static_cast<int>(info.ssi_signo));
        }
      }
      // A process descriptor turns readable when its process ends, so Reap need not block here.
      if (saverFd_ >= 0 && (fds[2].revents & POLLIN) != 0) {
        Reap(false);
      }
    }
    EndSaver();
    return 0;
  }

 private:
  bool Connect() {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
      std::fprintf(stderr, "bubblefish: cannot reach the session bus: %s\n", std::strerror(-r));
      return false;
    }
    // Told first, asked after, so that nothing that happens between is lost.
    sd_bus_match_signal(bus_, nullptr, kIdleName, kIdlePath, kIdleName, "WatchFired", OnFired,
                        this);
    sd_bus_match_signal(bus_, nullptr, kShieldName, kShieldPath, kShieldName, "ActiveChanged",
                        OnShield, this);
    sd_bus_match_signal(bus_, nullptr, kSessionName, kSessionPath, kSessionName, "InhibitorRemoved",
                        OnUninhibited, this);
    sd_bus_add_match(bus_, nullptr,
                     "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                     "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                     "arg0='org.gnome.Mutter.IdleMonitor'",
                     OnOwner, this);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Seconds to milliseconds, widened before multiplying: 300 becomes 300000. The "t" in the
    // signature also needs a 64-bit argument, as the call is variadic and converts nothing.
    r = sd_bus_call_method(bus_, kIdleName, kIdlePath, kIdleName, "AddIdleWatch", &e, &reply, "t",
                           uint64_t{start_.afterSeconds} * 1000);
    if (r >= 0) {
      r = sd_bus_message_read(reply, "u", &watch_);
    }
    sd_bus_message_unref(reply);
    if (r < 0) {
      std::fprintf(stderr,
                   "bubblefish: the session has no idle monitor of GNOME's (%s on the session "
                   "bus: %s); the idle service runs on GNOME only\n",
                   kIdleName, e.message != nullptr ? e.message : std::strerror(-r));
      sd_bus_error_free(&e);
      return false;
    }
    sigset_t set;
    sigemptyset(&set);
    // A signal that was ignored when the service started is left out of the set, and so stays
    // ignored.
    ForEachEndingSignal([&](int s) {
      struct sigaction old {};
      if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sigaddset(&set, s);
      }
    });
    // Without the block the signals would take their usual action instead of waiting to be read
    // from the descriptor.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals_ < 0) {
      std::fprintf(stderr, "bubblefish: cannot watch for signals: %s\n", std::strerror(errno));
      return false;
    }
    return true;
  }

  static int OnFired(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<IdleService*>(data);
    uint32_t id = 0;
    // Firings of watches with another id are passed over.
    if (sd_bus_message_read(m, "u", &id) >= 0 && id == self->watch_) {
      self->fired_ = true;
    }
    return 0;
  }
  static int OnShield(sd_bus_message* m, void* data, sd_bus_error*) {
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) >= 0 && active) {
      static_cast<IdleService*>(data)->shieldUp_ = true;
    }
    return 0;
  }
  // Whichever inhibitor went, others may remain, so this only asks for another look;
  // StartSaverIfIdle finds out whether idleness is still inhibited.
  static int OnUninhibited(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<IdleService*>(data)->recheck_ = true;
    return 0;
  }
  static int OnOwner(sd_bus_message* m, void* data, sd_bus_error*) {
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &from, &to) >= 0 && to != nullptr && *to == '\0') {
      static_cast<IdleService*>(data)->gone_ = true;
    }
    return 0;
  }

  // A method of another service that answers a boolean; false when the
  // service is not there.
  bool Asks(const char* name, const char* path, const char* method, const char* signature,
            uint32_t argument) {
    sd_bus_message* reply = nullptr;
    int answer = 0;
    const int r = signature[0] == '\0'
                      ? sd_bus_call_method(bus_, name, path, name, method, nullptr, &reply, "")
                      : sd_bus_call_method(bus_, name, path, name, method, nullptr, &reply,
                                           signature, argument);
    // A failed call or an unreadable reply counts as no, so a missing session manager or shield
    // does not keep the saver from starting.
    if (r >= 0 && sd_bus_message_read(reply, "b", &answer) < 0) {
      answer = 0;
    }
    sd_bus_message_unref(reply);
    return r >= 0 && answer != 0;
  }

  // On failure the answer is 0, which reads as a user just active, so a recheck then starts
  // nothing.
  uint64_t IdleMs() {
    sd_bus_message* reply = nullptr;
    uint64_t ms = 0;
    if (sd_bus_call_method(bus_, kIdleName, kIdlePath, kIdleName, "GetIdletime", nullptr, &reply,
                           "") < 0 ||
        sd_bus_message_read(reply, "t", &ms) < 0) {
      ms = 0;
    }
    sd_bus_message_unref(reply);
    return ms;
  }

  // The saver, when none runs, the session is not kept awake on purpose and
  // the shield is not up; `fired` says the watch has just fired, else the
  // idle time is asked.
  void StartSaverIfIdle(bool fired) {
    // Tested from left to right, so the bus is not asked while a saver runs. With afterSeconds at
    // 300, a recheck that finds 120000 ms of idleness stops here, as that is below 300000.
    if (saver_ > 0 || (!fired && IdleMs() < uint64_t{start_.afterSeconds} * 1000) ||
        Asks(kSessionName, kSessionPath, "IsInhibited", "u", kInhibitIdle) ||
        Asks(kShieldName, kShieldPath, "GetActive", "", 0)) {
      return;
    }
    std::vector<char*> argv;
    for (const std::string& a : start_.saver) {
      // The strings stay owned by start_; the cast is there because posix_spawn takes pointers to
      // non-const characters. The first one must be a path, since posix_spawn does not search
      // PATH.
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // The saver's signals as the service's were when it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child inherits the signal mask, so the signals blocked in Connect would stay blocked in
    // the saver, and a SIGTERM from EndSaver could be left pending.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not read.
    if (r != 0) {
      std::fprintf(stderr, "bubblefish: cannot start the saver (%s): %s\n", argv[0],
                   std::strerror(r));
      return;
    }
    saver_ = pid;
    saverFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (saverFd_ < 0) {
      // Without a descriptor for it the saver is waited for at once.
      Reap(true);
    }
  }

  // The saver, once it has ended; `block` waits for it.
  void Reap(bool block) {
    int status = 0;
    const pid_t r = waitpid(saver_, &status, block ? 0 : WNOHANG);
    // Without blocking, waitpid gives 0 while the saver still runs; saver_ and its descriptor are
    // then kept for a later call.
    if (r != saver_) {
      return;
    }
    saver_ = -1;
    if (saverFd_ >= 0) {
      close(saverFd_);
      saverFd_ = -1;
    }
    // Statuses 0 and 18 pass without a message. Death by a signal is reported only when EndSaver
    // did not bring it about.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 18 && WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bubblefish: the saver started on idle ended with status %d\n",
                   WEXITSTATUS(status));
    } else if (WIFSIGNALED(status) && !ending_) {
      std::fprintf(stderr, "bubblefish: the saver started on idle died of signal %d\n",
                   WTERMSIG(status));
    }
  }

  // Asks the saver, if it runs, to end, and waits for it.
  void EndSaver() {
    // This guard matters beyond saving work: kill with -1, the value for no saver, would signal
    // every process the user may signal.
    if (saver_ <= 0) {
      return;
    }
    ending_ = true;
    kill(saver_, SIGTERM);
    pollfd p{saverFd_, POLLIN, 0};
    // No end within 5000 ms, or a failed wait, leads to SIGKILL, so that the blocking Reap below
    // does not wait on a saver that ignores SIGTERM.
    if (saverFd_ >= 0 && poll(&p, 1, kEndWaitMs) <= 0) {
      kill(saver_, SIGKILL);
    }
    Reap(true);
    ending_ = false;
  }

  // Ends the service by the signal itself, so that its parent sees a death by signal and not an
  // ordinary exit. Output is flushed first, as such a death skips the flushing done at exit.
  [[noreturn]] static void DieOf(int signal) {
    std::fflush(nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // The signal is still blocked here, so it stays pending until the next call unblocks it and it
    // takes its default action. If that does not end the process, the exit status tells the
    // signal: 15 gives 143.
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);
  }

  // A reference, so the caller's object must outlive the service; RunIdleService keeps the service
  // local for that.
  const IdleServiceStart& start_;
  sd_bus* bus_ = nullptr;
  uint32_t watch_ = 0;
  int signals_ = -1;
  // Above 0 exactly while a started saver has not been reaped; Reap sets it back to -1 and closes
  // saverFd_ along with it.
  pid_t saver_ = -1;
  int saverFd_ = -1;
  bool fired_ = false;
  bool recheck_ = false;
  bool shieldUp_ = false;
  bool gone_ = false;
  bool ending_ = false;
};

}  // namespace

// Blocks while the service runs. It gives 0 once the idle monitor has left the bus and
// kExitCannotStart on a failure; an ending signal ends the process without a return.
int RunIdleService(const IdleServiceStart& start) {
  IdleService service(start);
  return service.Run();
}

}  // namespace bf::wayland
