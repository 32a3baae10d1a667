// The window from the keyboard alone, and what it tells a screen reader.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QToolTip>

#include "tests/form_fixture.h"
#include "window/field_window.h"

namespace {

class KeyboardTest : public FormTest {
 protected:
  void Key(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(control, key, modifiers);
  }
  // What a screen reader reads as the control's description ("where am I").
  static QString Described(QWidget* control) {
    return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Description);
  }
  QString CellText(int column, int row) const {
    return form->StringGrid1->item(row, column)->text();
  }
  void SelectCells(int top, int left, int bottom, int right) {
    form->StringGrid1->setFocus();
    form->StringGrid1->setCurrentCell(top, left);
    form->StringGrid1->setRangeSelected(QTableWidgetSelectionRange(top, left, bottom, right), true);
  }
  // The texts of the menu that pops up while keys are pressed, which is then closed.
  QStringList MenuOn(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QStringList texts;
    QTimer::singleShot(0, [&texts] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* action : menu->actions()) texts << action->text();
        menu->close();
      }
    });
    control->setFocus();
    Key(control, key, modifiers);
    return texts;
  }
};

TEST_F(KeyboardTest, ReturnAndEnterPressAFocusedButton) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    form->Edit_Value->setText(key == Qt::Key_Return ? "100" : "0");
    form->BitBtn1->setFocus();
    Key(form->BitBtn1, key);
    EXPECT_EQ(form->Shape1->BrushColor(), key == Qt::Key_Return ? 0x000000FFu : 0x00FF0000u);
  }
  form->Button1->setFocus();
  Key(form->Button1, Qt::Key_Return);
  EXPECT_FALSE(form->Image1->Picture().isNull());
}

// Return in Min, Max or Value presses "Color", the action of the three; the focus stays.
TEST_F(KeyboardTest, ReturnInAnEditPressesColor) {
  const struct {
    const char* name;
    TLabeledEdit* TForm1::*edit;
    const char* text;
    TColor expected;
  } cases[] = {
      {"Min", &TForm1::Edit_Min, "-100", 0x0000FFFFu},  // 50 on -100..100: yellow
      {"Max", &TForm1::Edit_Max, "50", 0x000000FFu},    // 50 on -100..50: red
      {"Value", &TForm1::Edit_Value, "-100", 0x00FF0000u},
  };
  for (const auto& c : cases) {
    TLabeledEdit* edit = form.get()->*c.edit;
    edit->setText(c.text);
    edit->setFocus();
    Key(edit, Qt::Key_Return);
    EXPECT_EQ(form->Shape1->BrushColor(), c.expected) << c.name;
    EXPECT_EQ(QApplication::focusWidget(), edit) << c.name;
  }
  EXPECT_TRUE(shown.empty());
}

// In the grid, Return keeps its editing role: it commits an edit and presses nothing.
TEST_F(KeyboardTest, ReturnInTheGridPressesNothing) {
  form->StringGrid1->setFocus();
  form->StringGrid1->setCurrentCell(0, 0);
  Key(form->StringGrid1, Qt::Key_Return);
  EXPECT_TRUE(form->Image1->Picture().isNull());
  EXPECT_EQ(form->Shape1->BrushColor(), 0x00FFFFFFu);
}

TEST_F(KeyboardTest, SwatchDescribesItsColourOnlyWhenColoured) {
  const QString start = Described(form->Shape1);
  form->Edit_Value->setText("62.5");
  Click(form->BitBtn1);
  EXPECT_EQ(Described(form->Shape1),
            "Colour #7FFF00, between green and yellow; Min 0, Max 100, Value 62.5");
  form->Edit_Min->setText("x");
  Click(form->BitBtn1);
  EXPECT_EQ(Described(form->Shape1),
            "Colour #7FFF00, between green and yellow; Min 0, Max 100, Value 62.5");
  EXPECT_NE(start, Described(form->Shape1));
}

TEST_F(KeyboardTest, ImageDescribesTheLastCompletePicture) {
  const QString start = Described(form->Image1);
  SetCell(2, 2, "abc");
  Click(form->Button1);
  EXPECT_EQ(Described(form->Image1), start) << "a failed render says nothing new";
  SetCell(2, 2, "-3");
  Click(form->Button1);
  EXPECT_EQ(Described(form->Image1),
            "Field of the nine grid values, blue at the lowest and red at the highest: "
            "lowest -3 at column 3, row 3; highest 470 at column 2, row 2");
}

