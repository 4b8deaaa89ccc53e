// The lives of the program in processes of their own, and the model's state
// between them.
#include "tests/shell/model_check_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "mailaccess/core/mail.h"
#include "mailaccess/os/commit.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "tests/gui_support/program_start.h"
#include "tests/shell/model_check_answers.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/fast_silence.h"
#include "tests/support/peers.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

using namespace mivo_test;

namespace mivo_model {

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

namespace {

ModelRun* active_run = nullptr;  // the run whose commits the hook counts (a child has one)

// A life hung this long is a failure of its own, whatever the machine's load.
constexpr int kLifeSeconds = 600;
// The random steps are picked among those the model expects to take effect.
constexpr int kLeastEffectivePercent = 75;
// Room for the program's files of any seed's mailbox: the disk is full only once filled.
constexpr size_t kSmallDiskBytes = 16 << 20;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string tail_lines(const std::string& text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n <= lines; ++n) at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
  return text.substr(at);
}

}  // namespace

ModelRun::ModelRun(uint32_t seed, int steps) : seed_(seed), step_limit_(steps), rng_(seed) {}

ModelRun::~ModelRun() {
  silence_.reset();
  proxy_.reset();
  small_disk_.reset();
  if (active_run == this) active_run = nullptr;
}

// Every other seed works on a mailbox of its own, beside one whose name differs
// only in letter case; every third copies by drop rather than moves; every
// fourth fills the disk at some step: half of those a small tmpfs, where each file's
// last page still takes what fits (a recording there takes a hundred changes or so
// before one is refused), the other half a file size limit, which refuses the next one.
void ModelRun::configure() {
  place_.primary = seed_ % 2 ? "INBOX" : "Work";
  place_.other_case = seed_ % 2 ? "" : "work";
  delete_on_copy_ = seed_ % 3 != 0;
  disk_full_seed_ = seed_ % 4 == 2;
  small_disk_seed_ = seed_ % 8 == 2;
  old_settings_ = seed_ % 5 == 3;
  const char* data = std::getenv("XDG_DATA_HOME");
  place_.local_path = std::string(data ? data : ".") + "/mivo/Saved";
}

void ModelRun::set_script(const std::vector<std::string>& steps) {
  script_.clear();
  for (const std::string& text : steps) {
    std::istringstream words(text);
    std::string name;
    ScriptStep step{a_check, -1};
    words >> name;
    if (!(words >> step.number)) step.number = -1;
    bool known = false;
    for (int a = 0; a < action_count; ++a)
      if (name == action_name(static_cast<Action>(a))) {
        step.action = static_cast<Action>(a);
        known = true;
      }
    if (!known) fail("the script names no step \"" + name + "\"");
    script_.push_back(step);
  }
  step_limit_ = static_cast<int>(script_.size());
}

