// Recorded changes that must not be lost or left unplayed, in the whole program
// against the private Dovecot: a second window's recording after a restart, a
// mailbox another program renamed while the window recorded (or that the server
// would not open), a recording on an empty mailbox with no cache behind it whose
// Connect fails, the files kept aside named at every start, and Remove Deleted
// Mail after the server ended the session.  Python's imaplib reads what the
// server holds.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mailsession/login/login_dialog.h"
#include "mailsession/mail_session.h"
#include "mailsession/session_callbacks.h"
#include "platform/files.h"
#include "shell/commands/cmd.h"
#include "resources/mailbox_window_ids.h"
#include "shell/commands/connect_commands.h"
#include "shell/tools/mailboxes_dialog.h"
#include "mailsession/offline_kept_aside.h"
#include "mailsession/session_offline.h"
#include "shell/tools/prompt_dialog.h"
#include "tests/gui_support/screenshot.h"
#include "tests/shell/changes_land_fixture.h"
#include "tests/support/cutting_proxy.h"

using namespace mivo_test;

namespace {

constexpr const char* kLostConnection = "The connection to your mail server has been lost.";

class RecordingsKept : public ChangesLandFixture {};

// How the second start names Work when it opens it again.
enum class Spelling { own_name, service_spelt_out };

class SecondWindowAfterARestart : public ChangesLandFixture, public testing::WithParamInterface<Spelling> {
 public:
  MivoMenuWindow* open_work_again(MivoMenuWindow* w) {
    if (GetParam() == Spelling::own_name) return open_mailbox(w, "Work");
    w->command("Mailboxes")->run();
    MailBoxesDialog* boxes = w->mailboxes_dialog();
    if (!boxes) return nullptr;
    boxes->action("{" + server() + "/imap}/Work");
    return boxes->last_opened_window();
  }
};

// Work, opened from the Mailboxes window, records a delete and the program ends. Started
// again, the primary window comes up from its cache and Connects; Work opened again plays
// its recording back before it goes online.
TEST_P(SecondWindowAfterARestart, PlaysItsRecordingBackWhenItIsOpenedAgain) {
  start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2"})}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* work = open_mailbox(w, "Work");
    ASSERT_NE(work, nullptr);
    w->command("Disconnect")->run();
    ASSERT_TRUE(work->session()->is_recording());
    select_row(work, 0);
    work->command("Delete")->run();
    EXPECT_EQ(work->session()->recorded_changes_waiting(), 1);
  });
  EXPECT_EQ(other("dump Work\n"), "Work w1\nWork w2\n");
  run_program(
      [&](MivoApp* app, MivoMenuWindow* w) {
        ASSERT_TRUE(w->session()->is_recording());
        connect(w);
        ASSERT_TRUE(app->connected());
        MivoMenuWindow* work = open_work_again(w);
        ASSERT_NE(work, nullptr);
        save_screenshot(work, "second-window-played-back");
        EXPECT_FALSE(work->session()->is_recording());
        EXPECT_EQ(work->session()->recorded_changes_waiting(), 0);
      },
      false);
  EXPECT_EQ(other("dump Work\n"), "Work w1 \\Deleted\nWork w2\n");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SecondWindowAfterARestart,
                         testing::Values(Spelling::own_name, Spelling::service_spelt_out),
                         [](const testing::TestParamInfo<Spelling>& info) {
                           return info.param == Spelling::own_name ? "UnderItsOwnName" : "UnderTheServiceSpeltOut";
                         });

// Which window records Work.
enum class Recorder { primary, second };