TEST_F(KeyboardTest, ArrowKeysMoveTheCursorOverThePicture) {
  Click(form->Button1);
  form->Image1->setFocus();
  // The reading after each press: the pixel, its value and colour, at the picture's edges too.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* reading;
  } presses[] = {
      {Qt::Key_Right, Qt::NoModifier,
       "Pixel (1, 0) of the field drawn last\nValue 441.98\nColour #0043FF, between blue and cyan"},
      {Qt::Key_Down, Qt::ShiftModifier,
       "Pixel (1, 10) of the field drawn last\nValue 443\nColour #0066FF, between blue and cyan"},
      {Qt::Key_End, Qt::NoModifier,
       "Pixel (199, 10) of the field drawn last\nValue 440.03\nColour #0001FF, between blue and "
       "cyan"},
      {Qt::Key_Right, Qt::NoModifier,
       "Pixel (199, 10) of the field drawn last\nValue 440.03\nColour #0001FF, between blue and "
       "cyan"},
      {Qt::Key_Up, Qt::ShiftModifier,
       "Pixel (199, 0) of the field drawn last\nValue 440\nColour #0000FF, blue"},
      {Qt::Key_Home, Qt::NoModifier,
       "Pixel (0, 0) of the field drawn last\nValue 442\nColour #0044FF, between blue and cyan"},
      {Qt::Key_Left, Qt::ShiftModifier,
       "Pixel (0, 0) of the field drawn last\nValue 442\nColour #0044FF, between blue and cyan"},
      {Qt::Key_Down, Qt::NoModifier,
       "Pixel (0, 1) of the field drawn last\nValue 442.1\nColour #0047FF, between blue and cyan"},
  };
  for (const auto& p : presses) {
    Key(form->Image1, p.key, p.modifiers);
    EXPECT_EQ(QToolTip::text(), QString(p.reading));
    EXPECT_EQ(Described(form->Image1), QString(p.reading).replace('\n', "; "));
  }
  // Leaving the picture hides the keyboard cursor: the description is the picture's again.
  form->StringGrid1->setFocus();
  EXPECT_TRUE(Described(form->Image1).startsWith("Field of the nine grid values"));
}

TEST_F(KeyboardTest, FocusFrameStandsOutsideThePicture) {
  Click(form->Button1);
  const QImage before = form->Image1->grab().toImage();
  form->Image1->setFocus();
  const QRect frame = form->Bevel1->FocusFrame().translated(form->Bevel1->pos());
  ASSERT_FALSE(frame.isEmpty());
  // Its two-pixel line keeps a pixel's gap to the picture and stays inside the bevel.
  EXPECT_TRUE(
      frame.adjusted(1, 1, -1, -1).contains(form->Image1->geometry().adjusted(-1, -1, 1, 1)));
  EXPECT_TRUE(
      form->Bevel1->geometry().adjusted(1, 1, -1, -1).contains(frame.adjusted(-1, -1, 1, 1)));
  // The window as painted: the frame is there, the picture's pixels are as they were.
  const QImage window = form->grab().toImage();
  EXPECT_EQ(QColor(window.pixel(frame.topLeft())), form->palette().color(QPalette::Highlight));
  EXPECT_EQ(window.copy(form->Image1->geometry()).convertToFormat(QImage::Format_RGB32),
            form->Image1->Picture());
  EXPECT_EQ(before, form->Image1->grab().toImage());
  form->Shape1->setFocus();
  EXPECT_TRUE(form->Bevel1->FocusFrame().isEmpty());
}

TEST_F(KeyboardTest, MenusOpenFromTheKeyboard) {
  Click(form->Button1);
  const QStringList imageMenu = {"Copy Image", QStringLiteral("Save Image\u2026"),
                                 QStringLiteral("Open Grid\u2026")};
  EXPECT_EQ(MenuOn(form->Image1, Qt::Key_F10, Qt::ShiftModifier), imageMenu);
  EXPECT_EQ(MenuOn(form->Image1, Qt::Key_Menu, Qt::NoModifier), imageMenu);
  EXPECT_EQ(MenuOn(form->Shape1, Qt::Key_F10, Qt::ShiftModifier), QStringList{"Copy Colour"});
  EXPECT_EQ(MenuOn(form->Shape1, Qt::Key_Menu, Qt::NoModifier), QStringList{"Copy Colour"});
}

