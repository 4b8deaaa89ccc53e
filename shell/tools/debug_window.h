// The debug window: the program's log, a top-level frame "Debug Window" holding
// one word-wrapping text view. The session layer's log callback appends to it.
// Closing the frame only hides it: the program keeps using it until the end.
#pragma once
#include <QPlainTextEdit>
#include <QWidget>
#include <string>

class CDebugEdit;

class CDebugWnd : public QWidget {
  Q_OBJECT

 public:
  // A frame titled "Debug Window", 400 by 400 pixels inside, its title bar at
  // the top left of the desktop's free area, without a view yet.
  explicit CDebugWnd(QWidget* parent = nullptr);
  CDebugEdit* view() const { return view_; }

 protected:
  // Refits the view to the frame, but only at a normal (restored) size:
  // minimising and maximising leave the view as it was.
  void resizeEvent(QResizeEvent* event) override;
  // Keeps the frame, title bar included, on a screen.
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class CDebugEdit;
  CDebugEdit* view_ = nullptr;
};

class CDebugEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  // The log grows to this many characters; the append after that replaces all
  // but the first character.
  static constexpr int text_cap = 20000;
  static constexpr int control_id = 2015;

  // Creates the view inside frame, filling it, in the fixed-pitch font, and shows it.
  static CDebugEdit* create_in(CDebugWnd* frame);

  // Appends text at the end of the log (the caller supplies the line ends; a CR
  // LF pair or a lone CR is one line end). Once the log holds more than
  // text_cap characters, the text replaces everything but the first character.
  void append_text(const std::string& text);
  // The same as append_text, but the text reaches the view with the others
  // queued before the event loop runs again (or at flush_queued): a protocol
  // trace of thousands of lines is laid out once per batch, not once per line.
  // The log ends up exactly as the appends one by one would leave it.
  void queue_text(const std::string& text);
  void flush_queued();
  // The number of characters in the log (a line end counts one), queued text not included.
  int text_length() const;

 private:
  explicit CDebugEdit(QWidget* parent);
  static QString log_form(const std::string& text);

  QString queued_;
  bool queued_replaces_ = false;  // the queued text replaces all but the first character
  int queued_length_ = 0;         // what text_length will be once the queue is written
  bool flush_posted_ = false;
};
