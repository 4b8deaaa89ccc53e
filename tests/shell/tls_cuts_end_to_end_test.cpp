// A link that is cut or goes silent inside the TLS handshake of a Connect or
// inside a TLS record after the login, against the same cut over plain TCP
// (there: inside the answer to the client's first line, or to the same fetch).
// The whole program through its own entry against the private Dovecot behind
// a relay that cuts, each row once in plain and once over TLS from the first
// byte: both show the same boxes, go offline and record the next change, and
// the server reads as many STOREs (Dovecot's raw log) and holds the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/app/mivo_app.h"
#include "shell/app/mivo_main.h"
#include "shell/commands/cmd.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/program_start.h"
#include "tests/support/cutting_proxy.h"
#include "tests/support/fast_silence.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/second_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

using namespace mivo_test;

namespace {

using Fault = ByteCutProxy::Fault;
using Direction = ByteCutProxy::Direction;

std::string mbox(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    const std::string s = "m" + std::to_string(n);
    text += "From a@example.org Mon Jan  1 10:00:00 2024\nFrom: a@example.org\nTo: testuser@example.org\nSubject: " +
            s + "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody of " + s + ", long enough to fill a record\n\n";
  }
  return text;
}

struct Row {
  const char* name;
  bool in_handshake;  // 10 bytes into the answer to Connect's first bytes; otherwise to a text fetch after login
  Fault fault;
};

// What one run showed and left on the server.
struct Outcome {
  std::vector<std::string> boxes;  // shown by the cut, the server's name made "SERVER"
  bool offline = false;
  bool recording = false;
  bool next_change_recorded = false;
  bool connected_again = false;
  std::string held;  // what imaplib reads on the server afterwards
  int stores = 0;    // STORE commands the server read, over every session
};

class TlsCuts : public ::testing::Test {
 protected:
  TlsCuts() { use_home(home.path()); }
  ~TlsCuts() override { session_forget_login(); }

  void SetUp() override { ASSERT_FALSE(test_certificates().empty()); }

  Outcome run_row(const Row& row, bool tls);

  ScopedEnv env{{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}};
  TempDir home{"mivo-tls-cuts"};
  DialogAnswers answers;
};