TEST_F(KeyboardTest, GridDeleteCopyAndPasteAsASpreadsheet) {
  SelectCells(0, 1, 1, 2);  // rows 0-1, columns 1-2
  Key(form->StringGrid1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "440\t440\n470\t440");

  Key(form->StringGrid1, Qt::Key_Delete);
  EXPECT_EQ(CellText(1, 0), "");
  EXPECT_EQ(CellText(2, 1), "");
  EXPECT_EQ(CellText(0, 0), "442") << "outside the selection";

  // From a spreadsheet: tabs and CRLF; from an editor: blanks. Cut at the grid's edge.
  const struct {
    const char* name;
    int row, column;
    const char* text;
    const char* grid[3][3];  // [row][column] afterwards
  } pastes[] = {
      {"Spreadsheet",
       0,
       0,
       "1\t2\t3\r\n4\t5\t6\r\n7\t8\t9\r\n",
       {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}},
      {"EditorCutAtTheEdge",
       1,
       1,
       "10  20 30\n40 50\n60 70\n",
       {{"1", "2", "3"}, {"4", "10", "20"}, {"7", "40", "50"}}},
  };
  for (const auto& p : pastes) {
    QGuiApplication::clipboard()->setText(p.text);
    form->StringGrid1->clearSelection();
    form->StringGrid1->setCurrentCell(p.row, p.column);
    Key(form->StringGrid1, Qt::Key_V, Qt::ControlModifier);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(CellText(c, r), p.grid[r][c]) << p.name << " " << r << c;
    }
  }
}

TEST_F(KeyboardTest, ReturnAfterAnEditKeepsTheCell) {
  form->StringGrid1->setFocus();
  form->StringGrid1->setCurrentCell(1, 2);
  Key(form->StringGrid1, Qt::Key_F2);
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, form->StringGrid1);
  Key(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "455");
  Key(editor, Qt::Key_Return);
  // The edit is committed once the events queued by Return have run.
  for (int i = 0; i < 100 && CellText(2, 1) != "455"; ++i) QTest::qWait(10);
  EXPECT_EQ(CellText(2, 1), "455");
  EXPECT_EQ(QApplication::focusWidget(), form->StringGrid1);
  EXPECT_EQ(form->StringGrid1->currentRow(), 1);
  EXPECT_EQ(form->StringGrid1->currentColumn(), 2);
  // A screen reader finds the focus on that cell, and the grid has nothing but its cells.
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(form->StringGrid1);
  ASSERT_EQ(grid->childCount(), 9);
  QAccessibleInterface* focused = grid->focusChild();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->role(), QAccessible::Cell);
  EXPECT_EQ(focused->text(QAccessible::Name), "455");
  EXPECT_EQ(grid->indexOfChild(focused), 1 * 3 + 2);
}

TEST_F(KeyboardTest, ScreenReaderRoles) {
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.get())->role(), QAccessible::Window);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Image1)->role(), QAccessible::Graphic);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Shape1)->role(), QAccessible::Graphic);
  // An edit's text is one attribute run from start to end, wherever it is asked.
  form->Edit_Max->setText("100");
  QAccessibleTextInterface* text =
      QAccessible::queryAccessibleInterface(form->Edit_Max)->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(0, text->characterCount()), "100");
  for (int offset = 0; offset < 3; ++offset) {
    int start = -1, end = -1;
    text->attributes(offset, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
  }
}

// After an error box, the focus is on the text that failed, selected for mending: the first
// of Min, Max and Value that failed, Min for a range error.
TEST_F(KeyboardTest, ColorErrorReturnsToTheFailingField) {
  const struct {
    const char* name;
    const char *min, *max, *value;
    TLabeledEdit* TForm1::*failed;
  } cases[] = {
      {"Max", "0", "abc", "50", &TForm1::Edit_Max},
      {"FirstOfThree", "x", "y", "z", &TForm1::Edit_Min},
      {"Value", "0", "100", "v", &TForm1::Edit_Value},
      {"EmptyRange", "5", "5", "50", &TForm1::Edit_Min},
      {"Overflow", "0", "1e-300", "1e300", &TForm1::Edit_Min},
  };
  for (const auto& c : cases) {
    form->Edit_Min->setText(c.min);
    form->Edit_Max->setText(c.max);
    form->Edit_Value->setText(c.value);
    form->BitBtn1->setFocus();
    Key(form->BitBtn1, Qt::Key_Return);
    TLabeledEdit* failed = form.get()->*c.failed;
    ASSERT_EQ(shown.size(), 1u) << c.name;
    shown.clear();
    EXPECT_EQ(QApplication::focusWidget(), failed) << c.name;
    EXPECT_EQ(failed->selectedText(), failed->text()) << c.name;
    EXPECT_FALSE(failed->text().isEmpty()) << c.name;
  }
}