std::string ModelRun::run() {
  configure();
  // Every fourth seed starts with more messages than a window shows: rows out of view stay
  // undrawn, their messages named by number.
  if (messages_ <= 0) messages_ = seed_ % 4 == 3 ? 200 : 6;
  DovecotOptions options;
  // Maildir: Dovecot's mbox storage loses a flag stored while another session appends.
  options.format = MailFormat::maildir;
  options.rawlog = env_number("MIVO_MODEL_RAWLOG", 0) != 0;  // the server's view of a replay
  peer_ = std::make_unique<DovecotPeer>(std::move(options));
  if (!peer_->start()) return "the private Dovecot did not start: " + peer_->error();
  place_.port = peer_->port();
  dovecot_dir_ = peer_->dir();
  // A port of its own for the program's server, where each life's cutting proxy listens; held
  // for the whole seed, so nothing else takes it between the lives.
  port_hold_ = std::make_unique<mivo_test::PortHold>();
  program_port_ = port_hold_->port();
  if (!program_port_) return "no port for the cutting proxy";
  // The SMTP server mail sent goes to, at once or from the outbox.
  smtp_ = std::make_unique<SmtpPeer>();
  if (!smtp_->start()) return "the private SMTP server did not start: " + smtp_->error();
  smtp_mail_dir_ = smtp_->mail_dir();
  const std::string smtp_server = "127.0.0.1:" + std::to_string(smtp_->port());
  const std::string home = std::getenv("HOME");
  const std::string config = home + "/.config/mivo";
  fs_mkdir_all(config, 0700);
  // Only the newest rows get their headers at once: older ones wait to be drawn, as in a large mailbox.
  const std::string delete_on_copy = delete_on_copy_ ? "1" : "0";
  if (old_settings_)
    // Keys in any letter case, as the last version read and wrote them.
    write_file(config + "/MIVO4.INI", "[INIT]\nmailserver=127.0.0.1:" + std::to_string(program_port_) + "\nINBOX=" +
                                          place_.primary +
                                          "\nusername=testuser\nexitconfirm=0\nSHOWOUTBOX=0\ninterval=3600\n"
                                          "initialfastheaders=3\ndeleteoncopy=" + delete_on_copy +
                                          "\nsmtpserver=" + smtp_server + "\n");
  else
    write_file(config + "/MIVO4.INI", "[init]\nMailServer=127.0.0.1:" + std::to_string(program_port_) + "\nInBox=" +
                                          place_.primary +
                                          "\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\nInterval=3600\n"
                                          "InitialFastHeaders=3\nDeleteOnCopy=" + delete_on_copy +
                                          "\nSmtpServer=" + smtp_server + "\n");
  // The local mailbox, empty, and a link to it: the same file under another name.
  const std::string dir = data_folder();
  fs_mkdir_all(dir, 0700);
  if (small_disk_seed_ && env_number("MIVO_MODEL_SMALL_DISK", 1)) {  // 0: the file size limit
    small_disk_ = std::make_unique<SmallDisk>(dir, kSmallDiskBytes);
    static bool told = false;
    if (!small_disk_->mounted() && !std::exchange(told, true))
      std::printf("model check: no tmpfs for the data folder here (%s): a full disk is a file size limit of 0\n",
                  small_disk_->why().c_str());
  }
  write_file(place_.local_path, "");
  if (symlink("Saved", (dir + "/SavedLink").c_str()) != 0) return "cannot link the local mailbox";
  if (!read_world("setup " + std::to_string(messages_))) return report();
  for (char box : {'P', 'A', 'W'})
    for (const BoxMessage& m : world_.boxes[box]) {
      boxes_[box].messages.push_back({m.subject, m.flags, false});
      boxes_[box].ever.insert(m.subject);
    }
  const std::string state = home + "/model.state";
  while (!finished_ && failure_.empty()) {
    ++lives_;
    // The first life's files as the last version left them: the next start is the upgrade's.
    if (lives_ == 2 && old_settings_ && !killed_life_) write_settings_as_the_last_version();
    save(state);
    if (!run_child_life(state, lives_)) break;
  }
  // Steps passed over test nothing: a run made mostly of them has not checked what it claims.
  if (failure_.empty() && !scripted() && done_ >= 20 && effective_ * 100 < done_ * kLeastEffectivePercent)
    fail("only " + std::to_string(effective_) + " of " + std::to_string(done_) + " steps took effect");
  session_forget_login();
  return report();
}

// The last version wrote no marker before the offline entries, named their sections in any
// letter case, and spelt INBOX as the user did.
void ModelRun::write_settings_as_the_last_version() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string settings =
      config && *config ? std::string(config) + "/mivo/MIVO4.INI" : std::string(std::getenv("HOME")) + "/.config/mivo/MIVO4.INI";
  std::istringstream in(read_file(settings));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("%exact-names-below", 0) == 0) continue;
    if (line == "[CACHE]") line = "[cache]";
    if (line == "[RECORD]") line = "[Record]";
    const size_t inbox = line.find("}INBOX=");
    if (inbox != std::string::npos) line.replace(inbox + 1, 5, "inbox");
    out += line + "\n";
  }
  write_file(settings, out);
  steps_.push_back("  (the settings file rewritten as the last version wrote it)");
}

