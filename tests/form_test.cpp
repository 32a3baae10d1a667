// The main window, driven through its real controls without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "picture/picture.h"
#include "tests/form_fixture.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;  // table rows print by name

// The controls a sighted user sees: every direct child but the announcer.
QList<QWidget*> Controls(const TForm1& form) {
  QList<QWidget*> controls;
  for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!qobject_cast<TAnnouncer*>(w)) controls << w;
  return controls;
}

// A control by its name for a screen reader, a caption by its text.
std::string Name(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text().toStdString();
  return w->accessibleName().toStdString();
}

TEST_F(FormTest, OpensWithItsCaptionsAndStartValues) {
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->size(), QSize(459, 349));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());  // fixed size
  EXPECT_EQ(Form1, form.get());

  EXPECT_EQ(form->Button1->text(), "Button1");
  EXPECT_EQ(form->BitBtn1->text(), "Color");
  EXPECT_EQ(form->Edit_Min->EditLabel()->text(), "Min  ");
  EXPECT_EQ(form->Edit_Max->EditLabel()->text(), "Max  ");
  EXPECT_EQ(form->Edit_Value->EditLabel()->text(), "Value  ");
  EXPECT_EQ(form->Edit_Min->text(), "0");
  EXPECT_EQ(form->Edit_Max->text(), "100");
  EXPECT_EQ(form->Edit_Value->text(), "50");

  const char* start[3][3] = {{"442", "452", "463"}, {"440", "470", "448"}, {"440", "440", "440"}};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_EQ(form->StringGrid1->item(r, c)->text(), start[c][r]);
  }
  EXPECT_EQ(form->Shape1->BrushColor(), 0x00FFFFFFu);
  EXPECT_EQ(SwatchOnScreen(), qRgb(255, 255, 255));
  EXPECT_TRUE(form->Image1->Picture().isNull());
}

// What the layout must give, whatever its numbers: every control shown whole inside the
// window, none over another but the bevel around the image, the image at one pixel a
// picture pixel, each caption beside its edit, the grid's nine cells in view.
TEST_F(FormTest, LayoutShowsEveryControlWholeAndApart) {
  const QList<QWidget*> controls = Controls(*form);
  ASSERT_EQ(controls.size(), 12);  // nine controls and three captions
  for (QWidget* w : controls) {
    EXPECT_TRUE(w->isVisible()) << Name(w);
    EXPECT_FALSE(w->geometry().isEmpty()) << Name(w);
    EXPECT_TRUE(form->rect().contains(w->geometry())) << Name(w);
  }
  for (int i = 0; i < controls.size(); ++i) {
    for (int j = i + 1; j < controls.size(); ++j) {
      QWidget *a = controls[i], *b = controls[j];
      if ((a == form->Bevel1 && b == form->Image1) || (a == form->Image1 && b == form->Bevel1))
        continue;
      EXPECT_FALSE(a->geometry().intersects(b->geometry())) << Name(a) << " over " << Name(b);
    }
  }
  // The bevel frames the image with a margin for the focus frame on every side.
  EXPECT_TRUE(form->Bevel1->geometry().adjusted(4, 4, -4, -4).contains(form->Image1->geometry()));
  EXPECT_EQ(form->Image1->size(), QSize(kFieldSize, kFieldSize));
  // Each caption stands to the left of its edit, 3 pixels away, centred on it.
  for (TLabeledEdit* edit : {form->Edit_Min, form->Edit_Max, form->Edit_Value}) {
    const QRect label = edit->EditLabel()->geometry();
    EXPECT_EQ(label.right() + 1 + 3, edit->x()) << edit->accessibleName().toStdString();
    EXPECT_EQ(label.center().y(), edit->geometry().center().y())
        << edit->accessibleName().toStdString();
    EXPECT_EQ(edit->EditLabel()->buddy(), edit);
  }
  // The grid shows its nine cells whole, with no scrolling.
  const QRect view = form->StringGrid1->viewport()->rect();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(
          view.contains(form->StringGrid1->visualRect(form->StringGrid1->model()->index(r, c))))
          << r << ", " << c;
    }
  }
}