// The first cell that failed, in the order they are converted (column by column), is
// current and alone selected; an overflow while drawing goes to the grid.
TEST_F(KeyboardTest, Button1ErrorReturnsToTheFailingCell) {
  SetCell(2, 0, "abc");  // column 3, row 1
  SetCell(1, 2, "x");    // column 2, row 3: converted first
  form->Button1->setFocus();
  Key(form->Button1, Qt::Key_Return);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "'x' is not a valid floating point value.");
  EXPECT_EQ(QApplication::focusWidget(), form->StringGrid1);
  EXPECT_EQ(form->StringGrid1->currentRow(), 2);
  EXPECT_EQ(form->StringGrid1->currentColumn(), 1);
  ASSERT_EQ(form->StringGrid1->selectedItems().size(), 1);
  EXPECT_EQ(form->StringGrid1->selectedItems().front()->text(), "x");

  SetCell(2, 0, "463");
  SetCell(1, 2, "448");
  SetCell(2, 1, "1.7976931348623157e308");
  SetCell(2, 2, "-1.7976931348623157e308");
  form->Button1->setFocus();
  Key(form->Button1, Qt::Key_Return);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, "Floating point overflow.");
  EXPECT_EQ(QApplication::focusWidget(), form->StringGrid1);
}

// What the screen reader is told where the user is: one notification, said anew each time.
TEST_F(KeyboardTest, ResultsAreSaidWhereTheUserIs) {
  auto* announcer = form->findChild<TAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(announcer)->role(), QAccessible::Notification);
  EXPECT_EQ(announcer->focusPolicy(), Qt::NoFocus);

  form->Edit_Value->setText("62.5");
  form->BitBtn1->setFocus();
  Key(form->BitBtn1, Qt::Key_Space);
  EXPECT_EQ(announcer->Said(), "Swatch #7FFF00, between green and yellow");
  EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1) << "the focus stays";
  form->Edit_Value->setText("abc");
  Key(form->BitBtn1, Qt::Key_Return);
  EXPECT_EQ(announcer->Said(), "Swatch #7FFF00, between green and yellow")
      << "a failed press says only the error";

  Click(form->Button1);
  EXPECT_EQ(announcer->Said(),
            "Field drawn: lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at "
            "column 2, row 2");

  form->Image1->setFocus();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* said;
  } steps[] = {
      {Qt::Key_Right, Qt::NoModifier, "441.98, between blue and cyan, x 1, y 0"},
      {Qt::Key_Down, Qt::ShiftModifier, "443, between blue and cyan, x 1, y 10"},
      {Qt::Key_End, Qt::NoModifier, "440.03, between blue and cyan, x 199, y 10"},
  };
  for (const auto& step : steps) {
    Key(form->Image1, step.key, step.modifiers);
    EXPECT_EQ(announcer->Said(), step.said);
    EXPECT_LE(announcer->Said().split(' ').size(), 12);
  }

  SelectCells(0, 1, 1, 2);
  Key(form->StringGrid1, Qt::Key_Delete);
  EXPECT_EQ(announcer->Said(), "Deleted 4 cells, row 1, column 2 to row 2, column 3");
  QGuiApplication::clipboard()->setText("1\t2\n3\n");
  form->StringGrid1->clearSelection();
  form->StringGrid1->setCurrentCell(1, 1);
  Key(form->StringGrid1, Qt::Key_V, Qt::ControlModifier);
  // The rows pasted, as the grid now holds them: the second row was one cell short.
  EXPECT_EQ(announcer->Said(), "Pasted row 2, column 2: 1, 2; 3, 440");
}

