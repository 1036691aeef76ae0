// The gate of a check of the run's target that goes on beside the run.
#include "platform/emu/target_gate.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/emu/emu.h"

namespace emu::detail {

namespace {

struct held_piece {
  int fd;
  std::string bytes;
};

struct gate_state {
  target_gate gate;
  bool set = false;
  int verdict = -1;  // -1 while the check goes on, else as it said
  std::vector<held_piece> held;
  int output_error = 0;
};
gate_state* g = nullptr;

void write_out(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (fd == 1 && g->output_error == 0) g->output_error = n < 0 ? errno : EIO;
      return;
    }
    done += size_t(n);
  }
}

// The check's word taken: what was held goes out, or is dropped.
void decide(int verdict) {
  g->verdict = verdict;
  if (verdict == 1)
    for (const held_piece& p : g->held) write_out(p.fd, p.bytes);
  g->held.clear();
}

// The verdict, once there is one; waiting for it where asked.
int verdict_now(bool wait) {
  if (g->verdict < 0) {
    int v = wait ? g->gate.wait() : g->gate.state();
    if (v >= 0) decide(v);
  }
  return g->verdict;
}

}  // namespace

bool gated_output(int fd, const void* bytes, size_t n) {
  if (!g || !g->set) return false;
  int v = verdict_now(false);
  if (v == 1) return false;
  if (v < 0) g->held.push_back({fd, std::string(static_cast<const char*>(bytes), n)});
  return true;
}

bool open_gate_for_input() { return !g || !g->set || verdict_now(true) == 1; }

bool target_may_be_written() { return !g || !g->set || verdict_now(true) == 1; }

int gate_output_error() { return g ? g->output_error : 0; }

void reset_target_gate() {
  if (g) *g = gate_state();
}

}  // namespace emu::detail

namespace emu {

void set_target_gate(const target_gate& gate) {
  if (!detail::g) detail::g = new detail::gate_state;
  *detail::g = detail::gate_state();
  detail::g->gate = gate;
  detail::g->set = true;
}

int settle_target_gate() {
  if (!detail::g || !detail::g->set) return 1;
  return detail::verdict_now(true);
}

}  // namespace emu
