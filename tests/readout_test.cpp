// Reading numbers back out of the colours: hover tips and the clipboard.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QToolTip>

#include "tests/form_fixture.h"

namespace {

// Drives the form as a user would and compares what hovering and copying report with what was last
// drawn. A test fills edits or grid cells, clicks a button to render, then reads the result as tip
// text, clipboard content or announcer text. Rendering has to come before reading, since until
// then the expected answers are an empty tip, "No colour yet" or "No field drawn yet". Tips and
// the clipboard are application-wide state, so the tests clear or overwrite them where a leftover
// could pass for a new result.
class ReadoutTest : public FormTest {
 protected:
  // Delivers the mouse move synchronously, so the control has handled it before the tip is read.
  // An empty string stands for no visible tip.
  QString TipAt(QWidget* control, QPoint at) {
    QToolTip::hideText();
    QMouseEvent move(QEvent::MouseMove, at, control->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(control, &move);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }
  // With no actions, value(0) yields null, and callers dereference the result unchecked. The copy
  // action must therefore stay first in the control's list.
  QAction* Action(QWidget* control) { return control->actions().value(0); }
};

TEST_F(ReadoutTest, FieldTipGivesPixelValueAndColour) {
  EXPECT_EQ(TipAt(form->Image1, {0, 0}), "") << "no value before a picture";
  Click(form->Button1);
  // Blue to red spans 440 to 470 in four ramps of 255 steps, 1020 in all. For 442 that is 2 / 30 *
  // 1020 = 68, hence green 0x44 over full blue.
  const struct {
    QPoint at;
    const char* value;
    const char* colour;
  } points[] = {{{0, 0}, "442", "#0044FF, between blue and cyan"},
                {{100, 100}, "470", "#FF0000, red"},
                {{100, 0}, "440", "#0000FF, blue"},
                {{50, 0}, "441", "#0022FF, between blue and cyan"},
                {{0, 50}, "447", "#00EEFF, between blue and cyan"}};
  for (const auto& p : points) {
    // Ties the tip to the pixel really painted; left(7) keeps just the #RRGGBB part of the
    // expected text.
    EXPECT_EQ(QColor(form->Image1->Picture().pixel(p.at)).name().toUpper(),
              QString(p.colour).left(7));
    EXPECT_EQ(TipAt(form->Image1, p.at),
              QString("Pixel (%1, %2) of the field drawn last\nValue %3\nColour %4")
                  .arg(p.at.x())
                  .arg(p.at.y())
                  .arg(p.value, p.colour));
  }
}

// The tip speaks of the picture on screen, not of cells edited since or of a failed render.
TEST_F(ReadoutTest, FieldTipKeepsToTheGridDrawnLast) {
  Click(form->Button1);
  SetCell(0, 0, "500");
  EXPECT_TRUE(TipAt(form->Image1, {0, 0}).contains("Value 442\n"));
  SetCell(0, 0, "443");
  SetCell(2, 2, "abc");  // fails after the first cells were loaded
  Click(form->Button1);
  // Proves the render did fail, so the old value below comes from a rejected grid and not from a
  // click that did nothing.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(TipAt(form->Image1, {0, 0}).contains("Value 442\n"));
  SetCell(2, 2, "440");
  Click(form->Button1);
  EXPECT_TRUE(TipAt(form->Image1, {0, 0}).contains("Value 443\n"));
}

TEST_F(ReadoutTest, SwatchTipGivesColourAndItsNumbers) {
  EXPECT_EQ(TipAt(form->Shape1, {30, 30}), "No colour yet");
  // 12.5 / 100 * 1020 gives the 127.5.
  form->Edit_Value->setText("12.5");  // fraction 127.5: green truncates to 0x7F
  Click(form->BitBtn1);
  EXPECT_EQ(TipAt(form->Shape1, {30, 30}),
            "Colour #007FFF, between blue and cyan\nMin 0, Max 100, Value 12.5");
  form->Edit_Max->setText("abc");
  Click(form->BitBtn1);  // fails: the swatch and its tip stay as they were
  EXPECT_EQ(TipAt(form->Shape1, {30, 30}),
            "Colour #007FFF, between blue and cyan\nMin 0, Max 100, Value 12.5");
  // Outside the ends, said as such (either end may be the larger).
  const struct {
    // What counts is the position from Min to Max, not the size of the number: with Min 100 and
    // Max 0, 101 lies at -0.01, before Min, so it is blue. A value exactly on Max is red without
    // the "above" wording.
    const char *min, *max, *value, *tip;
  } outside[] = {
      {"0", "100", "101", "Colour #FF0000, above Max: red\nMin 0, Max 100, Value 101"},
      {"0", "100", "-1", "Colour #0000FF, below Min: blue\nMin 0, Max 100, Value -1"},
      {"100", "0", "101", "Colour #0000FF, above Min: blue\nMin 100, Max 0, Value 101"},
      {"100", "0", "-1", "Colour #FF0000, below Max: red\nMin 100, Max 0, Value -1"},
      {"0", "100", "100", "Colour #FF0000, red\nMin 0, Max 100, Value 100"},
  };
  for (const auto& o : outside) {
    form->Edit_Min->setText(o.min);
    form->Edit_Max->setText(o.max);
    form->Edit_Value->setText(o.value);
    Click(form->BitBtn1);
    EXPECT_EQ(TipAt(form->Shape1, {30, 30}), o.tip);
  }
}

TEST_F(ReadoutTest, CopyImagePutsThePictureOnTheClipboard) {
  auto* announcer = form->findChild<TAnnouncer*>();
  // Before a picture the item is there (a screen reader skips a disabled one) and says why
  // nothing is copied.
  ASSERT_EQ(Action(form->Image1)->text(), "Copy Image");
  EXPECT_TRUE(Action(form->Image1)->isEnabled());
  // A marker text: if it survives the trigger, the refused copy left the clipboard alone.
  QGuiApplication::clipboard()->setText("kept");
  Action(form->Image1)->trigger();
  EXPECT_EQ(announcer->Said(), "No field drawn yet");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  Click(form->Button1);
  Action(form->Image1)->trigger();
  // QImage comparison also fails on differing formats, and the clipboard may hand back another
  // one, so convert first.
  const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(copied, form->Image1->Picture());
  EXPECT_EQ(announcer->Said(), "Copied the field image");
}

TEST_F(ReadoutTest, CtrlCCopiesWhatHasTheFocus) {
  Click(form->BitBtn1);
  QTest::mouseClick(form->Shape1, Qt::LeftButton);
  // The shortcut depends on focus, so make sure the click really moved it before sending the key.
  ASSERT_EQ(QApplication::focusWidget(), form->Shape1);
  QTest::keyClick(form->Shape1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "#00FF00");
  EXPECT_EQ(form->findChild<TAnnouncer*>()->Said(), "Copied #00FF00");

  Click(form->Button1);
  QTest::mouseClick(form->Image1, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), form->Image1);
  // Drops the colour text copied above, so the image found next must come from this key press.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(form->Image1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
            form->Image1->Picture());
  EXPECT_EQ(Action(form->Shape1)->text(), "Copy Colour");
}

}  // namespace