// One reading of the text feeds the paste and what is said of it: a blank line is a row
// written with nothing, rows beyond the edge are dropped, blank lines at the end are none.
TEST_F(KeyboardTest, PasteSaysWhatItWrote) {
  auto* announcer = form->findChild<TAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  const struct {
    const char* name;
    int row, column;
    const char* text;
    const char* grid[3][3];  // [row][column] afterwards
    const char* said;        // nothing when nothing was written
  } pastes[] = {
      {"BlankLineBetween",
       0,
       0,
       "1\n\n2",
       {{"1", "440", "440"}, {"452", "470", "440"}, {"2", "448", "440"}},
       "Pasted row 1, column 1: 1; 452; 2"},
      {"BlankLinesAtTheEnd",
       2,
       2,
       "7\n\n\r\n",
       {{"442", "440", "440"}, {"452", "470", "440"}, {"463", "448", "7"}},
       "Pasted row 3, column 3: 7"},
      {"RowsBeyondTheEdge",
       2,
       0,
       "1\n2 3 4\n",
       {{"442", "440", "440"}, {"452", "470", "440"}, {"1", "448", "440"}},
       "Pasted row 3, column 1: 1; 3 values left out, beyond the grid"},
      {"CutAtTheRightEdge",
       1,
       1,
       "5 6 7 8\n9",
       {{"442", "440", "440"}, {"452", "5", "6"}, {"463", "9", "440"}},
       "Pasted row 2, column 2: 5, 6; 9, 440; 2 values left out, beyond the grid"},
      {"BlanksOnly",
       0,
       0,
       " \t \n\n",
       {{"442", "440", "440"}, {"452", "470", "440"}, {"463", "448", "440"}},
       nullptr},
  };
  for (const auto& p : pastes) {
    form->FormCreate();  // the start grid again
    QGuiApplication::clipboard()->setText(p.text);
    form->StringGrid1->setFocus();
    form->StringGrid1->clearSelection();
    form->StringGrid1->setCurrentCell(p.row, p.column);
    announcer->Say("before");
    Key(form->StringGrid1, Qt::Key_V, Qt::ControlModifier);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(CellText(c, r), p.grid[r][c]) << p.name << " " << r << c;
    }
    EXPECT_EQ(announcer->Said(), QString(p.said ? p.said : "before")) << p.name;
  }
}

// A block larger than the grid is offered whole in a field window, and opens there on Yes.
TEST_F(KeyboardTest, PasteBeyondTheGridOffersAFieldWindow) {
  QString block;
  for (int r = 0; r < 10; ++r) {
    QStringList row;
    for (int c = 0; c < 10; ++c) row << QString::number(r * 10 + c);
    block += row.join('\t') + '\n';
  }
  QGuiApplication::clipboard()->setText(block);
  form->StringGrid1->GoToCell(0, 0);
  answer = true;
  Key(form->StringGrid1, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "91 pasted values were left out, beyond the 3 x 3 grid. Open the whole "
            "block, 10 rows by 10 columns, in a field window?");
  TFieldWindow* opened = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TFieldWindow*>(widget)) opened = window;
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->windowTitle(), "the pasted block \u2014 10 \u00D7 10");
  EXPECT_EQ(opened->View()->ReadingAt(0, 0).left(26), "Row 1, column 1: value 0, ");
  delete opened;
  // Answered No: nothing opens; what fits was pasted all the same.
  answer = false;
  Key(form->StringGrid1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(asked.size(), 2u);
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_EQ(qobject_cast<TFieldWindow*>(widget), nullptr);
  EXPECT_EQ(CellText(2, 2), "22");
}