class GoneWhileOffline : public ChangesLandFixture, public testing::WithParamInterface<Recorder> {
 public:
  // The window on Work, recording a delete of w1 → null on failure.
  MivoMenuWindow* record_a_delete(MivoMenuWindow* w) {
    MivoMenuWindow* work = GetParam() == Recorder::primary ? w : open_mailbox(w, "Work");
    if (!work) return nullptr;
    w->command("Disconnect")->run();
    select_row(work, 0);
    work->command("Delete")->run();
    return work->session()->recorded_changes_waiting() == 1 ? work : nullptr;
  }
  void start_with_work(bool work_is_the_inbox) {
    start({{"", "inbox", mbox({"i1"})}, {"", "Work", mbox({"w1", "w2"})}});
    if (!work_is_the_inbox) return;
    const std::string ini = home.path() + "/.config/mivo/MIVO4.INI";
    std::string settings = read_file(ini);
    settings.replace(settings.find("InBox=INBOX"), 11, "InBox=Work");
    write_file(ini, settings);
  }
};

// Another program renames Work while its window records: Connect lists the server's
// mailboxes, finds Work gone, sets its recording aside and says where; the window goes on
// recording anew and the change is in the file named.
TEST_P(GoneWhileOffline, IsToldGoneAtConnectWithWhereItsChangesAreKept) {
  start_with_work(GetParam() == Recorder::primary);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* work = record_a_delete(w);
    ASSERT_NE(work, nullptr);
    MailSession* s = work->session();
    const std::string recording = s->offline_state.recording_file();
    ASSERT_FALSE(recording.empty());
    other("rename Work Renamed\n");
    const size_t boxes_before = answers.box_texts().size();
    connect(work);
    save_screenshot(work, "mailbox-gone");
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), boxes_before + 1) << testing::PrintToString(texts);
    EXPECT_EQ(texts.back().rfind("The mailbox \"Work\" is not on your mail server any more", 0), 0u) << texts.back();
    const std::string kept = recording + ".unplayed";
    EXPECT_NE(texts.back().find("\"" + kept + "\""), std::string::npos) << texts.back();
    EXPECT_EQ(offline_waiting_changes(kept), 1);
    EXPECT_EQ(work->status_pane_text().toStdString(), mailbox_gone_status_text);
    EXPECT_TRUE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 0);
  });
  EXPECT_EQ(other("dump Renamed\n"), "Renamed w1\nRenamed w2\n");
}

// The server refuses SELECT of Work (its file is no mbox for a while) but lists it: one NO
// proves nothing, so the recording stays where it is and the next Connect plays it back.
TEST_P(GoneWhileOffline, AMailboxTheServerListsButWillNotOpenKeepsItsRecordingInPlace) {
  start_with_work(GetParam() == Recorder::primary);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* work = record_a_delete(w);
    ASSERT_NE(work, nullptr);
    MailSession* s = work->session();
    const std::string recording = s->offline_state.recording_file();
    const std::string file = peer->mail_dir() + "/Work";
    const std::string held = read_file(file);
    write_file(file, "this is no mailbox\n");
    const size_t boxes_before = answers.box_texts().size();
    connect(work);
    write_file(file, held);
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), boxes_before + 1) << testing::PrintToString(texts);
    EXPECT_EQ(texts.back().rfind("The mailbox \"Work\" could not be opened on your mail server", 0), 0u)
        << texts.back();
    EXPECT_NE(texts.back().find("\"" + recording + "\""), std::string::npos) << texts.back();
    EXPECT_FALSE(offline_file_exists(recording + ".unplayed"));
    EXPECT_TRUE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 1);
    connect(work);
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 0);
  });
  EXPECT_EQ(other("dump Work\n"), "Work w1 \\Deleted\nWork w2\n");
}

