// Records what the session layer shows through its window and its application,
// for one test: the window's status texts and the application's boxes.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "mailsession/session_app.h"
#include "mailsession/session_window.h"

namespace mivo_test {

// A window that records its status line, and (installed as the session layer's
// application for its lifetime) the stop-icon boxes.
class RecordingWindowOps : public SessionWindow, public SessionApp {
 public:
  RecordingWindowOps() { session_install_app(this); }
  ~RecordingWindowOps() override { session_install_app(nullptr); }
  RecordingWindowOps(const RecordingWindowOps&) = delete;
  RecordingWindowOps& operator=(const RecordingWindowOps&) = delete;

  void set_status(const char* text) override { statuses.emplace_back(this, text ? text : ""); }
  void error_box(const char* text) override { boxes.emplace_back(text ? text : ""); }

  std::vector<std::pair<SessionWindow*, std::string>> statuses;
  std::vector<std::string> boxes;
};

}  // namespace mivo_test
