// A mailbox window on the private Dovecot with the application object, for
// the search and views windows: six messages from and about smith, jones and
// zara with chosen flags; the views file in the program directory.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "msgwindows/search/find_dialog.h"
#include "msgwindows/search/views_window.h"
#include "platform/app_directory.h"
#include "shell/app/mivo_app.h"
#include "tests/msgwindows/viewer_mailbox_test.h"

namespace search_test {

inline std::string message(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& status, int n) {
  return "From sender@example.org Mon Jan  5 10:00:00 2026\n"
         "From: " + from + "\nTo: " + to + "\nSubject: " + subject +
         "\nDate: Mon, 5 Jan 2026 10:00:00 +0000\nMessage-ID: <m" + std::to_string(n) + "@example.org>\n" + status +
         "\nBody of message " + std::to_string(n) + ".\n\n";
}

// 1 smith to jones (seen); 2 zara's invoice (unseen); 3 zara hello (seen);
// 4 about smith to jones (unseen); 5 smith report (seen, deleted); 6 zara's
// paid invoice (unseen, deleted).
inline std::string smith_mbox() {
  return message("John Smith <smith@example.org>", "jones@example.org", "Lunch", "Status: RO\n", 1) +
         message("Zara <zara@example.org>", "testuser@example.org", "invoice 42", "Status: O\n", 2) +
         message("Zara <zara@example.org>", "testuser@example.org", "hello", "Status: RO\n", 3) +
         message("Bob <bob@example.org>", "jones@example.org", "about smith", "Status: O\n", 4) +
         message("Ann <ann@example.org>", "testuser@example.org", "smith report", "Status: RO\nX-Status: D\n", 5) +
         message("Zara <zara@example.org>", "testuser@example.org", "Invoice paid", "Status: O\nX-Status: D\n", 6);
}

class SearchWindows : public viewer_test::MailboxOnDovecot {
 protected:
  SearchWindows() {
    answers.answer_ok_boxes(true);
    mivo = std::make_unique<MivoApp>();
  }
  ~SearchWindows() override {
    mivo->destroy_search_windows();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete window;  // before the application it dequeues from
    window = nullptr;
    mivo.reset();
  }

  void open(const std::string& box = smith_mbox()) {
    open_mailbox(box);
    ASSERT_EQ(mivo->mailbox_count(), 1);
  }

  std::string views_path() const { return app_directory() + "/mivossf"; }

  FindDialog* find() {
    window->command("Find")->run();
    return mivo->find_dialog();
  }
  SavedSearchDialog* views() {
    window->command("SavedSearch")->run();
    return mivo->views_window();
  }

  // The numbers the second client's SEARCH finds, as the list gives them.
  std::vector<long> server_numbers(const std::string& criteria) {
    std::vector<long> out;
    const std::string text = server_search(criteria);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) out.push_back(std::stol(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    return out;
  }

  mivo_test::DialogAnswers answers;
  std::unique_ptr<MivoApp> mivo;
};

}  // namespace search_test
