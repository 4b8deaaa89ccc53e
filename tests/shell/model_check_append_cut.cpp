// A kill some bytes into the program's append to the local file: the file size
// limit is set that many bytes past the local file's size for the next drop onto
// it, and the write that would pass it kills the process outright (SIGXFSZ, made
// a SIGKILL). The kernel cuts the append's write at that byte, anywhere in a line,
// as a kill between two of the pages a write is copied in does. A write of any
// other file past that size is a kill there, as real as any. The model never
// learns where it landed: the state file says, before the drop, what the drop may
// or may not have done, and that each copy may be cut off inside its bytes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/shell/model_check_run.h"

namespace mivo_model {

namespace {

// The largest cut: a little past the end of any message the model drops.
constexpr int kMostCutBytes = 260;

rlim_t limit_before = RLIM_INFINITY;
struct sigaction xfsz_before {};

void kill_outright(int) { raise(SIGKILL); }

}  // namespace

void ModelRun::kill_in_append_step() {
  const int given = next_number_;
  next_number_ = -1;
  append_cut_ = given > 0 ? given : 1 + pick(kMostCutBytes);
  what_ += " " + std::to_string(append_cut_) + " bytes into the next drop onto the local file";
}

bool ModelRun::arm_append_cut(const std::vector<std::string>& subjects) {
  if (append_cut_ <= 0 || disk_full_) return false;
  struct stat local {};
  const off_t size = ::stat(place_.local_path.c_str(), &local) == 0 ? local.st_size : 0;
  const rlim_t cap = static_cast<rlim_t>(size) + static_cast<rlim_t>(append_cut_);
  append_cut_ = 0;
  killed_cut_ = subjects;
  outside_rng_ = rng_;  // the killed life's steps go on from here
  save_killed_state("killed as its writes passed byte " + std::to_string(cap) + ", " +
                    std::to_string(cap - static_cast<rlim_t>(size)) + " past the local file's end");
  struct sigaction kill_now {};
  kill_now.sa_handler = kill_outright;
  sigemptyset(&kill_now.sa_mask);
  sigaction(SIGXFSZ, &kill_now, &xfsz_before);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit_before = limit.rlim_cur;
  limit.rlim_cur = cap;
  setrlimit(RLIMIT_FSIZE, &limit);
  return true;
}

void ModelRun::disarm_append_cut() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit_before;
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &xfsz_before, nullptr);
  // The drop got through: its copies are whole or not there.
  killed_cut_.clear();
  if (outside_traffic_ || outside_kill_) save_killed_state();
}

}  // namespace mivo_model
