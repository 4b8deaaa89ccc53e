// The attachment pane as a widget, without a server: clicks and the selection,
// the commands each selection enables, scrolling, drags, the label, and what
// happens to icons when the session goes offline and comes back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QHelpEvent>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <cstdlib>

#include "mailsession/mail_session.h"
#include "msgwindows/attach/attach_icon.h"
#include "msgwindows/attach/attach_pane.h"
#include "msgwindows/attach/record/attachment.h"
#include "shell/commands/cmd.h"
#include "tests/gui_support/dialog_answers.h"
#include "tests/gui_support/screenshot.h"
#include "tests/support/session_doubles.h"

namespace {

// The fourth constructor argument is true only for ATTACH_AT_SESSION and the seventh only for
// ATTACH_NOT_HERE. The state is then set directly as well.
std::unique_ptr<Attachment> part(const char* name, uint32_t size, int32_t state, const char* section) {
  auto a = std::make_unique<Attachment>(name, TYPE_APPLICATION, "OCTET-STREAM", state == ATTACH_AT_SESSION, size,
                                        section, state == ATTACH_NOT_HERE, false, nullptr, nullptr);
  a->state = state;
  return a;
}

// A 500×80 pane in a 520×90 host with no session, created and shown so that clicks, painting and
// grabs work.
class LonePane : public mivo_test::SessionLibraryTest {
 protected:
  LonePane() {
    host.resize(520, 90);
    pane = new ViewAttachArea(&host, nullptr, "AttachArea");
    pane->setGeometry(0, 0, 500, 80);
    pane->create();
    host.show();
    pane->show();
  }

  // Names, sections and sizes count from 2: file2.bin is 100 bytes, file3.bin 150 and file4.bin
  // 200. relayout must follow the adds so the icons get their positions.
  void fill(std::initializer_list<int32_t> states) {
    int n = 2;
    for (int32_t state : states) {
      const std::string name = "file" + std::to_string(n) + ".bin";
      const std::string section = std::to_string(n);
      pane->add_attachment(part(name.c_str(), 50u * static_cast<uint32_t>(n), state, section.c_str()));
      ++n;
    }
    pane->relayout();
  }
  Attachment& at(size_t i) { return pane->attachments().at(i); }
  bool selected(size_t i) { return attachment_icon(at(i))->selected; }
  // The middle of the i-th icon's picture, in pane coordinates.
  QPoint centre(size_t i) {
    const Icon* icon = attachment_icon(at(i));
    // Icons sit in 100-pixel cells; (46, 20) inside a cell is the middle of its picture.
    return QPoint(icon->draw_x + 46, icon->draw_y + 20);
  }
  bool enabled(int id) { return pane->action(id)->isEnabled(); }

  QWidget host;
  ViewAttachArea* pane = nullptr;
};

// Cells start at 0, 100 and 200, so the three icons end at 300 and x 450 is blank.
TEST_F(LonePane, PlainClicksAddCtrlClicksToggleAndNotHereIconsStayAlone) {
  fill({ATTACH_AT_SESSION, ATTACH_ON_SERVER, ATTACH_NOT_HERE});
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, centre(0));
  EXPECT_TRUE(selected(0));
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, centre(1));
  EXPECT_TRUE(selected(0)) << "a plain click never clears other selections";
  EXPECT_TRUE(selected(1));
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, centre(1));
  EXPECT_TRUE(selected(1)) << "a plain click on a selected icon keeps it";
  QTest::mouseClick(pane, Qt::LeftButton, Qt::ControlModifier, centre(1));
  EXPECT_FALSE(selected(1));
  // A NOT_HERE icon stays unselected through a plain click and then a Ctrl click, so only icon 0
  // remains selected.
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, centre(2));
  QTest::mouseClick(pane, Qt::LeftButton, Qt::ControlModifier, centre(2));
  EXPECT_FALSE(selected(2)) << "an attachment that is not here cannot be selected";
  EXPECT_EQ(pane->selected_count, 1);
  // A blank part of the strip selects nothing.
  QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(450, 20));
  EXPECT_EQ(pane->selected_count, 1);
  // 100 + 150 + 200 = 450, and 450 / 103 = 4 gives " .4k". The one selected icon is file2.bin, 100
  // bytes.
  EXPECT_EQ(pane->label(), "3 Attachments ( .4k), 1 Selected (100 bytes)");
  mivo_test::save_screenshot(&host, "attach_pane_selection");
}