// Starts the next life as a child process of its own and waits for its end:
// an Exit, or the kill the child gives itself.
bool ModelRun::run_child_life(const std::string& state_file, int life) {
  setenv(kChildPort, std::to_string(place_.port).c_str(), 1);
  setenv(kChildState, state_file.c_str(), 1);
  setenv(kChildDovecot, dovecot_dir_.c_str(), 1);
  setenv(kChildProxyPort, std::to_string(program_port_).c_str(), 1);
  setenv(kChildSmtpDir, smtp_mail_dir_.c_str(), 1);
  if (clock_) setenv(kChildClock, std::to_string(clock_).c_str(), 1);
  int out[2];
  if (pipe(out) != 0) {
    fail("no pipe for the program's life");
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    // A pipe, not a file: the child's full disk must not eat its own report.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    const char* argv[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=ModelCheckChild.DISABLED_LivesOneLife", nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(out[1]);
  if (child < 0) {
    close(out[0]);
    fail("could not start the program's life " + std::to_string(life));
    return false;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLifeSeconds);
  bool timed_out = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
      if (output.size() > (1u << 20)) output.erase(0, output.size() - (1u << 19));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      kill(child, SIGKILL);
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!load(state_file)) return false;
  // A disk filled in that life stays full only in it: a kill from outside left its filler behind.
  if (disk_full_seed_ && SmallDisk::is_small_disk(data_folder()) && !SmallDisk::free(data_folder()))
    fail("the small disk of the data folder could not be freed after life " + std::to_string(life));
  if (timed_out) {
    fail("life " + std::to_string(life) + " did not end within " + std::to_string(kLifeSeconds) + " s");
  } else if (killed != killed_life_ || (!killed && !exited)) {
    fail("life " + std::to_string(life) + " ended with status " + std::to_string(status) +
         (killed_life_ ? " before its kill" : "") + ":\n" + tail_lines(output, 40));
  }
  return failure_.empty();
}

void ModelRun::child_life(const std::string& state_file) {
  state_file_ = state_file;
  if (!load(state_file)) return;
  configure();
  place_.port = static_cast<int>(env_number(kChildPort, 0));
  dovecot_dir_ = std::getenv(kChildDovecot) ? std::getenv(kChildDovecot) : "";
  program_port_ = static_cast<int>(env_number(kChildProxyPort, 0));
  smtp_mail_dir_ = std::getenv(kChildSmtpDir) ? std::getenv(kChildSmtpDir) : "";
  proxy_ = std::make_unique<ByteCutProxy>(place_.port, program_port_);
  if (proxy_->port() != program_port_) {
    fail("the cutting proxy could not listen on port " + std::to_string(program_port_));
    save(state_file);
    return;
  }
  if (const long second = env_number(kChildClock, 0)) time_set_fixed(second);
  killed_life_ = false;
  boxes_at_start_ = boxes_told_.size();
  // A start with a cache file for its mailbox is offline from it; without one, online.
  struct stat cache {};
  const std::string cache_file = cache_file_of_primary();
  cache_at_start_ = !cache_file.empty() && ::stat(cache_file.c_str(), &cache) == 0 && S_ISREG(cache.st_mode);
  signal(SIGXFSZ, SIG_IGN);  // a full disk fails the write, as ENOSPC would
  real_full_disk_ = disk_full_seed_ && SmallDisk::is_small_disk(data_folder());
  active_run = this;
  os_set_commit_hook(&ModelRun::commit_hook);
  {
    ModelAnswerer answers(boxes_told_, prompt_answer_, [this] { outside_kill_note(); });
    run_program();
  }
  // A kill from outside armed for the step that ended the life with Exit may land in the Exit.
  if (outside_kill_) disarm_outside_kill();
  os_set_commit_hook(nullptr);
  silence_.reset();
  proxy_.reset();
  // Exit on a full disk could not write the cache: the next start may find an older one.
  if (disk_full_) cache_flags_known_ = false;
  set_disk_full(false);
  save(state_file);
}

// One run of the program through its own entry: the life runs once start-up is
// over, then Exit.
void ModelRun::run_program() {
  bool ran = false;
  when_started([&] {
    ran = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* w = app ? app->primary_window() : nullptr;
    if (!w || !w->session())
      fail("the program started without its window");
    else
      life(app, w);
    if (app) app->on_exit();
  });
  const int code = mivo_run();
  if (!ran) fail("the program ended before its start-up was over");
  if (code != 0) fail("the program ended with " + std::to_string(code));
}