int count_stores(const std::string& rawlog_dir) {
  int stores = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rawlog_dir, ec)) {
    if (e.path().extension() != ".in") continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);)
      if (line.find(" STORE ") != std::string::npos) ++stores;
  }
  return stores;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = 0; !what.empty() && (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

Outcome TlsCuts::run_row(const Row& row, bool tls) {
  Outcome outcome;
  std::filesystem::remove_all(home.path() + "/.config");
  std::filesystem::remove_all(home.path() + "/.local");
  DovecotOptions options;
  options.files = {{"", "inbox", mbox(4)}};
  options.rawlog = true;
  if (tls) options.tls_dir = test_certificates();
  DovecotPeer peer(options);
  EXPECT_TRUE(peer.start()) << peer.error();
  ByteCutProxy proxy(tls ? peer.tls_port() : peer.port());
  EXPECT_NE(proxy.port(), 0);
  const std::string server = "127.0.0.1:" + std::to_string(proxy.port()) + (tls ? "/ssl" : "");
  fs_mkdir_all(home.path() + "/.config/mivo", 0700);
  write_file(home.path() + "/.config/mivo/MIVO4.INI",
             "[init]\nMailServer=" + server +
                 "\nInBox=INBOX\nUsername=testuser\nExitConfirm=0\nShowOutbox=0\n[tls]\nCaFile=" +
                 test_certificates() + "/ca.pem\n");
  answers.answer_ok_boxes(true);
  auto connect = [&](MivoMenuWindow* w) {
    session_forget_login();
    answers.accept_dialog(&type_test_password);
    w->command("Connect")->run();
  };
  auto delete_row = [](MivoMenuWindow* w, long row) {
    w->list()->deselect_all();
    w->list()->select_row(row);
    w->command("Delete")->run();
  };
  answers.accept_dialog(&type_test_password);
  bool ran = false;
  when_started([&] {
    ran = true;
    MivoApp* app = mivo_app();
    MivoMenuWindow* w = app ? app->primary_window() : nullptr;
    if (w) [&] {
      MailSession* s = w->session();
      ASSERT_TRUE(app->connected());
      ASSERT_EQ(s->message_count, 4);
      const size_t boxes_before = answers.box_texts().size();
      if (row.in_handshake) {
        w->command("Disconnect")->run();
        ASSERT_TRUE(s->is_recording());
        delete_row(w, 0);
        proxy.arm_next_connection(Direction::to_client, 10, row.fault);
        std::unique_ptr<FastSilence> silence = row.fault == Fault::stall ? std::make_unique<FastSilence>() : nullptr;
        session_forget_login();
        w->command("Connect")->run();  // cut before the login is asked for
      } else {
        proxy.arm_open_connection(Direction::to_client, 10, row.fault);
        std::unique_ptr<FastSilence> silence = row.fault == Fault::stall ? std::make_unique<FastSilence>() : nullptr;
        w->list()->deselect_all();
        w->list()->select_row(1);
        w->command("Text")->run();
        app->process_lost_connection();
      }
      proxy.disarm();
      EXPECT_TRUE(proxy.cut()) << (tls ? "tls" : "plain");
      const std::vector<std::string> boxes = answers.box_texts();
      for (size_t n = boxes_before; n < boxes.size(); ++n) {
        std::string text = boxes[n];
        replace_all(text, server, "SERVER");
        replace_all(text, "127.0.0.1:" + std::to_string(proxy.port()), "SERVER");
        outcome.boxes.push_back(text);
      }
      outcome.offline = s->offline;
      outcome.recording = s->is_recording();
      delete_row(w, 2);
      outcome.next_change_recorded = s->is_recording();
      connect(w);
      outcome.connected_again = app->connected() && !s->is_recording();
    }();
    if (app) app->on_exit();
  });
  EXPECT_EQ(mivo_run(), 0);
  EXPECT_TRUE(ran);
  session_forget_login();
  auto r = run_other_client(tls ? peer.tls_port() : peer.port(), peer.user(), peer.password(), "dump INBOX\n", false,
                            tls ? test_certificates() + "/ca.pem" : "");
  EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
  outcome.held = r.out;
  outcome.stores = count_stores(peer.dir() + "/rawlog");
  return outcome;
}

TEST_F(TlsCuts, ACutOrStallInTheHandshakeOrInARecordIsTheSameAsOverPlainTcp) {
  const Row rows[] = {
      {"cut in the handshake", true, Fault::close},
      {"stall in the handshake", true, Fault::stall},
      {"cut inside a record after login", false, Fault::close},
      {"stall inside a record", false, Fault::stall},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome plain = run_row(row, false);
    const Outcome tls = run_row(row, true);
    EXPECT_EQ(tls.boxes, plain.boxes);
    EXPECT_FALSE(tls.boxes.empty());
    for (const Outcome& o : {plain, tls}) {
      EXPECT_TRUE(o.offline);
      EXPECT_TRUE(o.recording);
      EXPECT_TRUE(o.next_change_recorded);
      EXPECT_TRUE(o.connected_again);
    }
    const std::string expected = row.in_handshake ? "INBOX m1 \\Deleted\nINBOX m2\nINBOX m3 \\Deleted\nINBOX m4\n"
                                                  : "INBOX m1\nINBOX m2\nINBOX m3 \\Deleted\nINBOX m4\n";
    EXPECT_EQ(plain.held, expected);
    EXPECT_EQ(tls.held, expected);
    // Nothing went to the server twice: as many STOREs as over plain TCP.
    EXPECT_GT(plain.stores, 0);
    EXPECT_EQ(tls.stores, plain.stores);
  }
}

}  // namespace