// With no cache, after Remove Cache offline, the server refuses the Connect's SELECT of Work:
// nothing was opened, so the window stays offline listing nothing and asks for another
// server; the next Connect lists Work.
TEST_P(GoneWhileOffline, AWindowWithNoCacheWhoseMailboxTheServerWillNotOpenStaysOffline) {
  start_with_work(GetParam() == Recorder::primary);
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow* w) {
    MivoMenuWindow* work = GetParam() == Recorder::primary ? w : open_mailbox(w, "Work");
    ASSERT_NE(work, nullptr);
    MailSession* s = work->session();
    w->command("Disconnect")->run();
    answers.answer(BoxAnswer::yes);  // "Do you really want to remove cache?"
    work->on_command_id(mbw_id::remove_cache);
    ASSERT_EQ(s->stream, nullptr);
    const std::string file = peer->mail_dir() + "/Work";
    const std::string held = read_file(file);
    write_file(file, "this is no mailbox\n");
    const size_t boxes_before = answers.box_texts().size();
    answers.answer(BoxAnswer::no);  // "Cannot connect. Try a different server?"
    connect(work);
    write_file(file, held);
    const std::vector<std::string> texts = answers.box_texts();
    ASSERT_EQ(texts.size(), boxes_before + 1) << testing::PrintToString(texts);
    EXPECT_NE(texts.back().find("Try a different server?"), std::string::npos) << texts.back();
    EXPECT_EQ(s->stream, nullptr);
    EXPECT_EQ(work->list()->count(), 0);
    EXPECT_TRUE(work->command("Connect")->enabled());
    connect(work);
    ASSERT_NE(s->stream, nullptr);
    EXPECT_FALSE(s->offline);
    EXPECT_EQ(work->list()->count(), 2);
  });
}

INSTANTIATE_TEST_SUITE_P(Windows, GoneWhileOffline, testing::Values(Recorder::primary, Recorder::second),
                         [](const testing::TestParamInfo<Recorder>& info) {
                           return info.param == Recorder::primary ? "InThePrimaryWindow" : "InASecondWindow";
                         });

// How a Connect of a window that records on an empty mailbox fails, and how its one box begins.
enum class ConnectFault { select_refused, link_cut_at_select, login_refused };
struct FailedConnect {
  const char* name;
  ConnectFault fault;
  const char* box_begins;
};
void PrintTo(const FailedConnect& c, std::ostream* out) { *out << c.name; }

class RecordingWithoutCache : public ChangesLandFixture, public testing::WithParamInterface<FailedConnect> {
 public:
  // The Connect, failing as the row says; the proxy stands between the program and the server.
  void failing_connect(MivoMenuWindow* w, ByteCutProxy& proxy) {
    session_forget_login();
    switch (GetParam().fault) {
      case ConnectFault::select_refused:
        proxy.answer_next(" SELECT INBOX\r\n", ByteCutProxy::Answer::no);
        answers.accept_dialog(&type_test_password);
        break;
      case ConnectFault::link_cut_at_select:
        proxy.arm(" SELECT INBOX\r\n", ByteCutProxy::Direction::to_client, 0, ByteCutProxy::Fault::reset);
        answers.accept_dialog(&type_test_password);
        break;
      case ConnectFault::login_refused:
        answers.accept_dialog([](QDialog* d) {
          auto* login = dynamic_cast<LoginDialog*>(d);
          ASSERT_NE(login, nullptr);
          login->password_edit()->setText("wrong");
        });
        answers.reject_dialog();  // asked again after the refusal: the user gives up
        break;
    }
    w->command("Connect")->run();
  }
  // The fault took place where it was aimed.
  bool fault_made(const ByteCutProxy& proxy) const {
    switch (GetParam().fault) {
      case ConnectFault::select_refused:
        return proxy.answered();
      case ConnectFault::link_cut_at_select:
        return proxy.cut();
      case ConnectFault::login_refused:
        return true;
    }
    return false;
  }
};

