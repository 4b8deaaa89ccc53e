// The program's message text view: plain text only, used as the body of the
// viewer and of the composer; it also prints a message for the mailbox window.
#pragma once
#include <QPlainTextEdit>
#include <string>
#include <string_view>

class CViewMsgEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  // Margins in twips (1/1440 inch): the view's own margins, and those of a printed page.
  static constexpr int view_margin_twips = 100;
  static constexpr int print_margin_twips = 770;
  // Child id the view carries in its window (object name "2015").
  static constexpr int child_id = 2015;

  explicit CViewMsgEdit(QWidget* parent = nullptr);
  ~CViewMsgEdit() override;

  // Makes this view the body of window, over its whole client area, with the view margins.
  void create_in_window(QWidget* window);
  // Asks for a printer (the print dialog goes through the dialog layer, so it
  // can be answered) and prints text laid out in font, with the print margins.
  // Nothing but the dialog is shown: the pages come from a document of their
  // own. Answers true when a document was printed.
  static bool print_plain_text(const QString& text, const QFont& font, QWidget* dialog_parent);
  // Sets the text when one is given, then prints the view's text as print_plain_text does.
  bool print_text(const char* text);
  // Inserts text at the start of the selection; the selection itself stays.
  void insert_at_caret(const char* text);
  // The whole text; an empty view leaves out unchanged.
  void get_all_text(std::string& out) const;

  QWidget* owner() const { return owner_; }
  // The print margins in twips: the view margin at creation, the print margin once printing starts.
  int print_margin() const { return print_margin_; }

  // A message text as the view shows it: CR LF line ends become LF; text that
  // is not UTF-8 is read as Latin-1 (as_latin1 then says so).
  static QString display_text(std::string_view text, bool* as_latin1 = nullptr);
  // A big text shown as display_text shows it, its lines some dozens to a
  // paragraph of the view (joined by line separators): a paragraph a line
  // costs the view over 200 bytes a line and most of its time. Every line
  // still shows as a line, and the view's plain text gives back each line end.
  static QString big_display_text(std::string_view text, bool* as_latin1 = nullptr);
  // A piece of a text shown as big_display_text shows the whole text, given
  // whether the whole is read as Latin-1 and is big: lines counts the line ends
  // since the last paragraph end and is carried on, so the paragraphs fall
  // where they fall in the whole.
  static QString display_piece(std::string_view piece, bool latin1, bool big, int& lines);
  // Texts from this size on are shown as big texts.
  static constexpr size_t big_text_bytes = 1u << 20;
  static constexpr int lines_per_paragraph = 32;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void follow_paragraph_directions();

  QWidget* owner_ = nullptr;
  int print_margin_ = view_margin_twips;
};