TEST_F(FormTest, TabOrderRunsFromButton1ToTheGridThenThePictures) {
  QWidget* expected[] = {form->Button1,  form->BitBtn1,    form->Edit_Min,
                         form->Edit_Max, form->Edit_Value, form->StringGrid1,
                         form->Image1,   form->Shape1,     form->Button1};
  EXPECT_EQ(form->focusWidget(), form->Button1) << "the window opens on Button1";
  for (QWidget* w : expected) {
    EXPECT_EQ(QApplication::focusWidget(), w) << w->accessibleName().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

TEST_F(FormTest, ScreenReaderNames) {
  EXPECT_EQ(form->Edit_Min->accessibleName(), "Min");
  EXPECT_EQ(form->Edit_Max->accessibleName(), "Max");
  EXPECT_EQ(form->Edit_Value->accessibleName(), "Value");
  EXPECT_EQ(form->StringGrid1->accessibleName(), "Field values");
  // A screen reader adds the role: "Field image", not "Field image image".
  EXPECT_EQ(form->Image1->accessibleName(), "Field");
  EXPECT_EQ(form->Shape1->accessibleName(), "Colour swatch");
  for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (qobject_cast<QLabel*>(w)) continue;      // captions, named by their text
    if (qobject_cast<TAnnouncer*>(w)) continue;  // named by what it says, and no more
    EXPECT_FALSE(w->accessibleDescription().isEmpty()) << w->accessibleName().toStdString();
  }
}

struct ProbeCase {
  const char* name;
  const char *min, *max, *value;
  QRgb expected;
};

class ColorButton : public FormTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ColorButton, FillsTheSwatch) {
  const ProbeCase& c = GetParam();
  form->Edit_Min->setText(c.min);
  form->Edit_Max->setText(c.max);
  form->Edit_Value->setText(c.value);
  Click(form->BitBtn1);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(SwatchOnScreen(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ColorButton,
    testing::Values(ProbeCase{"StartValues", "0", "100", "50", qRgb(0, 255, 0)},
                    ProbeCase{"AtMax", "0", "100", "100", qRgb(255, 0, 0)},
                    ProbeCase{"AtMin", "0", "100", "0", qRgb(0, 0, 255)},
                    ProbeCase{"Blanks", " 0 ", "100 ", " 75", qRgb(255, 255, 0)}),
    CaseName());

struct ProbeError {
  const char* name;
  const char *min, *max, *value;
  const char* text;
};

class ColorButtonFails : public FormTest, public testing::WithParamInterface<ProbeError> {};

TEST_P(ColorButtonFails, ShowsTheMessageAndKeepsEverything) {
  const ProbeError& c = GetParam();
  Click(form->BitBtn1);  // green first, so that "unchanged" means something
  form->Edit_Min->setText(c.min);
  form->Edit_Max->setText(c.max);
  form->Edit_Value->setText(c.value);
  Click(form->BitBtn1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, QApplication::applicationName());
  EXPECT_EQ(shown[0].text, c.text);
  EXPECT_EQ(SwatchOnScreen(), qRgb(0, 255, 0));
  EXPECT_EQ(form->Edit_Min->text(), c.min);
  EXPECT_EQ(form->Edit_Max->text(), c.max);
  EXPECT_EQ(form->Edit_Value->text(), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ColorButtonFails,
    testing::Values(
        ProbeError{"EmptyRange", "5", "5", "50", "Floating point division by zero."},
        ProbeError{"EmptyRangeAtValue", "5", "5", "5", "Invalid floating point operation."},
        ProbeError{"Letters", "0", "abc", "50", "'abc' is not a valid floating point value."},
        // Min is converted first, so its error is the one reported.
        ProbeError{"FirstBadFieldWins", "x", "y", "z", "'x' is not a valid floating point value."},
        ProbeError{"Overflow", "0", "1e-300", "1e300", "Floating point overflow."}),
    CaseName());

TEST_F(FormTest, Button1DrawsTheField) {
  Click(form->Button1);
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(form->Image1->Picture().size(), QSize(200, 200));
  EXPECT_EQ(ImagePixel(100, 100), qRgb(255, 0, 0));  // 470, the largest value
  EXPECT_EQ(ImagePixel(100, 0), qRgb(0, 0, 255));    // 440, the smallest
  EXPECT_EQ(ImagePixel(0, 0), qRgb(0, 0x44, 0xFF));  // 442 of 440..470: blue towards cyan
  // Every pixel against the exact rational model of the arithmetic (tests/exact_model.py).
  EXPECT_EQ(Digest(form->Image1->Picture()), kStartGridDigest);
}

// At any whole scale factor each picture pixel is painted as a sharp square, never blurred.
TEST_F(FormTest, FieldIsPaintedPixelForPixel) {
  Click(form->Button1);
  const QImage& picture = form->Image1->Picture();
  const QImage painted = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int scale = qRound(painted.devicePixelRatio());
  ASSERT_EQ(painted.size(), picture.size() * scale);
  for (int y = 0; y < painted.height(); ++y) {
    for (int x = 0; x < painted.width(); ++x) {
      ASSERT_EQ(painted.pixel(x, y), picture.pixel(x / scale, y / scale)) << x << "," << y;
    }
  }
}

TEST_F(FormTest, EditedCellRedrawsAndSameGridRedrawsTheSame) {
  Click(form->Button1);
  const QImage first = form->Image1->Picture();
  Click(form->Button1);
  EXPECT_EQ(form->Image1->Picture(), first);
  SetCell(1, 1, "455");  // the peak drops: (100, 100) is no longer the maximum
  Click(form->Button1);
  EXPECT_NE(form->Image1->Picture(), first);
  EXPECT_EQ(ImagePixel(100, 100), qRgb(0x9B, 0xFF, 0));  // 455 of 440..463: green to yellow
  const Grid edited = ColumnsOf({{442, 452, 463}, {440, 455, 448}, {440, 440, 440}});
  EXPECT_EQ(form->Image1->Picture(),
            PixelByPixelPicture(FieldLayout{edited.View()}, {440, 463}).copy(0, 0, 200, 200));
}

TEST_F(FormTest, CellEditedByKeyboardIsUsed) {
  QTableWidget* grid = form->StringGrid1;
  const QRect cell = grid->visualRect(grid->model()->index(1, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, grid);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "abc");
  Click(form->Button1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "'abc' is not a valid floating point value.");
}

struct CellEdit {
  int column, row;
  const char* text;
};

struct FieldError {
  const char* name;
  std::vector<CellEdit> edits;
  const char* text;
};

class Button1Fails : public FormTest, public testing::WithParamInterface<FieldError> {};

TEST_P(Button1Fails, ShowsTheMessageAndKeepsThePictureAndItsGrid) {
  Click(form->Button1);
  const QImage before = form->Image1->Picture();
  const FieldError& c = GetParam();
  for (const CellEdit& e : c.edits) SetCell(e.column, e.row, e.text);
  Click(form->Button1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, c.text);
  EXPECT_EQ(form->Image1->Picture(), before);
  // The grid the picture was drawn from, not a half-loaded one.
  const FieldLayout field = form->Image1->Field();
  ASSERT_EQ(field.grid.columns, 3);
  ASSERT_EQ(field.grid.rows, 3);
  const double start[3][3] = {{442, 452, 463}, {440, 470, 448}, {440, 440, 440}};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) EXPECT_EQ(field.grid(col, row), start[col][row]);
  }
  for (const CellEdit& e : c.edits) {
    EXPECT_EQ(form->StringGrid1->item(e.row, e.column)->text(), e.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Field, Button1Fails,
    testing::Values(
        FieldError{"Letters", {{2, 1, "abc"}}, "'abc' is not a valid floating point value."},
        FieldError{"EmptyCell", {{0, 2, ""}}, "'' is not a valid floating point value."},
        // Half the picture would be drawn before the overflow; none of it shows.
        FieldError{"OverflowMidway",
                   {{2, 1, "1.7976931348623157e308"}, {2, 2, "-1.7976931348623157e308"}},
                   "Floating point overflow."}),
    CaseName());

TEST_F(FormTest, FlatGridIsAnEmptyRange) {
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) SetCell(c, r, "7");
  }
  Click(form->Button1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Invalid floating point operation.");
  EXPECT_TRUE(form->Image1->Picture().isNull());
}

struct TextCase {
  const char* name;
  QString message, shown;
};

class ErrorTextAddsAFullStop : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextAddsAFullStop, WhenTheLastCharacterSortsAfterIt) {
  EXPECT_EQ(ErrorText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorTextAddsAFullStop,
    testing::Values(TextCase{"Letter", "abc value", "abc value."}, TextCase{"Digit", "42", "42."},
                    TextCase{"FullStop", "done.", "done."}, TextCase{"Quote", "'abc'", "'abc'"},
                    TextCase{"Bracket", "(x)", "(x)"}, TextCase{"Empty", "", ""},
                    TextCase{"NonAscii", "caf\u00e9", "caf\u00e9."}),
    CaseName());

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstFullStop) {
  EXPECT_EQ(ApplicationTitle("/usr/bin/colourfield"), "colourfield");
  EXPECT_EQ(ApplicationTitle("./colour.field.bin"), "colour");
  EXPECT_EQ(ApplicationTitle("colourfield"), "colourfield");
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the tests (CTest does that without the test environment) needs no display either.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// The picture of the command line is the window's, pixel for pixel, for the start grid and
// for an edited one.
TEST_F(FormTest, CommandLinePictureIsTheWindows) {
  const char* grids[] = {kStartLines.c_str(), "-1e-300 5e-324 0\n1e300 -2.5 3\n0.1 0.2 0.3\n"};
  for (const char* grid : grids) {
    const QList<QByteArray> rows = QByteArray(grid).trimmed().split('\n');
    for (int r = 0; r < 3; ++r) {
      const QList<QByteArray> numbers = rows[r].split(' ');
      for (int c = 0; c < 3; ++c) SetCell(c, r, QString::fromLatin1(numbers[c]));
    }
    Click(form->Button1);
    ASSERT_TRUE(shown.empty());
    const Outcome run = RunWith({"--render", "-", "--output", "-"}, grid);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // Every node drawn: the window shows the top-left 200 x 200 of the 201 x 201.
    const QImage whole = QImage::fromData(run.out, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(whole.size(), QSize(201, 201));
    EXPECT_EQ(whole.copy(0, 0, 200, 200), form->Image1->Picture()) << grid;
  }
}

// At its stored place where it fits; where it does not (a large scale factor on a small
// screen), moved the least onto the screen, wholly.
TEST_F(FormTest, OpensWhollyOnScreen) {
  const QRect room = form->screen()->availableGeometry();
  const QRect frame = form->frameGeometry();
  EXPECT_TRUE(room.contains(frame))
      << "frame at " << frame.x() << "," << frame.y() << " size " << frame.width() << "x"
      << frame.height() << " on " << room.width() << "x" << room.height();
  const struct {
    const char* name;
    QSize screen;  // in logical pixels
    QPoint at;     // the frame's top left; the offscreen frame is one pixel wide
  } screens[] = {
      {"offscreen default", {800, 800}, {205, 207}},
      {"1280 x 800 at 200 %", {640, 400}, {640 - 461, 400 - 351}},
  };
  bool known = false;
  for (const auto& s : screens) {
    if (room != QRect(QPoint(0, 0), s.screen)) continue;
    known = true;
    EXPECT_EQ(form->pos(), s.at) << s.name;
  }
  if (!known) GTEST_SKIP() << "a screen of " << room.width() << " x " << room.height();
}

}  // namespace