TEST_F(LonePane, CommandsFollowTheSelection) {
  fill({ATTACH_AT_SESSION, ATTACH_ON_SERVER});
  const int single[] = {ViewAttachArea::id_open, ViewAttachArea::id_save_as, ViewAttachArea::id_info,
                        ViewAttachArea::id_print, ViewAttachArea::id_view_text};
  for (int id : single) EXPECT_FALSE(enabled(id)) << id;
  EXPECT_FALSE(enabled(ViewAttachArea::id_fetch));
  EXPECT_TRUE(enabled(ViewAttachArea::id_select_all));
  EXPECT_TRUE(enabled(ViewAttachArea::id_unselect_all));
  // Selecting through the icon rather than a click must still update the actions' enabled state.
  attachment_icon(at(0))->select();
  for (int id : single) EXPECT_TRUE(enabled(id)) << id;
  EXPECT_TRUE(enabled(ViewAttachArea::id_fetch));
  attachment_icon(at(1))->select();
  for (int id : single) EXPECT_FALSE(enabled(id)) << id;
  EXPECT_TRUE(enabled(ViewAttachArea::id_fetch));
  pane->action(ViewAttachArea::id_unselect_all)->trigger();
  EXPECT_EQ(pane->selected_count, 0);
  EXPECT_FALSE(enabled(ViewAttachArea::id_fetch));
}

// SelectAll skips both a NOT_HERE attachment and a deleted HERE one, so only the two others are
// counted.
TEST_F(LonePane, SelectAllSkipsNotHereAndDeleted) {
  fill({ATTACH_AT_SESSION, ATTACH_NOT_HERE, ATTACH_ON_SERVER, ATTACH_HERE});
  at(3).deleted = true;
  pane->command("SelectAll")->run();
  EXPECT_TRUE(selected(0));
  EXPECT_FALSE(selected(1));
  EXPECT_TRUE(selected(2));
  EXPECT_FALSE(selected(3));
  EXPECT_EQ(pane->selected_count, 2);
}

// Three attachments give a maximum of 30. One position is 10 pixels, so at 30 icon 1 moves from x
// 100 to 100 - 300.
TEST_F(LonePane, ScrollRangeIsTenPerAttachmentAndTheEndsHold) {
  fill({ATTACH_HERE, ATTACH_HERE, ATTACH_HERE});
  EXPECT_EQ(pane->scroll_bar()->maximum(), 30);
  pane->on_hscroll(ScrollCode::thumb_track, 30);
  const int x_at_end = attachment_icon(at(1))->draw_x;
  EXPECT_EQ(x_at_end, 100 - 300);
  pane->on_hscroll(ScrollCode::line_right, 0);
  EXPECT_EQ(pane->scroll_position(), 30);
  EXPECT_EQ(attachment_icon(at(1))->draw_x, x_at_end) << "scrolling past the end moves nothing";
  pane->on_hscroll(ScrollCode::line_left, 0);
  EXPECT_EQ(pane->scroll_position(), 29);
  // The pane's position and the bar's value are kept in step.
  EXPECT_EQ(pane->scroll_bar()->value(), 29);
  // The scroll bar's own arrows scroll the pane too.
  pane->scroll_bar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(pane->scroll_position(), 28);
  // Hits follow the scrolled positions: the first icon is now off the strip.
  pane->on_hscroll(ScrollCode::thumb_track, 10);
  EXPECT_EQ(pane->attachment_at(QPoint(50, 20)), &at(1));
}

