// Records what the session layer shows through its window operations, for one test.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "mailsession/window_ops.h"

namespace mivo_test {

class RecordingWindowOps : public SessionWindowOps {
 public:
  RecordingWindowOps() { session_install_window_ops(this); }
  ~RecordingWindowOps() override { session_install_window_ops(nullptr); }
  RecordingWindowOps(const RecordingWindowOps&) = delete;
  RecordingWindowOps& operator=(const RecordingWindowOps&) = delete;

  void set_status(MivoMenuWindow* window, const char* text) override { statuses.emplace_back(window, text); }
  void error_box(const char* text) override { boxes.emplace_back(text); }

  std::vector<std::pair<MivoMenuWindow*, std::string>> statuses;
  std::vector<std::string> boxes;
};

}  // namespace mivo_test
