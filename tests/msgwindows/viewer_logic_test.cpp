// The viewer's rules without a display: where it opens and when its buttons
// are enabled.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "msgwindows/viewer/viewer_logic.h"

namespace {

TEST(ViewerPlacement, ReusableViewerOpensBelowTheMainWindowOrAtTheTopLeft) {
  const ViewerRect desktop{0, 0, 1280, 1000};
  struct Case {
    ViewerRect main;
    ViewerRect expected;
  } cases[] = {
      // Room below: directly under the main window, as wide, half the desktop high.
      {{100, 50, 600, 300}, {100, 350, 600, 500}},
      {{0, 0, 1280, 499}, {0, 499, 1280, 500}},
      // Bottom edge plus the height reaches the desktop's bottom exactly: top-left.
      {{0, 0, 800, 500}, {0, 0, 800, 500}},
      // A main window in the lower half.
      {{200, 600, 700, 300}, {0, 0, 700, 500}},
  };
  for (const Case& c : cases) EXPECT_EQ(reusable_viewer_rect(c.main, desktop), c.expected) << c.main.y;

  // A desktop that does not start at 0 (a panel on top): its own corner.
  const ViewerRect work{0, 30, 1280, 970};
  EXPECT_EQ(reusable_viewer_rect({10, 600, 500, 300}, work), (ViewerRect{0, 30, 500, 485}));
  EXPECT_EQ(viewer_height(desktop), 500);
}

TEST(ViewerButtons, StepButtonsOnlyInTheReusableViewerWithASelection) {
  ViewerButtonFacts f;
  f.msgno = 3;
  f.has_row = true;
  for (bool reusable : {false, true})
    for (bool selection : {false, true}) {
      f.reusable = reusable;
      f.list_has_selection = selection;
      EXPECT_EQ(step_buttons_enabled(f), reusable && selection) << reusable << selection;
    }
}

TEST(ViewerButtons, DeleteUndeleteAndDeleteNextFollowTheMessageState) {
  using U = ButtonUpdate;
  struct Case {
    long msgno;
    bool deleted, has_row, reusable, selection;
    U del, undel, del_next;
    bool cache_only = false;
  } cases[] = {
      // No message: everything off.
      {0, false, true, true, true, U::disable, U::disable, U::disable},
      // A listed message that is not deleted.
      {4, false, true, true, true, U::enable, U::disable, U::enable},
      {4, false, true, true, false, U::enable, U::disable, U::disable},
      // A second viewer never offers Delete and Next.
      {4, false, true, false, true, U::enable, U::disable, U::disable},
      // A deleted message.
      {4, true, true, true, true, U::disable, U::enable, U::disable},
      // No row in the list: the state is left as it was.
      {4, false, false, true, true, U::keep, U::disable, U::keep},
      {4, true, false, true, true, U::disable, U::keep, U::disable},
      // A session on its cache alone takes no change: nothing to delete or undelete with.
      {4, false, true, true, true, U::disable, U::disable, U::disable, true},
      {4, true, true, true, true, U::disable, U::disable, U::disable, true},
  };
  for (const Case& c : cases) {
    const ViewerButtonFacts f{c.msgno, c.deleted, c.has_row, c.reusable, c.selection, c.cache_only};
    EXPECT_EQ(delete_button_update(f), c.del) << c.msgno << c.deleted << c.has_row;
    EXPECT_EQ(undelete_button_update(f), c.undel) << c.msgno << c.deleted << c.has_row;
    EXPECT_EQ(delete_next_button_update(f), c.del_next) << c.msgno << c.deleted << c.has_row << c.reusable;
  }
}

TEST(ViewerErrors, FileErrorTextNamesWhatThePathAndTheReason) {
  // The reason in the system's words for the current locale.
  EXPECT_EQ(file_error_text("Cannot create", "/no/such/dir/x", ENOENT),
            std::string("Cannot create /no/such/dir/x: ") + std::strerror(ENOENT));
  EXPECT_EQ(file_error_text("Unable to write", "/dev/full", ENOSPC),
            std::string("Unable to write /dev/full: ") + std::strerror(ENOSPC));
}

TEST(ViewerTitle, OnlyTheShownMessagesNumberIsRenumbered) {
  const struct {
    const char* title;
    long from, to;
    const char* expected;
  } cases[] = {
      {"[4] message 4", 4, 3, "[3] message 4"},
      {"[10] [4] in the subject", 10, 9, "[9] [4] in the subject"},
      {"[40] message", 4, 3, "[40] message"},
      {"[Disconnected]", 4, 3, "[Disconnected]"},
      {"", 1, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(renumbered_title(c.title, c.from, c.to), c.expected) << c.title;
}

}  // namespace