// Long names, CJK and Latin: each is drawn inside its own cell, clear of the
// neighbours' names (judged by where the ink of the label line falls), and the
// tooltip over the icon or the name gives the whole name.
TEST_F(LonePane, LongNamesStayInsideTheirCellsAndTheTooltipGivesThemWhole) {
  const char* names[] = {"\xE4\xBC\x9A\xE8\xAD\xB0\xE8\xB3\x87\xE6\x96\x99_2026\xE5\xB9\xB4"
                         "12\xE6\x9C\x88.pdf",
                         "quarterly_report_final_version_2026.docx", "short.txt"};
  for (const char* name : names) pane->add_attachment(part(name, 500, ATTACH_HERE, "2"));
  pane->relayout();
  // Pending events are processed so the new layout is painted before the grab.
  QApplication::processEvents();
  const QImage image = pane->grab().toImage();
  // Logical coordinates are scaled by the device pixel ratio to find their pixels on high-DPI
  // screens.
  const qreal ratio = image.devicePixelRatio();
  // x 495 lies past the third cell, so it samples bare background.
  const QColor background = image.pixelColor(int(495 * ratio), int(50 * ratio));
  // A pixel counts as ink when its red, green and blue differences from the background add up to
  // more than 150.
  const auto ink = [&](int x, int y) {
    const QColor c = image.pixelColor(int(x * ratio), int(y * ratio));
    return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
               std::abs(c.blue() - background.blue()) > 150;
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const Icon* icon = attachment_icon(at(i));
    int first = -1, last = -1;
    // Each column of the cell's label band is scanned, keeping the first and last columns with
    // ink.
    for (int x = icon->draw_x; x < icon->draw_x + icon_cell::width; ++x)
      for (int y = icon->draw_y + icon_cell::label_top; y < icon->draw_y + icon_cell::label_bottom; ++y)
        if (ink(x, y)) {
          if (first < 0) first = x;
          last = x;
        }
    ASSERT_GE(first, 0) << "the name is drawn";
    // A name cut by its cell shows ink up to the cell's edges.
    EXPECT_GT(first, icon->draw_x + 1);
    EXPECT_LT(last, icon->draw_x + icon_cell::width - 2);
    const QPoint on_name(icon->draw_x + icon_cell::width / 2, icon->draw_y + (icon_cell::label_top + icon_cell::label_bottom) / 2);
    // The full name is returned both over the label and over the picture.
    EXPECT_EQ(pane->name_at(on_name).toStdString(), names[i]);
    EXPECT_EQ(pane->name_at(centre(i)).toStdString(), names[i]);
  }
  EXPECT_TRUE(pane->name_at(QPoint(450, 50)).isEmpty()) << "no tooltip past the last icon";
  // The tooltip itself, as the window system asks for it.
  const QPoint on_first(attachment_icon(at(0))->draw_x + 50, 50);
  // The help event is sent directly, so the pane shows its tooltip before the text is read.
  QHelpEvent help(QEvent::ToolTip, on_first, pane->mapToGlobal(on_first));
  QApplication::sendEvent(pane, &help);
  EXPECT_EQ(QToolTip::text().toStdString(), names[0]);
  // The tooltip is hidden so it does not linger into the screenshot or later tests.
  QToolTip::hideText();
  mivo_test::save_screenshot(&host, "attach_pane_long_names");
}

TEST_F(LonePane, DragsStartOnlyPastTheDragDistance) {
  fill({ATTACH_HERE, ATTACH_HERE});
  int drags = 0;
  int32_t kind = 0;
  // The drag loop is replaced so no real drag runs. The lambda checks what the pane hands over and
  // reports a copy.
  pane->set_drag_loop([&](QWidget* source, QMimeData* data, Qt::DropActions allowed) {
    ++drags;
    EXPECT_EQ(source, pane);
    EXPECT_TRUE(allowed.testFlag(Qt::CopyAction) && allowed.testFlag(Qt::MoveAction));
    const DragRecord* record = drag_record_of(data);
    EXPECT_NE(record, nullptr);
    if (record) kind = record->kind;
    return Qt::CopyAction;
  });
  const QPoint start = centre(0);
  QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, start);
  // A 1-pixel move is below the drag distance, so the press and release act as a click and select
  // icon 0.
  QTest::mouseMove(pane, start + QPoint(1, 0));
  QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, start + QPoint(1, 0));
  EXPECT_EQ(drags, 0) << "a click that wobbles is no drag";
  EXPECT_TRUE(selected(0));

  // A press on a blank part with a selection in place still drags the selection.
  const QPoint blank(450, 20);
  QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, blank);
  // The move is built by hand so that it reports the left button held while moving past the start
  // distance.
  QMouseEvent move(QEvent::MouseMove, blank + QPoint(QApplication::startDragDistance() + 2, 0),
                   pane->mapToGlobal(blank + QPoint(QApplication::startDragDistance() + 2, 0)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pane, &move);
  EXPECT_EQ(drags, 1);
  EXPECT_EQ(kind, DragRecord::attachments);
  // Once the drag loop returns, the pane has freed its DragRecord and cleared dragging.
  EXPECT_EQ(DragRecord::live_count(), 0) << "the record goes with its drag";
  EXPECT_FALSE(pane->dragging);
}