// The keyboard cursor is marked on the bevel's margin, at its column and row; the picture
// keeps every pixel, and the marks go with the focus.
TEST_F(KeyboardTest, CursorIsMarkedOnTheBevel) {
  Click(form->Button1);
  form->Image1->setFocus();
  EXPECT_FALSE(form->Bevel1->Marks());
  Key(form->Image1, Qt::Key_Right, Qt::ShiftModifier);
  Key(form->Image1, Qt::Key_Down, Qt::ShiftModifier);
  Key(form->Image1, Qt::Key_Down, Qt::ShiftModifier);
  const QPoint at = form->Image1->pos() + QPoint(10, 20) - form->Bevel1->pos();
  ASSERT_EQ(form->Bevel1->Marks(), at);
  const QImage window = form->grab().toImage();
  const QColor highlight = form->palette().color(QPalette::Highlight);
  const QPoint bevel = form->Bevel1->pos();
  const int right = form->Bevel1->width() - 3, bottom = form->Bevel1->height() - 3;
  for (QPoint mark :
       {QPoint(at.x(), 2), QPoint(at.x(), bottom), QPoint(2, at.y()), QPoint(right, at.y())})
    EXPECT_EQ(QColor(window.pixel(bevel + mark)), highlight) << mark.x() << "," << mark.y();
  EXPECT_NE(QColor(window.pixel(bevel + QPoint(at.x() + 1, 2))), highlight);
  EXPECT_EQ(window.copy(form->Image1->geometry()).convertToFormat(QImage::Format_RGB32),
            form->Image1->Picture());
  // The tip stays while the image has the focus.
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QString("Pixel (10, 20) of the field drawn last\nValue 444.2\nColour "
                                      "#008EFF, between blue and cyan"));
  form->Shape1->setFocus();
  EXPECT_FALSE(form->Bevel1->Marks());
}

// A context menu is a child of its control for a screen reader, its items with shortcuts.
TEST_F(KeyboardTest, MenuItemsTellTheirShortcuts) {
  Click(form->Button1);
  QStringList items;
  int index = -2, last = -3;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QAccessibleInterface* image = QAccessible::queryAccessibleInterface(form->Image1);
      QAccessibleInterface* popup = QAccessible::queryAccessibleInterface(menu);
      index = image->indexOfChild(popup);
      last = image->childCount() - 1;
      for (int i = 0; i < popup->childCount(); ++i) {
        QAccessibleInterface* item = popup->child(i);
        items << item->text(QAccessible::Name) + " | " + item->text(QAccessible::Accelerator) +
                     (item->state().focused ? " | focused" : "");
      }
      menu->close();
    });
  });
  form->Image1->setFocus();
  Key(form->Image1, Qt::Key_Menu);
  EXPECT_EQ(index, last) << "the open menu is the image's last child";
  EXPECT_EQ(items, QStringList({"Copy Image | Ctrl+C | focused", "Save Image\u2026 | Ctrl+S",
                                "Open Grid\u2026 | Ctrl+O"}));
}

// Each cursor step says enough digits to tell the value from its neighbours' (small values
// included); "where am I" (the description) keeps the exact reading.
TEST_F(KeyboardTest, CursorStepsTellNeighboursApart) {
  auto* announcer = form->findChild<TAnnouncer*>();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) SetCell(c, r, QStringLiteral("0.00%1").arg(1 + c * 3 + r));
  Click(form->Button1);
  form->Image1->setFocus();
  QStringList values;
  for (int i = 0; i < 5; ++i) {
    Key(form->Image1, Qt::Key_Right);
    values << announcer->Said().section(',', 0, 0);
  }
  EXPECT_EQ(values, QStringList({"0.00103", "0.00106", "0.00109", "0.00112", "0.00115"}));
  EXPECT_TRUE(
      Described(form->Image1)
          .startsWith("Pixel (5, 0) of the field drawn last; Value 0.00115; Colour #0013FF"))
      << Described(form->Image1).toStdString();
}

// Keys that need a picture or a colour say why nothing happens; a Value beyond the scale's
// ends is said as such.
TEST_F(KeyboardTest, WhatIsNotThereYetIsSaid) {
  auto* announcer = form->findChild<TAnnouncer*>();
  form->Image1->setFocus();
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_C, Qt::ControlModifier}}) {
    announcer->Say("before");
    Key(form->Image1, key, modifiers);
    EXPECT_EQ(announcer->Said(), "No field drawn yet") << key;
  }
  QGuiApplication::clipboard()->setText("kept");
  form->Shape1->setFocus();
  Key(form->Shape1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(announcer->Said(), "No colour yet");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  EXPECT_TRUE(Described(form->Shape1).startsWith("No colour yet"));

  form->Edit_Value->setText("101");
  Click(form->BitBtn1);
  EXPECT_EQ(announcer->Said(), "Swatch #FF0000, above Max: red");
  form->Edit_Value->setText("-0.5");
  Click(form->BitBtn1);
  EXPECT_EQ(announcer->Said(), "Swatch #0000FF, below Min: blue");
}