ModelRun::Life ModelRun::life(MivoApp* app, MivoMenuWindow* w) {
  started(app, w);
  while (done_ < step_limit_ && failure_.empty()) {
    // A user's next step comes after the event loop ran what the last one posted.
    QCoreApplication::processEvents();
    const bool kill_armed = kill_at_commit_ > 0;
    const bool outside_armed = outside_delay_us_ > 0;
    commits_ = 0;
    killed_flags_.clear();
    killed_copies_.clear();
    killed_expunges_.clear();
    killed_made_.clear();
    killed_sent_.clear();
    killed_cut_.clear();
    killed_playback_ = false;
    kill_inside_ = true;
    what_.clear();
    acting_msgno_ = 0;
    second_recording_ = 0;
    const size_t boxes_before = boxes_told_.size();
    boxes_at_step_ = boxes_before;
    Outcome out;
    in_step_ = true;
    if (outside_armed) arm_outside_kill();
    if (outside_traffic_) outside_rng_ = rng_;
    const Life end = step(app, w, out);
    in_step_ = false;
    // The kill from outside came after the step: it lands here, as a commit kill the step did not reach.
    const bool outside_after = outside_armed && end != Life::restart && disarm_outside_kill();
    ++done_;
    if (out.effective) ++effective_;
    steps_.push_back(what_ + (out.effective ? "" : "  [no effect]"));
    if (env_number("MIVO_MODEL_TRACE", 0)) {
      steps_.back() += "  {" + model_text() + "}";
      MailSession* s = w->session();
      if (s && s->stream) {
        steps_.back() += " uids";
        for (uint32_t m = 1; m <= s->stream->nmsgs; ++m)
          steps_.back() += " " + std::to_string(s->stream->cache && m <= s->stream->cache_size && s->stream->cache[m - 1] ? s->stream->cache[m - 1]->uid : 0);
      }
    }
    if (cut_armed_ && cut_made()) {
      steps_.back() += "  (the link was cut)";
      // The cut may have ended a second window's connection rather than P's.
      for (const auto& [letter, window] : windows_)
        if ((letter == 'A' || letter == 'W') && window) boxes_[letter].uids_in_doubt = true;
    }
    if (link_ == Link::online) disk_freed_ = false;  // a window online records anew at its next Disconnect
    server_faults_after_step();
    note_open_windows();
    if (failure_.empty()) forget_pending_if_kept(boxes_before, "the step");
    if (failure_.empty()) observe_links(app);
    if (failure_.empty()) check_invariants(w);
    if (failure_.empty() && link_ == Link::offline && !online(w)) judge_window(w, 'P', false);
    if ((kill_armed || outside_after) && failure_.empty() && end != Life::restart) {
      // The step made fewer commits than the kill waited for: it lands after the step.
      killed_flags_.clear();
      killed_copies_.clear();
      killed_expunges_.clear();
      killed_made_.clear();
      killed_sent_.clear();
      killed_cut_.clear();
      killed_playback_ = false;
      die("after the step");
    }
    if (end != Life::goes_on) return end;
    if (outside_traffic_) {
      // A kill waiting in the traffic may land between the steps: as this one left the model.
      outside_rng_ = rng_;
      save_killed_state();
    }
  }
  if (done_ >= step_limit_ && failure_.empty()) finish(app, w);
  return Life::over;
}

