// What the session layer asks of its owner mailbox window.
//
// A MailSession never sees the toolkit: it reports status, progress and busy
// state, switches commands and reaches the message list through these
// operations. The mailbox window implements them; session tests use a recorder
// (tests/support/session_doubles.h). Every operation has a quiet default so a
// window overrides only what it shows.
#pragma once

class SessionWindow {
 public:
  virtual ~SessionWindow() = default;

  // ---- status line and progress gauge ----
  // Shows text in the status line (the window skips a repeat of its last text).
  virtual void set_status(const char* text) { (void)text; }
  // Progress as count / the progress total set by begin_busy_with_total.
  virtual void set_progress_count(long count) { (void)count; }
  // Called at every progress step.
  virtual void progress_tick() {}

  // ---- busy state (counted: an inner end does not end an outer begin) ----
  virtual void begin_busy() {}
  virtual void begin_busy_with_total(long total) { (void)total; }
  virtual void end_busy() {}
  // Alternates the busy cursor and repaints at once, while the network waits.
  virtual void blink_cursor() {}
  virtual void repaint_now() {}

  // ---- commands, by their names in the window's command table ----
  // ("Stop", "Connect", "Disconnect", "Save", "Check", "Text", "TextAttachments",
  // "FetchSelectAll", ...); an unknown name is ignored.
  virtual void enable_command(const char* name) { (void)name; }
  virtual void disable_command(const char* name) { (void)name; }

  // ---- title and timer ----
  virtual void set_title(const char* mailbox, const char* host) { (void)mailbox, (void)host; }
  virtual void stop_timer() {}

  // ---- the message list ----
  // The library expunged msgno: drop its row and renumber the rows after it.
  virtual void expunge_msgno(long msgno) { (void)msgno; }
  // Message number of the top row (0 when the list is empty), and scrolling to the end.
  virtual long top_msgno() { return 0; }
  virtual void scroll_to_end() {}

  // ---- what the status line describes ----
  // Number of lines (rows) the window shows.
  virtual long shown_lines() { return 0; }
  // The saved view the window shows, or null.
  virtual const char* saved_view_name() { return nullptr; }
  // The current view's search expression, or null.
  virtual const char* view_expression() { return nullptr; }
  // True for the primary mailbox window.
  virtual bool is_primary() { return false; }

  // ---- going offline (built with disconnect) ----
  // Every viewer of the window re-evaluates its attachment pane for the offline state.
  virtual void viewers_offline() {}
  // The window's Mailboxes window learns the connection state.
  virtual void mailboxes_set_connected(bool connected) { (void)connected; }
};
