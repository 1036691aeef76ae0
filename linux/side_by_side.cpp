// korvelt's runs side by side: a few worker processes, each running one
// file after another with its output held in files of memory that
// korvelt passes on in the order of the files.
#include "linux/side_by_side.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/host.h"
#include "linux/signals.h"

namespace front {

unsigned runs_at_once(unsigned asked) {
  if (asked > 0) return asked;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_ending = 0;
// The ending signals' actions before the runs: korvelt's own exit, or
// ignored as the caller had them; each worker takes them back.
struct sigaction g_actions[4];

void on_ending(int signal_number) {
  if (g_ending == 0) g_ending = signal_number;
}

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : ending_signals) sigaddset(&set, s);
  return set;
}

bool write_whole(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

bool read_whole(int fd, void* bytes, size_t n) {
  char* p = static_cast<char*>(bytes);
  for (size_t done = 0; done < n;) {
    ssize_t r = read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// What a worker says when a run has ended: the job's number and whether
// its file was converted.
struct ended_message {
  uint32_t job;
  uint32_t converted;
};

// A worker process: jobs' numbers in on `orders`, each run's end out on
// `ended`; a run's standard output and error go to `out` and `err`
// (one file where both lead to one place), which korvelt reads.
struct worker {
  pid_t pid = -1;
  int orders = -1, ended = -1;           // korvelt's ends of the pipes
  int out = -1, err = -1;                // the files of memory, shared
  long job = -1;                         // the run under way, -1 when idle
  off_t out_passed = 0, err_passed = 0;  // of it, what is passed on already
};

// Empties a file of memory for the next run's output.
void empty(int fd) {
  // A file of memory is always cut: what the last run said is gone.
  if (fd >= 0 && ftruncate(fd, 0) == 0) lseek(fd, 0, SEEK_SET);
}

// The worker's side: a run at a time, its output from the start of the
// files of memory, which korvelt empties before each order (a stream
// that leads nowhere stays so), the ending signals held off between runs.
[[noreturn]] void work(const std::vector<side_job>& jobs, int orders, int ended, int out, int err,
                       bool one, const sigset_t& open) {
  if (out >= 0) dup2(out, 1);
  if (one) dup2(out, 2);
  if (err >= 0) dup2(err, 2);
  note_summary(std::string());
  for (size_t i = 0; i < 4; ++i) sigaction(ending_signals[i], &g_actions[i], nullptr);
  const sigset_t ending = ending_set();
  uint32_t job = 0;
  const side_job* last = nullptr;
  while (read_whole(orders, &job, sizeof job) && job < jobs.size()) {
    sigprocmask(SIG_SETMASK, &open, nullptr);
    ended_message m = {job, jobs[job].run() ? 1U : 0U};
    // Ended by itself: what comes now is no part of it.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    last = &jobs[job];
    if (!write_whole(ended, &m, sizeof m)) break;
  }
  if (last && last->after) last->after();
  _exit(0);
}

// Where the held output is: a file of memory, else an unnamed file.
int memory_file() {
  int fd = memfd_create("korvelt-run", MFD_CLOEXEC);
  if (fd < 0) fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd;
}

// Whether standard output and error lead to one file: then one file of
// memory takes both, and what a run says keeps its order.
bool one_stream() {
  struct stat o;
  struct stat e;
  return fstat(1, &o) == 0 && fstat(2, &e) == 0 && o.st_dev == e.st_dev && o.st_ino == e.st_ino;
}

// A stream to the null device stays so: the run sees the device, as it
// would one after the other, and nothing is held.
bool leads_nowhere(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

bool shares_a_file(const side_job& a, const side_job& b) {
  for (const std::string& x : a.files)
    for (const std::string& y : b.files)
      if (x == y) return true;
  return false;
}

// A run's outcome, and what it said, until it is passed on.
struct job_state {
  bool started = false, ended = false;
  bool converted = false;
  bool by_itself = false;  // ended by itself, not by a signal
  int signal = 0;          // the signal that ended its worker, if one did
  std::string held_out, held_err;
};

class pool {
 public:
  pool(const std::vector<side_job>& jobs, unsigned at_once)
      : jobs_(jobs),
        state_(jobs.size()),
        workers_(std::min<size_t>(at_once < 1 ? 1 : at_once, jobs.size())),
        keep_out_(!leads_nowhere(1)),
        keep_err_(!leads_nowhere(2)),
        one_(keep_out_ && keep_err_ && one_stream()) {}
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;
  ~pool() {
    for (worker& w : workers_) close_worker(&w);
  }

  // False when a signal came.
  bool run(const sigset_t& open) {
    while (passed_ < jobs_.size()) {
      if (g_ending) return false;
      hand_out(open);
      wait_for_news(open);
      pass_on();
    }
    return true;
  }

  // After a signal: the runs under way get it too; idle workers are told
  // to end; all that was said is passed on.
  void end_all(int signal_number, const sigset_t& open) {
    for (worker& w : workers_) {
      if (w.pid < 0) continue;
      if (w.job >= 0)
        kill(w.pid, signal_number);
      else
        stop_orders(&w);
    }
    while (busy() > 0) wait_for_news(open);
    for (; passed_ < next_; ++passed_) flush(&state_[passed_]);
  }

  std::vector<bool> outcomes() const {
    std::vector<bool> converted;
    for (const job_state& s : state_) converted.push_back(s.ended && s.converted);
    return converted;
  }
  std::vector<bool> done() const {
    std::vector<bool> ended;
    for (const job_state& s : state_) ended.push_back(s.ended && s.by_itself);
    return ended;
  }

 private:
  size_t busy() const {
    size_t n = 0;
    for (const worker& w : workers_) n += w.job >= 0;
    return n;
  }

  bool may_start(size_t i) const {
    for (size_t k = passed_; k < i; ++k)
      if (!state_[k].ended && shares_a_file(jobs_[k], jobs_[i])) return false;
    return true;
  }

  bool start_worker(worker* w, const sigset_t& open) {
    int orders[2];
    int ended[2];
    if (pipe2(orders, O_CLOEXEC) != 0) return false;
    if (pipe2(ended, O_CLOEXEC) != 0) {
      close(orders[0]);
      close(orders[1]);
      return false;
    }
    int out = keep_out_ || one_ ? memory_file() : -1;
    int err = keep_err_ && !one_ ? memory_file() : -1;
    bool made = (out >= 0 || !(keep_out_ || one_)) && (err >= 0 || !(keep_err_ && !one_));
    pid_t pid = made ? fork() : -1;
    if (pid == 0) {
      close(orders[1]);
      close(ended[0]);
      for (worker& other : workers_) close_fds(&other);
      work(jobs_, orders[0], ended[1], out, err, one_, open);
    }
    close(orders[0]);
    close(ended[1]);
    if (pid < 0) {
      for (int fd : {orders[1], ended[0], out, err})
        if (fd >= 0) close(fd);
      return false;
    }
    *w = worker();
    w->pid = pid;
    w->orders = orders[1];
    w->ended = ended[0];
    w->out = out;
    w->err = err;
    return true;
  }

  // The next runs to idle workers, in order; a worker made where none is.
  // Once every run is handed out, an idle worker is let go.
  void hand_out(const sigset_t& open) {
    for (worker& w : workers_)
      if (next_ >= jobs_.size() && w.pid > 0 && w.job < 0) retire(&w);
    for (worker& w : workers_) {
      if (next_ >= jobs_.size() || !may_start(next_)) return;
      if (w.job >= 0) continue;
      if (w.pid < 0 && !start_worker(&w, open)) {
        // No process to be had: this one runs here, alone.
        if (busy() > 0) continue;
        run_here(next_++);
        continue;
      }
      // Emptied here, before the order: korvelt reads a run's output as it
      // comes, and must not take the last run's for the next one's.
      empty(w.out);
      empty(w.err);
      uint32_t job = uint32_t(next_);
      if (!write_whole(w.orders, &job, sizeof job)) {
        retire(&w);
        continue;
      }
      w.job = long(next_);
      w.out_passed = w.err_passed = 0;
      state_[next_++].started = true;
    }
  }

  void run_here(size_t i) {
    job_state& s = state_[i];
    s.started = true;
    s.converted = jobs_[i].run();
    if (jobs_[i].after) jobs_[i].after();
    s.ended = s.by_itself = true;
  }

  // Waits for a run's end, or a while, while korvelt may take a signal.
  void wait_for_news(const sigset_t& open) {
    std::vector<pollfd> fds;
    std::vector<worker*> whose;
    for (worker& w : workers_) {
      if (w.pid < 0 || w.job < 0) continue;
      fds.push_back({w.ended, POLLIN, 0});
      whose.push_back(&w);
    }
    if (fds.empty()) return;
    // The first run not passed on speaks as it goes: looked at this often.
    timespec tick = {0, 50L * 1000 * 1000};
    int n = ppoll(fds.data(), fds.size(), &tick, &open);
    for (size_t k = 0; n > 0 && k < fds.size(); ++k)
      if (fds[k].revents) hear(whose[k]);
  }

  // What a worker says: a run's end, or its own end (killed).
  void hear(worker* w) {
    ended_message m;
    job_state& s = state_[size_t(w->job)];
    if (read_whole(w->ended, &m, sizeof m) && long(m.job) == w->job) {
      take_output(w, &s);
      s.ended = s.by_itself = true;
      s.converted = m.converted != 0;
      w->job = -1;
      return;
    }
    // Its run was cut off: what it said is in its files all the same.
    take_output(w, &s);
    int status = 0;
    while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    w->pid = -1;
    s.ended = true;
    s.by_itself = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    s.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    w->job = -1;
    close_worker(w);
  }

  // What the run of worker w said since it was last looked at.
  static void take_output(worker* w, job_state* s) {
    if (w->out >= 0) read_new(w->out, &w->out_passed, &s->held_out);
    if (w->err >= 0) read_new(w->err, &w->err_passed, &s->held_err);
  }

  static void read_new(int fd, off_t* from, std::string* into) {
    char block[65536];
    for (;;) {
      ssize_t n = pread(fd, block, sizeof block, *from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      into->append(block, size_t(n));
      *from += n;
    }
  }

  static void flush(job_state* s) {
    write_out(1, &s->held_out);
    write_out(2, &s->held_err);
  }

  static void write_out(int fd, std::string* text) {
    write_whole(fd, text->data(), text->size());
    text->clear();
  }

  // A run that something else ended says so, in its place.
  void say_if_killed(size_t i) const {
    const job_state& s = state_[i];
    if (g_ending || s.signal == 0) return;
    write_all(2, "korvelt: " + jobs_[i].name + ": not converted: its run was ended by signal " +
                     std::to_string(s.signal) + "\n");
  }

  // The first run not passed on speaks as it goes; the rest wait for it.
  void pass_on() {
    while (passed_ < next_) {
      job_state& s = state_[passed_];
      if (!s.ended)
        for (worker& w : workers_)
          if (w.job == long(passed_)) take_output(&w, &s);
      flush(&s);
      if (!s.ended) return;
      say_if_killed(passed_);
      ++passed_;
    }
  }

  static void stop_orders(worker* w) {
    if (w->orders >= 0) close(w->orders);
    w->orders = -1;
  }

  static void close_fds(worker* w) {
    for (int* fd : {&w->orders, &w->ended, &w->out, &w->err}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // A worker that will take no more runs: told so, and waited for.
  static void retire(worker* w) {
    stop_orders(w);
    if (w->pid > 0)
      while (waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    w->pid = -1;
    close_fds(w);
  }

  static void close_worker(worker* w) { retire(w); }

  const std::vector<side_job>& jobs_;
  std::vector<job_state> state_;
  std::vector<worker> workers_;
  const bool keep_out_, keep_err_;  // standard output, error lead somewhere
  const bool one_;
  size_t next_ = 0, passed_ = 0;
};

}  // namespace

std::vector<bool> run_side_by_side(const std::vector<side_job>& jobs, unsigned at_once,
                                   const interrupted_note& interrupted) {
  // The ending signals are held but while korvelt waits for its runs:
  // then they only mark that korvelt is to end.
  const sigset_t ending = ending_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  struct sigaction marked = {};
  marked.sa_handler = on_ending;
  sigemptyset(&marked.sa_mask);
  for (size_t i = 0; i < 4; ++i) {
    sigaction(ending_signals[i], nullptr, &g_actions[i]);
    if (g_actions[i].sa_handler != SIG_IGN) sigaction(ending_signals[i], &marked, nullptr);
  }
  sigset_t open = before;
  for (int s : ending_signals) sigdelset(&open, s);
  g_ending = 0;
  std::vector<bool> converted;
  {
    pool p(jobs, at_once);
    if (!p.run(open)) {
      int signal_number = g_ending;
      p.end_all(signal_number, open);
      write_all(2, interrupted(p.outcomes(), p.done()));
      _exit(128 + signal_number);
    }
    converted = p.outcomes();
  }
  for (size_t i = 0; i < 4; ++i) sigaction(ending_signals[i], &g_actions[i], nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return converted;
}

}  // namespace front