int ModelRun::commit_hook(int fd) {
  const int rc = fsync(fd) == 0 ? 0 : -1;
  ModelRun* run = active_run;
  if (run && run->kill_at_commit_ > 0 && run->kill_inside_ && ++run->commits_ >= run->kill_at_commit_) {
    char link[64], path[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    const std::string name = n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
    run->steps_.push_back(run->what_ + "  (killed at its commit " + std::to_string(run->commits_) + ", to " +
                          name.substr(name.rfind('/') + 1) + ")");
    if (run->in_step_) ++run->done_;
    run->die("inside the step");
  }
  return rc;
}

// The kill: the model's state as it stands, with what the step may or may not
// have done, then SIGKILL, with no Exit.
void ModelRun::die(const char* how) {
  os_set_commit_hook(nullptr);
  become_killed(how);
  set_disk_full(false);
  save(state_file_);
  raise(SIGKILL);
  _exit(1);
}

void ModelRun::become_killed(const char* how) {
  // A box the killed step (or the end's Connect, or the Exit) showed before the kill said where
  // its recording went; the next life reads only the boxes it shows itself.
  if (failure_.empty())
    forget_pending_if_kept(boxes_at_step_, in_step_ ? "the killed step" : "killed after the steps");
  // What the killed step may have recorded stays uncounted until the next playback.
  if (!killed_flags_.empty() || !killed_copies_.empty() || killed_playback_) doubtful_records_ = true;
  for (const std::string& f : killed_flags_) may_be_recorded_last(f);
  for (const std::string& c : killed_copies_) {
    boxes_[c[0]].maybe.insert(c.substr(2));
    boxes_[c[0]].ever.insert(c.substr(2));  // its window may list it once it landed
    if (c[0] == 'L') local_doubt_ = true;
  }
  for (const std::string& c : killed_cut_) boxes_['L'].cut.insert(c);
  // Its first change offline makes the window's cache, which the kill may have left empty.
  if (in_step_ && second_recording_) boxes_[second_recording_].cache_in_doubt = true;
  for (ModelMessage& m : boxes_['P'].messages)
    if (std::find(killed_expunges_.begin(), killed_expunges_.end(), m.subject) != killed_expunges_.end())
      m.may_be_gone = true;
  killed_boxes_and_mail();
  playback_killed_ = killed_playback_;
  if (killed_playback_ && !recreated_) {
    // The playback may have sent any of its changes; each must still land once by the next Connect.
    // On a mailbox recreated since they were recorded none can land: they wait, or a box says where.
    for (PendingChange& p : pending_) p.either = true;
  }
  kill_at_commit_ = 0;
  killed_life_ = true;
  local_lock_in_doubt_ = true;  // the kill may have come while the program held the local file's lock
  cache_flags_known_ = false;
  steps_.push_back(std::string("  (killed ") + how + ")");
}

std::string ModelRun::data_folder() const { return place_.local_path.substr(0, place_.local_path.rfind('/')); }

void ModelRun::set_disk_full(bool full) {
  if (disk_full_seed_ && SmallDisk::is_small_disk(data_folder())) {
    if (!(full ? SmallDisk::fill(data_folder()) : SmallDisk::free(data_folder())))
      fail(std::string("the small disk of the data folder could not be ") + (full ? "filled" : "freed"));
    return;
  }
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = full ? 0 : limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// ---- the model's state between the lives ----

void ModelRun::save(const std::string& file) {
  // The small disk holds the data folder alone: the state file is elsewhere.
  const bool full = disk_full_ && !(disk_full_seed_ && SmallDisk::is_small_disk(data_folder()));
  if (full) set_disk_full(false);
  std::ostringstream out;
  out << "rng " << rng_ << "\n";
  out << "counts " << done_ << " " << effective_ << " " << appended_ << " " << step_limit_ << " " << seed_ << " "
      << recreated_ << " " << lives_ << " " << finished_ << " " << killed_life_ << " " << kill_at_commit_ << " "
      << doubtful_records_ << " " << local_doubt_ << " " << cache_flags_known_ << " " << playback_killed_ << " " << local_lock_in_doubt_ << "\n";
  for (const std::string& subject : stale_) out << "stale " << subject << "\n";
  for (const auto& [letter, on] : open_now_) out << "open " << letter << " " << on << "\n";
  for (const auto& [letter, box] : boxes_) {
    for (const ModelMessage& m : box.messages)
      out << "msg " << letter << " " << (m.loose ? 1 : 0) + (m.may_be_gone ? 2 : 0) + (m.cut_off ? 4 : 0) << " " << m.subject << " "
          << flags_text(m.flags) << "\n";
    for (const std::string& s : box.maybe) out << "maybe " << letter << " " << s << "\n";
    for (const std::string& s : box.uncertain) out << "uncertain " << letter << " " << s << "\n";
    for (const std::string& s : box.ever) out << "ever " << letter << " " << s << "\n";
    for (const std::string& s : box.cut) out << "cut " << letter << " " << s << "\n";
    if (box.cache_in_doubt) out << "cache-doubt " << letter << "\n";
    if (box.uids_in_doubt) out << "uids-doubt " << letter << "\n";
  }
  for (const PendingChange& p : pending_)
    out << "pending " << p.kind << " " << p.either << " " << p.subject << " " << p.flag << " " << p.loose << " "
        << p.msgno << " " << p.group << " " << p.doubt_after << "\n";
  for (const auto& [letter, waiting] : second_pending_)
    for (const PendingChange& p : waiting)
      out << "second " << letter << " " << p.kind << " " << p.either << " " << p.subject << " " << p.flag << "\n";
  if (!away_.empty()) out << "away " << away_ << "\n";
  save_boxes(out);
  for (const std::string& t : steps_) out << "step " << escaped(t) << "\n";
  for (const std::string& t : boxes_told_) out << "box " << escaped(t) << "\n";
  if (reordered_) out << "reordered\n";
  if (local_cut_followed_) out << "local-cut-followed\n";
  if (outside_delay_us_) out << "outside " << outside_delay_us_ << "\n";
  for (const ScriptStep& step : script_) out << "script " << step.action << " " << step.number << "\n";
  if (!failure_.empty()) out << "failure " << escaped(failure_) << "\n";
  write_file(file + ".new", out.str());
  fs_rename(file + ".new", file);
  if (full) set_disk_full(true);
}

bool ModelRun::load(const std::string& file) {
  const std::string text = read_file(file);
  if (text.empty()) {
    fail("the model's state file " + file + " cannot be read");
    return false;
  }
  boxes_.clear();
  pending_.clear();
  second_pending_.clear();
  away_.clear();
  steps_.clear();
  boxes_told_.clear();
  script_.clear();
  failure_.clear();
  stale_.clear();
  made_.clear();
  sent_.clear();
  open_before_.clear();
  open_now_.clear();
  reordered_ = false;
  local_cut_followed_ = false;
  outside_delay_us_ = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(rest);
    char letter = 0;
    if (key == "rng") {
      words >> rng_;
    } else if (key == "counts") {
      words >> done_ >> effective_ >> appended_ >> step_limit_ >> seed_ >> recreated_ >> lives_ >> finished_ >>
          killed_life_ >> kill_at_commit_ >> doubtful_records_ >> local_doubt_ >> cache_flags_known_ >> playback_killed_ >>
          local_lock_in_doubt_;
    } else if (key == "stale") {
      stale_.insert(rest);
    } else if (key == "open") {
      int on = 0;
      words >> letter >> on;
      open_before_[letter] = on != 0;
      open_now_[letter] = on != 0;  // until this life's first step says otherwise
    } else if (key == "msg") {
      ModelMessage m;
      std::string flag;
      int doubt = 0;  // 1: loose, 2: may be gone, 4: cut off
      words >> letter >> doubt >> m.subject;
      m.loose = doubt & 1;
      m.may_be_gone = doubt & 2;
      m.cut_off = doubt & 4;
      while (words >> flag) m.flags.insert(flag);
      boxes_[letter].messages.push_back(m);
    } else if (key == "maybe" || key == "uncertain" || key == "ever" || key == "cut") {
      words >> letter;
      std::string value;
      std::getline(words >> std::ws, value);
      BoxModel& box = boxes_[letter];
      if (key == "maybe") box.maybe.insert(value);
      if (key == "uncertain") box.uncertain.insert(value);
      if (key == "ever") box.ever.insert(value);
      if (key == "cut") box.cut.insert(value);
    } else if (key == "pending") {
      int kind = 0;
      PendingChange p;
      words >> kind >> p.either >> p.subject >> p.flag >> p.loose >> p.msgno >> p.group >> p.doubt_after;
      p.kind = static_cast<PendingChange::Kind>(kind);
      pending_.push_back(p);
    } else if (key == "second") {
      int kind = 0;
      PendingChange p;
      words >> letter >> kind >> p.either >> p.subject >> p.flag;
      p.kind = static_cast<PendingChange::Kind>(kind);
      second_pending_[letter].push_back(p);
    } else if (key == "away") {
      words >> away_;
    } else if (key == "step") {
      steps_.push_back(unescaped(rest));
    } else if (key == "box") {
      boxes_told_.push_back(unescaped(rest));
    } else if (key == "script") {
      int action = 0;
      ScriptStep step{a_check, -1};
      words >> action >> step.number;
      step.action = static_cast<Action>(action);
      script_.push_back(step);
    } else if (key == "reordered") {
      reordered_ = true;
    } else if (key == "cache-doubt") {
      words >> letter;
      boxes_[letter].cache_in_doubt = true;
    } else if (key == "uids-doubt") {
      words >> letter;
      boxes_[letter].uids_in_doubt = true;
    } else if (key == "local-cut-followed") {
      local_cut_followed_ = true;
    } else if (key == "outside") {
      words >> outside_delay_us_;
    } else if (key == "failure") {
      failure_ = unescaped(rest);
    } else {
      load_boxes(key, words);
    }
  }
  return true;
}

// The model in one line, for a traced step list.
std::string ModelRun::model_text() const {
  std::string text;
  for (const ModelMessage& m : boxes_.at('P').messages)
    text += m.subject + "[" + flags_text(m.flags) + "]" + (m.may_be_gone ? "(or gone) " : " ");
  for (const PendingChange& p : pending_)
    text += std::string("| ") +
            (p.kind == PendingChange::create_box   ? "create "
             : p.kind == PendingChange::remove_box ? "remove "
             : p.kind == PendingChange::copy       ? "copy "
             : p.kind == PendingChange::set_flag   ? "+"
                                                   : "-") +
            p.flag + " " + p.subject + (p.either ? "?" : "") + " ";
  for (const std::string& u : boxes_.at('P').uncertain) text += "| " + u + "?? ";
  for (const auto& [letter, waiting] : second_pending_)
    for (const PendingChange& p : waiting)
      text += std::string("| ") + letter + (p.kind == PendingChange::set_flag ? " +" : " -") + p.flag + " " + p.subject +
              (p.either ? "? " : " ");
  if (!away_.empty()) text += "| away as " + away_ + " ";
  return text;
}

void ModelRun::fail(const std::string& why) {
  if (!failure_.empty()) return;
  failure_ = why;
  outside_kill_note();  // a kill from outside must not lose it
}

std::string ModelRun::report() const {
  if (failure_.empty()) {
    if (!env_number("MIVO_MODEL_TRACE", 0)) return "";
    std::string text = "seed " + std::to_string(seed_) + " held:\n";
    for (size_t i = 0; i < steps_.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + steps_[i] + "\n";
    std::fputs(text.c_str(), stdout);
    return "";
  }
  std::string text = "seed " + std::to_string(seed_) + ": " + failure_ + "\nsteps:\n";
  for (size_t i = 0; i < steps_.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + steps_[i] + "\n";
  text += "replay: " + (messages_ != 6 ? "MIVO_MODEL_MESSAGES=" + std::to_string(messages_) + " " : std::string()) +
          "MIVO_MODEL_SEED=" + std::to_string(seed_) + " MIVO_MODEL_RUNS=1 MIVO_MODEL_STEPS=" +
          std::to_string(step_limit_) + " shell_tests --gtest_filter='ModelCheck.*'\n";
  if (peer_ && env_number("MIVO_MODEL_RAWLOG", 0)) {
    // The server's side of each connection, copied out before the server's directory goes.
    const std::string kept = "/tmp/mivo-model-rawlog-" + std::to_string(seed_);
    std::error_code ec;
    std::filesystem::remove_all(kept, ec);
    std::filesystem::copy(peer_->dir() + "/rawlog", kept, std::filesystem::copy_options::recursive, ec);
    text += "the server's traffic: " + kept + (ec ? " (not copied: " + ec.message() + ")" : "") + "\n";
  }
  if (!boxes_told_.empty()) {
    text += "boxes:\n";
    for (const std::string& t : boxes_told_) text += "  " + t + "\n";
  }
  return text;
}

}  // namespace mivo_model
