// The few window operations the session layer calls upward: the owner window's
// status line and the stop-icon message box. The shell installs its own
// operations; until then (and in tests that install a recorder) these calls go
// to a quiet default.
#pragma once

class MivoMenuWindow;

class SessionWindowOps {
 public:
  virtual ~SessionWindowOps() = default;
  virtual void set_status(MivoMenuWindow* window, const char* text);
  // Returns when the user has closed the box.
  virtual void error_box(const char* text);
};

// Installs ops (not owned); null restores the quiet default.
void session_install_window_ops(SessionWindowOps* ops);

// Both skip a null text; session_set_status also skips a null window.
void session_set_status(MivoMenuWindow* window, const char* text);
void session_error_box(const char* text);