TEST_F(LonePane, DoubleClickSelectsAndOpensButNotWhatIsNotHere) {
  fill({ATTACH_NOT_HERE, ATTACH_HERE});
  mivo_test::DialogAnswers answers;
  // Any OK box is answered, so a test that reaches one does not block.
  answers.answer_ok_boxes(true);  // whatever opening the contents-less copy says
  QTest::mouseDClick(pane, Qt::LeftButton, Qt::NoModifier, centre(0));
  EXPECT_FALSE(selected(0));
  EXPECT_TRUE(answers.asked().empty()) << "nothing is opened for an attachment that is not here";
  // Opening a HERE icon through its own click code selects it.
  attachment_icon(at(1))->on_click(Icon::open_code);
  EXPECT_TRUE(selected(1));
}

TEST_F(LonePane, LabelCountsOnlyUndeletedAttachments) {
  fill({ATTACH_HERE});
  EXPECT_EQ(pane->label(), "1 Attachment (100 bytes), 0 Selected (0 bytes)");
  at(0).deleted = true;
  // Both the deleted flag and the pane's deleted_count are set before update_label recomputes, as
  // the pane holds the count separately.
  pane->deleted_count = 1;
  pane->update_label();
  EXPECT_EQ(pane->label(), "");
  // clear empties the pane and resets the scroll position to 0.
  pane->clear();
  EXPECT_EQ(pane->attachment_count, 0);
  EXPECT_EQ(pane->scroll_position(), 0);
  EXPECT_EQ(pane->label(), "");
}

TEST_F(LonePane, ViewerMenuGetsTheSevenItems) {
  QMenu menu;
  menu.addAction("stale item");
  // Filling the menu removes items already there, so the stale item must be gone.
  pane->fill_viewer_menu(&menu);
  QStringList items;
  // A submenu is named by its title, a plain action by its text.
  for (QAction* a : menu.actions()) items << (a->menu() ? a->menu()->title() : a->text());
  EXPECT_EQ(items.join("|").toStdString(), "&Edit|&Open|Save &As...|&Fetch|&Info|View As&Text");
  EXPECT_EQ(pane->action(ViewAttachArea::id_fetch)->statusTip().toStdString(),
            "Fetch the Content of Attachments from Server");
}

// A remote session that is offline or online, never opened.
class PaneOfSession : public LonePane {
 protected:
  // The address is never connected to; assume_remote marks the session remote before the pane is
  // attached to it.
  PaneOfSession() : session(&window, "{127.0.0.1:1}INBOX") {
    session.offline_state.assume_remote(true);
    pane->set_session(&session);
  }
  // window is declared before session, so it exists when session's constructor takes its address.
  mivo_test::RecordingSessionWindow window;
  MailSession session;
};

TEST_F(PaneOfSession, GoingOfflineMarksIconsNotHereAndDropsTheirSelection) {
  // The session is online while the pane fills, so the ON_SERVER state stays as given.
  session.offline_state.assume_offline(false);
  fill({ATTACH_ON_SERVER, ATTACH_HERE, ATTACH_AT_SESSION});
  for (size_t i = 0; i < 3; ++i) attachment_icon(at(i))->select();
  session.offline_state.assume_offline(true);
  // Going offline turns the ON_SERVER attachment NOT_HERE and drops its selection. Icons whose
  // contents are here keep theirs, leaving 2 selected.
  pane->session_went_offline();
  EXPECT_EQ(at(0).state, ATTACH_NOT_HERE);
  EXPECT_FALSE(selected(0)) << "on server, now not here: unselected";
  EXPECT_TRUE(selected(1)) << "contents here keep their selection";
  EXPECT_TRUE(selected(2));
  EXPECT_EQ(pane->selected_count, 2);
  mivo_test::save_screenshot(&host, "attach_pane_offline");

  // Fetch does nothing while offline.
  EXPECT_TRUE(pane->command("Fetch")->enabled());
  pane->command("Fetch")->run();
  EXPECT_EQ(at(2).state, ATTACH_AT_SESSION);

  session.offline_state.assume_offline(false);
  // Coming back online restores the state ON_SERVER but not the selection.
  pane->session_came_online();
  EXPECT_EQ(at(0).state, ATTACH_ON_SERVER);
  EXPECT_FALSE(selected(0)) << "coming back does not select again";
}

}  // namespace
