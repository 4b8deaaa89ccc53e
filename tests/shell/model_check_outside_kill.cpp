// The kill from outside: a thread of the life's process sleeps a seeded delay
// into the next step and SIGKILLs the process, wherever the program is then:
// inside a write between commits, inside an expunge, in a network wait. Or the
// cutting proxy's relay thread SIGKILLs it some bytes into the traffic after the
// program's next command of a kind (a copy, a store, an expunge...), in this
// step or a later one of the life: in the middle of that exchange. The model
// never learns where it landed, so the state file holds, before each step acts
// and again each time that grows, and between the steps, what the step may or
// may not have done.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "tests/shell/model_check_run.h"
#include "tests/support/cutting_proxy.h"

namespace mivo_model {

class ModelRun::OutsideKill {
 public:
  // delay_us < 0: no time of its own, only fire() kills.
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
  // The kill now, from another thread; none while it is held or taken back.
  void fire() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || cancelled_) return;
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }

 private:
  void wait(long delay_us) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (delay_us < 0) {
      woken_.wait(lock, [this] { return cancelled_; });
      return;
    }
    if (woken_.wait_for(lock, std::chrono::microseconds(delay_us), [this] { return cancelled_; })) return;
    kill(getpid(), SIGKILL);
    for (;;) pause();  // holding the lock: nothing of the main thread's goes on
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool cancelled_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

namespace {

// The commands a kill in the traffic comes after; "\n": whichever comes next.
const char* const kTrafficTriggers[] = {"\n", " COPY ", " STORE ", " EXPUNGE", " SELECT ", " FETCH "};

}  // namespace

// Half the kills are timed: the delay is spread over octaves, from 50 µs to
// seconds, as most steps are over in milliseconds and a Connect with its
// playback takes longer. The others come in the traffic.
void ModelRun::kill_anytime_step() {
  const int given = next_number_;
  next_number_ = -1;
  if (given > 0 || scripted() || std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
    if (given > 0) {
      outside_delay_us_ = given;
    } else {
      const long octave = 50L << std::uniform_int_distribution<int>(0, 15)(rng_);
      outside_delay_us_ = octave + std::uniform_int_distribution<long>(0, octave - 1)(rng_);
    }
    what_ += " " + std::to_string(outside_delay_us_) + " us into the next step";
    return;
  }
  const int trigger = std::uniform_int_distribution<int>(0, std::size(kTrafficTriggers) - 1)(rng_);
  const bool to_client = std::uniform_int_distribution<int>(0, 2)(rng_) != 0;
  // A command line is short; an answer may be long.
  const size_t most = !to_client ? 48 : std::uniform_int_distribution<int>(0, 1)(rng_) ? 64 : 2400;
  const size_t offset = std::uniform_int_distribution<size_t>(0, most)(rng_);
  const std::string text = kTrafficTriggers[trigger];
  what_ += " " + std::to_string(offset) + " bytes " + (to_client ? "to the program" : "to the server") +
           " after its next " +
           (text == "\n" ? std::string("command") : text.substr(1, text.find_last_not_of(' '))) + " line";
  outside_kill_ = std::make_shared<OutsideKill>(-1);
  outside_traffic_ = true;
  outside_rng_ = rng_;
  save_killed_state();
  std::weak_ptr<OutsideKill> killer = outside_kill_;
  proxy_->set_cut_call([killer] {
    if (std::shared_ptr<OutsideKill> k = killer.lock()) k->fire();
  });
  proxy_->arm(text,
              to_client ? mivo_test::ByteCutProxy::Direction::to_client
                        : mivo_test::ByteCutProxy::Direction::to_server,
              offset, mivo_test::ByteCutProxy::Fault::close);
}

void ModelRun::arm_outside_kill() {
  outside_rng_ = rng_;  // where the kill lands must not change the steps after it
  save_killed_state();
  outside_kill_ = std::make_shared<OutsideKill>(outside_delay_us_);
}

bool ModelRun::disarm_outside_kill() {
  if (!outside_kill_) return false;
  if (outside_traffic_ && proxy_) {
    proxy_->set_cut_call({});
    proxy_->disarm();
  }
  outside_kill_->cancel();
  outside_kill_.reset();
  outside_delay_us_ = 0;
  outside_traffic_ = false;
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

// The state file as the kill would leave it now; the model itself goes on as it was. The
// killed state is made on copies swapped in, so that what the running step holds of the
// model's boxes and changes stays where it is.
void ModelRun::save_killed_state(const std::string& landing) {
  if (saving_killed_) return;  // a failure found while the killed state is made
  saving_killed_ = true;
  std::map<char, BoxModel> boxes = boxes_;
  std::vector<PendingChange> pending = pending_;
  const std::map<char, std::vector<PendingChange>> second = second_pending_;
  std::vector<std::string> steps = steps_;
  const std::map<std::string, Made> made = made_;
  const std::map<std::string, Sent> sent = sent_;
  boxes_.swap(boxes);
  pending_.swap(pending);
  steps_.swap(steps);
  const bool doubtful = doubtful_records_, local = local_doubt_, playback = playback_killed_,
             killed = killed_life_, known = cache_flags_known_;
  const int kill_at = kill_at_commit_, done = done_;
  const size_t scanned = boxes_scanned_;
  const std::string failure = failure_;
  const std::mt19937 rng = rng_;
  const long delay = outside_delay_us_;

  rng_ = outside_rng_;
  outside_delay_us_ = 0;
  if (in_step_) {
    ++done_;
    const std::string how = !landing.empty()
                                ? landing
                                : "the kill from outside" +
                                      (outside_traffic_ ? std::string(" in the traffic")
                                                        : ", " + std::to_string(delay) + " us into it") +
                                      ", landed in it";
    steps_.push_back((what_.empty() ? std::string("the next step") : what_) + "  (" + how + ")");
  }
  become_killed(!landing.empty() ? "inside the step"
                : in_step_       ? "from outside"
                                 : "from outside, after the steps or in the Exit");
  save(state_file_);

  boxes_.swap(boxes);
  pending_.swap(pending);
  steps_.swap(steps);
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
  made_ = made;
  sent_ = sent;
  second_pending_ = second;
  saving_killed_ = false;
}

}  // namespace mivo_model
