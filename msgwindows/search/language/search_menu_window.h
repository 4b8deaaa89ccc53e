// A SearchFilter bound to a mailbox window of the program: the window's view
// and match sets, its expression, view filter, status line, saved view and
// listed rows. Included by the windows only (it needs the toolkit); the
// language itself stays free of it.
#pragma once
#include "msgwindows/search/language/search_filter.h"
#include "shell/app/message_box.h"
#include "shell/mainwin/mivo_menu_window.h"
#include "shell/mainwin/msg_scrolling_list.h"

class MenuWindowSearchTarget : public SearchTarget {
 public:
  explicit MenuWindowSearchTarget(MivoMenuWindow* window = nullptr) : window_(window) {}
  void set_window(MivoMenuWindow* window) { window_ = window; }
  MivoMenuWindow* window() const { return window_; }
  // The saved view a named evaluation shows (the views window sets it).
  void set_saved_view(SavedView* view) { saved_view_ = view; }

  MsgBitVector& view_set() override { return window_->view_set(); }
  MsgBitVector& match_set() override { return window_->match_set(); }
  bool sets_unsized() const override { return window_->sets_unsized(); }
  void set_sets_unsized(bool on) override { window_->set_sets_unsized(on); }
  void set_search_expression(const char* text) override { window_->set_search_expression(text); }
  void set_view_filter(const char* criteria) override { window_->set_view_filter(criteria); }
  void set_status(const char* text) override { window_->set_status(text); }
  void set_view_name(const char* name) override {
    window_->set_current_saved_view(name ? saved_view_ : nullptr, name);
  }
  void listed_messages(MsgBitVector* set) override {
    if (window_->list())
      window_->list()->listed_messages(set);
    else if (set)
      bitvec_zero(set);
  }

 private:
  MivoMenuWindow* window_;
  SavedView* saved_view_ = nullptr;
};

// A filter for one mailbox window; set_target follows another window.
class MenuWindowSearch {
 public:
  MenuWindowSearch(MailSession* session, MivoMenuWindow* window)
      : target_(window), filter_(session, window ? &target_ : nullptr) {
    // A failed parse shows the stop box of the program.
    install_search_error_box([](const char* text) { error_box(text ? text : ""); });
  }
  MenuWindowSearch(const MenuWindowSearch&) = delete;
  MenuWindowSearch& operator=(const MenuWindowSearch&) = delete;

  SearchFilter& filter() { return filter_; }
  MenuWindowSearchTarget& target() { return target_; }
  void set_target(MailSession* session, MivoMenuWindow* window) {
    target_.set_window(window);
    filter_.set_target(session, window ? &target_ : nullptr);
  }

 private:
  MenuWindowSearchTarget target_;
  SearchFilter filter_;
};
