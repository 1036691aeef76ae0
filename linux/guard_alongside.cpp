// The check of a large target beside its run, in a thread of its own.
#include "linux/guard_alongside.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "linux/dos_text.h"
#include "platform/emu/emu.h"

namespace front {

namespace {

struct check {
  std::thread reader;
  std::atomic<bool> ended{false};
  bool judged = false;
  text_verdict verdict;
  std::function<std::string(const text_verdict&)> cause;
  bool joined = false;

  check() = default;
  check(const check&) = delete;
  check& operator=(const check&) = delete;
  ~check() { wait(); }

  int word() const { return judged && !verdict.dos_text ? 0 : 1; }
  int wait() {
    if (!joined && reader.joinable()) reader.join();
    joined = true;
    return word();
  }
};
std::unique_ptr<check> g_check;

}  // namespace

bool judge_alongside(int fd, const std::function<std::string(const text_verdict&)>& cause) {
  g_check.reset();
  auto c = std::make_unique<check>();
  c->cause = cause;
  check* p = c.get();
  try {
    // A file that cannot be read is left to the run, as before it.  The
    // ending signals are the run's thread's alone: the signal exit
    // removes the work files, which that thread must not be making
    // meanwhile.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      c->reader = std::thread([p, fd] {
        p->judged = judge_descriptor(fd, &p->verdict);
        p->ended.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  } catch (const std::system_error&) {
    return false;
  }
  g_check = std::move(c);
  emu::target_gate gate;
  gate.state = [p] { return p->ended.load(std::memory_order_acquire) ? p->wait() : -1; };
  gate.wait = [p] { return p->wait(); };
  emu::set_target_gate(gate);
  return true;
}

std::string judged_alongside() {
  if (!g_check) return std::string();
  emu::settle_target_gate();
  std::unique_ptr<check> c = std::move(g_check);
  c->wait();
  return c->word() == 0 ? c->cause(c->verdict) : std::string();
}

}  // namespace front