// INBOX is empty, so Disconnect has no cache to checkpoint; a mailbox made offline waits in the
// recording alone. A Connect that fails (the SELECT refused, the link cut, the login refused)
// sets nothing aside: the window records on, on its empty list, one box tells what happened,
// and the next Connect makes the mailbox.
TEST_P(RecordingWithoutCache, AFailedConnectKeepsTheRecordingInPlaceForTheNextConnect) {
  start({{"", "inbox", ""}});
  ByteCutProxy proxy(peer->port());
  ASSERT_NE(proxy.port(), 0);
  write_settings(proxy.port());
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    ASSERT_EQ(w->list()->count(), 0);
    w->command("Disconnect")->run();
    ASSERT_TRUE(s->is_recording());
    ASSERT_FALSE(offline_file_exists(s->offline_state.cache_file()));
    answers.accept_dialog([&](QDialog* d) {
      static_cast<PromptDialog*>(d)->answer_edit()->setText(QString::fromStdString(server() + ":/Projects"));
    });
    w->mailboxes_dialog()->create_mailbox();
    ASSERT_EQ(w->status_pane_text().toStdString(), "Create mailbox recorded");
    const std::string recording = s->offline_state.recording_file();
    ASSERT_EQ(s->recorded_changes_waiting(), 1);

    const size_t boxes_before = answers.box_texts().size();
    failing_connect(w, proxy);
    proxy.disarm();
    ASSERT_TRUE(fault_made(proxy));
    const std::vector<std::string> all = answers.box_texts();
    const std::vector<std::string> texts(all.begin() + long(boxes_before), all.end());
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[0].rfind(GetParam().box_begins, 0), 0u) << texts[0];
    if (GetParam().fault == ConnectFault::select_refused) {
      EXPECT_NE(texts[0].find("\"" + recording + "\""), std::string::npos) << texts[0];
    }
    EXPECT_EQ(s->offline_state.kept_aside_files(), std::set<std::string>{});
    EXPECT_EQ(s->offline_state.recording_file(), recording);
    EXPECT_TRUE(s->is_recording());
    EXPECT_TRUE(s->offline);
    EXPECT_FALSE(app->connected());
    EXPECT_EQ(s->recorded_changes_waiting(), 1);
    EXPECT_EQ(w->list()->count(), 0);
    EXPECT_TRUE(w->command("Connect")->enabled());
    EXPECT_EQ(other("dump INBOX\n", true), "boxes INBOX\n");

    connect(w);
    EXPECT_TRUE(app->connected());
    EXPECT_FALSE(s->is_recording());
    EXPECT_EQ(s->recorded_changes_waiting(), 0);
  });
  EXPECT_EQ(other("dump INBOX\n", true), "boxes INBOX Projects\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordingWithoutCache,
    testing::Values(FailedConnect{"TheSelectRefused", ConnectFault::select_refused,
                                  "The mailbox \"INBOX\" could not be opened on your mail server"},
                    FailedConnect{"TheLinkCutAtTheSelect", ConnectFault::link_cut_at_select,
                                  "Error contacting your mail server"},
                    FailedConnect{"TheLoginRefused", ConnectFault::login_refused, "Login failed"}),
    [](const testing::TestParamInfo<FailedConnect>& info) { return std::string(info.param.name); });