// The editor says its cell; Tab and Shift+Tab in it commit the text and leave the grid, as
// outside one; Return stays on the cell. A range selected is said as a range.
TEST_F(KeyboardTest, CellEditorAndSelectionAreSaid) {
  auto* announcer = form->findChild<TAnnouncer*>();
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* focus;  // where the focus goes
  } leaves[] = {
      {"Tab", Qt::Key_Tab, Qt::NoModifier, form->Image1},
      {"ShiftTab", Qt::Key_Backtab, Qt::ShiftModifier, form->Edit_Value},
      {"Return", Qt::Key_Return, Qt::NoModifier, form->StringGrid1},
  };
  for (const auto& l : leaves) {
    QTest::qWait(1);  // the last editor deleted
    form->StringGrid1->GoToCell(1, 1);
    Key(form->StringGrid1, Qt::Key_F2);
    EXPECT_EQ(announcer->Said(), "Edit row 2, column 2") << l.name;
    auto* editor = qobject_cast<QLineEdit*>(
        form->StringGrid1->indexWidget(form->StringGrid1->model()->index(1, 1)));
    ASSERT_NE(editor, nullptr) << l.name;
    editor->setText(l.name);
    Key(editor, l.key, l.modifiers);
    QTest::qWait(1);  // Return commits on the next round of events
    EXPECT_EQ(CellText(1, 1), l.name);
    EXPECT_EQ(QApplication::focusWidget(), l.focus) << l.name;
    EXPECT_EQ(form->StringGrid1->indexWidget(form->StringGrid1->model()->index(1, 1)), nullptr)
        << l.name << ": the editor is closed";
  }

  form->StringGrid1->GoToCell(0, 0);
  Key(form->StringGrid1, Qt::Key_Right, Qt::ShiftModifier);
  QTest::qWait(1);
  EXPECT_EQ(announcer->Said(), "row 1, columns 1 to 2 selected");
  Key(form->StringGrid1, Qt::Key_Down, Qt::ShiftModifier);
  QTest::qWait(1);
  EXPECT_EQ(announcer->Said(), "rows 1 to 2, columns 1 to 2 selected");
}

// An empty cell is said as "empty"; a failing empty cell is named where the focus lands.
TEST_F(KeyboardTest, EmptyCellsAreSaid) {
  auto* announcer = form->findChild<TAnnouncer*>();
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(form->StringGrid1);
  SetCell(0, 0, "");
  QAccessibleInterface* cell = grid->tableInterface()->cellAt(0, 0);
  EXPECT_EQ(cell->text(QAccessible::Name), "empty");
  EXPECT_EQ(cell->text(QAccessible::Value), "");
  Click(form->Button1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), form->StringGrid1);
  EXPECT_EQ(announcer->Said(), "row 1, column 1, empty");
}

// A grid cell tells its row and column through headers a screen reader says as they change.
TEST_F(KeyboardTest, CellsHaveHeadersForTheScreenReader) {
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(form->StringGrid1);
  QAccessibleTableCellInterface* cell = grid->tableInterface()->cellAt(1, 2)->tableCellInterface();
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->rowHeaderCells().size(), 1);
  ASSERT_EQ(cell->columnHeaderCells().size(), 1);
  EXPECT_EQ(cell->rowHeaderCells()[0]->text(QAccessible::Name), "second");
  EXPECT_EQ(cell->columnHeaderCells()[0]->text(QAccessible::Name), "third");
  EXPECT_EQ(grid->childCount(), 9) << "headers are not among the cells";
}

}  // namespace

namespace {

// Every line edit reads whole to a screen reader, the Save dialog's file name included.
TEST_F(KeyboardTest, DialogEditsReadWhole) {
  QFileDialog dialog(form.get(), "Save Image", {}, "PNG image (*.png)");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile("field.png");
  const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
  ASSERT_FALSE(edits.isEmpty());
  bool fileName = false;
  for (QLineEdit* edit : edits) {
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(edit)->textInterface();
    ASSERT_NE(text, nullptr);
    int start = -1, end = -1;
    text->attributes(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, text->characterCount());
    if (edit->text() == "field.png") {
      fileName = true;
      EXPECT_EQ(text->text(0, text->characterCount()), "field.png");
    }
  }
  EXPECT_TRUE(fileName) << "the file name's edit";
}

}  // namespace
