// The kill from outside: a thread of the life's process sleeps a seeded delay
// into the next step and SIGKILLs the process, wherever the program is then:
// inside a write between commits, inside an expunge, in a network wait. The
// model never learns where it landed, so the state file holds, before the step
// acts and again each time it grows, what the step may or may not have done.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "tests/shell/model_check_run.h"

namespace mivo_model {

class ModelRun::OutsideKill {
 public:
  explicit OutsideKill(long delay_us) : thread_([this, delay_us] { wait(delay_us); }) {}
  ~OutsideKill() {
    cancel();
    thread_.join();
  }
  OutsideKill(const OutsideKill&) = delete;
  OutsideKill& operator=(const OutsideKill&) = delete;

  // Once the kill is under way this never returns: the process is going.
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    woken_.notify_all();
  }
  // Held, the kill waits for its release.
  std::mutex& hold() { return mutex_; }

 private:
  void wait(long delay_us) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_.wait_for(lock, std::chrono::microseconds(delay_us), [this] { return cancelled_; })) return;
    kill(getpid(), SIGKILL);
    for (;;) pause();  // holding the lock: nothing of the main thread's goes on
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool cancelled_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

// The delay is spread over octaves, from 50 µs to seconds: most steps are over
// in milliseconds, a Connect with its playback takes longer.
void ModelRun::kill_anytime_step() {
  const int given = next_number_;
  next_number_ = -1;
  if (given > 0) {
    outside_delay_us_ = given;
  } else {
    const long octave = 50L << std::uniform_int_distribution<int>(0, 15)(rng_);
    outside_delay_us_ = octave + std::uniform_int_distribution<long>(0, octave - 1)(rng_);
  }
  what_ += " " + std::to_string(outside_delay_us_) + " us into the next step";
}

void ModelRun::arm_outside_kill() {
  outside_rng_ = rng_;  // where the kill lands must not change the steps after it
  save_killed_state();
  outside_kill_ = std::make_shared<OutsideKill>(outside_delay_us_);
}

bool ModelRun::disarm_outside_kill() {
  if (!outside_kill_) return false;
  outside_kill_->cancel();
  outside_kill_.reset();
  outside_delay_us_ = 0;
  return true;
}

void ModelRun::outside_kill_note() {
  if (outside_kill_) save_killed_state();
}

void ModelRun::hold_outside_kill() {
  if (outside_kill_) outside_kill_->hold().lock();
}

void ModelRun::release_outside_kill() {
  if (!outside_kill_) return;
  save_killed_state();
  outside_kill_->hold().unlock();
}

// The state file as the kill would leave it now; the model itself goes on as it was.
void ModelRun::save_killed_state() {
  if (saving_killed_) return;  // a failure found while the killed state is made
  saving_killed_ = true;
  const std::map<char, BoxModel> boxes = boxes_;
  const std::vector<PendingChange> pending = pending_;
  const std::vector<std::string> steps = steps_;
  const bool doubtful = doubtful_records_, local = local_doubt_, playback = playback_killed_, killed = killed_life_,
             known = cache_flags_known_;
  const int kill_at = kill_at_commit_, done = done_;
  const size_t scanned = boxes_scanned_;
  const std::string failure = failure_;
  const std::mt19937 rng = rng_;
  const long delay = outside_delay_us_;

  rng_ = outside_rng_;
  outside_delay_us_ = 0;
  if (in_step_) {
    ++done_;
    steps_.push_back((what_.empty() ? std::string("the next step") : what_) + "  (the kill from outside, " +
                     std::to_string(delay) + " us into it, landed in it)");
  }
  become_killed(in_step_ ? "from outside" : "from outside, in the Exit");
  save(state_file_);

  boxes_ = boxes;
  pending_ = pending;
  steps_ = steps;
  doubtful_records_ = doubtful;
  local_doubt_ = local;
  playback_killed_ = playback;
  killed_life_ = killed;
  cache_flags_known_ = known;
  kill_at_commit_ = kill_at;
  done_ = done;
  boxes_scanned_ = scanned;
  failure_ = failure;
  rng_ = rng;
  outside_delay_us_ = delay;
  saving_killed_ = false;
}

}  // namespace mivo_model