// A cache and a recording kept aside are named, with their mailbox, in a box at every start;
// Remove Cache in that mailbox's window removes them, and the next start names nothing.
TEST_F(RecordingsKept, EveryStartNamesTheFilesKeptAsideUntilRemoveCacheRemovesThem) {
  start({{"", "inbox", mbox({"i1", "i2"})}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp*, MivoMenuWindow*) {});  // its exit saves the cache
  const std::string ini = home.path() + "/.config/mivo/MIVO4.INI";
  const std::string inbox = "{" + server() + "}INBOX";
  const std::string cache = offline_stored_file(ini, offline_cache_section, inbox);
  ASSERT_TRUE(offline_file_exists(cache));
  const std::string stale = cache + ".stale";
  write_file(stale, read_file(cache));
  const std::string recording = home.path() + "/REC7.TMP";
  const std::string unplayed = recording + ".unplayed.1";
  write_file(unplayed, "IMAP4V-KORBAN:IMAP4RECORD\nMon, 1 Jan 2024 10:00:00 +0000\n0\n0\n1\nstore\n2\nsequence:1\nstring:\\SEEN\n\n");
  write_file(ini, read_file(ini) + "[RECORD]\n%exact-names-below=1\n" + inbox + "=" + recording + "\n");

  auto kept_box = [&](const std::vector<std::string>& texts) -> std::string {
    for (const std::string& text : texts)
      if (text.find("kept aside") != std::string::npos) return text;
    return {};
  };
  for (int start = 0; start < 2; ++start) {
    const size_t before = answers.box_texts().size();
    run_program(
        [&](MivoApp*, MivoMenuWindow* w) {
          if (start == 0) return;
          answers.answer(BoxAnswer::yes);  // "Do you really want to remove cache?"
          w->on_command_id(mbw_id::remove_cache);
        },
        false);
    const std::vector<std::string> all = answers.box_texts();
    const std::vector<std::string> texts(all.begin() + long(before), all.end());
    const std::string told = kept_box(texts);
    EXPECT_NE(told.find("\"" + stale + "\" (" + inbox), std::string::npos) << told;
    EXPECT_NE(told.find("\"" + unplayed + "\" (" + inbox), std::string::npos) << told;
  }
  EXPECT_FALSE(offline_file_exists(stale));
  EXPECT_FALSE(offline_file_exists(unplayed));
  const size_t before = answers.box_texts().size();
  run_program([&](MivoApp*, MivoMenuWindow*) {}, false);  // the login typed first is remembered
  const std::vector<std::string> all = answers.box_texts();
  const std::vector<std::string> texts(all.begin() + long(before), all.end());
  EXPECT_EQ(kept_box(texts), "") << testing::PrintToString(texts);
}

// The server ends the session; Remove Deleted Mail then finds the connection gone. It cannot
// be recorded: the loss is told, the window goes offline, and a box says nothing was removed.
// So too where a listing of the Mailboxes window found it gone first, which leaves the loss to
// the next command: Remove Deleted Mail then finds its window recording.
TEST_F(RecordingsKept, RemoveDeletedMailAfterTheServerEndedTheSessionIsRefusedAndTheWindowGoesOffline) {
  start({{"", "inbox", mbox({"m1", "m2", "m3"})}});
  answers.answer_ok_boxes(true);
  run_program([&](MivoApp* app, MivoMenuWindow* w) {
    MailSession* s = w->session();
    select_row(w, 1);
    w->command("Delete")->run();
    for (const bool listed_first : {false, true}) {
      SCOPED_TRACE(listed_first ? "a listing found the loss first" : "Remove Deleted Mail found the loss");
      if (listed_first) {
        connect(w);
        ASSERT_TRUE(app->connected());
      }
      const size_t before = answers.box_texts().size();
      ASSERT_TRUE(peer->kick());
      if (listed_first) {
        w->command("Mailboxes")->run();
        MailBoxesDialog* boxes = w->mailboxes_dialog();
        ASSERT_NE(boxes, nullptr);
        boxes->directory_edit()->setText(QString::fromStdString(server() + ":/"));
        boxes->set_list_mode(0);
        EXPECT_EQ(answers.box_texts().size(), before);
      }
      w->command("Save")->run();
      const std::vector<std::string> all = answers.box_texts();
      const std::vector<std::string> texts(all.begin() + long(before), all.end());
      ASSERT_EQ(texts.size(), 2u) << testing::PrintToString(texts);
      EXPECT_EQ(texts[0].rfind(kLostConnection, 0), 0u) << texts[0];
      EXPECT_EQ(texts[1], MailSession::expunge_not_recorded_text);
      EXPECT_TRUE(s->is_recording());
      EXPECT_FALSE(app->connected());
    }
  });
  EXPECT_EQ(other("dump INBOX\n"), "INBOX m1\nINBOX m2 \\Deleted\nINBOX m3\n");
}

}  // namespace
