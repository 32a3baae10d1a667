// The field window: any grid, drawn as --render draws it at each zoom, read exactly.
#include "window/field_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "colour/colour_scale.h"
#include "colour/words.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "tests/command_line_runner.h"

namespace {

// A 7 x 5 grid with no-data, negative values and a wide range: every kind of pixel.
constexpr const char* kGrid =
    "3 -2.5 7 1e3 4 4 0\n"
    "1 nan 2 8 -9 3 2\n"
    "5 6 7.25 8 9 10 11\n"
    "-1 0.001 0 250 6 6 6\n"
    "2 2 2 2 2 nan 30\n";

class FieldWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.filePath("grid.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kGrid);
  }
  // The command line's picture of the grid at a spacing, as an RGB32 image.
  QImage Rendered(int cell) {
    const QString out = dir.filePath(QStringLiteral("r%1.ppm").arg(cell));
    const Outcome run =
        RunWith({"--render", path, "--cell", QString::number(cell), "--output", out});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QImage(out, "PPM").convertToFormat(QImage::Format_RGB32);
  }
  QTemporaryDir dir;
  QString path;
};

// At each zoom the view's pixels, and what the screen shows of them, are --render's with that
// spacing.
TEST_F(FieldWindowTest, EachZoomIsTheCommandLinesPicture) {
  TFieldWindow window(path.toStdString());
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  for (int zoom : {1, 2, 4, 8, 16, 32, 64, 100}) {
    view->SetZoom(zoom);
    ASSERT_EQ(view->Zoom(), zoom);
    const QImage rendered = Rendered(zoom);
    ASSERT_EQ(QSize(int(view->PictureWidth()), int(view->PictureHeight())), rendered.size());
    EXPECT_EQ(view->Pixels(rendered.rect()), rendered) << zoom;
    // The screen: the viewport scrolled to the middle, against the same crop.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    // Drawn on the view's threads as they come into sight.
    view->viewport()->update();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->Drawn(); }, 10000)) << zoom;
    const QImage screen = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect shown =
        QRect(QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()),
              view->viewport()->size())
            .intersected(rendered.rect());
    EXPECT_EQ(screen.copy(QRect(QPoint(0, 0), shown.size())), rendered.copy(shown)) << zoom;
  }
}

// The reading at a pixel: its place among the nodes and the value the render blended there,
// to the bit, with its colour.
TEST_F(FieldWindowTest, ReadingIsTheRendersValue) {
  TFieldWindow window(path.toStdString());
  TFieldView* view = window.View();
  view->SetZoom(8);
  const Grid grid(7, 5, {3, -2.5, 7,  1e3, 4,     4, 0,   1, NAN, 2, 8, -9, 3, 2, 5, 6,   7.25, 8,
                         9, 10,   11, -1,  0.001, 0, 250, 6, 6,   6, 2, 2,  2, 2, 2, NAN, 30});
  const FieldLayout field(grid.View(), 8);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{13, 9}, std::pair{48, 32},
                             std::pair{20, 31}, std::pair{47, 3}}) {
    const double value = SampleField(field, x, y);
    const QString reading = view->ReadingAt(x, y);
    if (std::isnan(value)) {
      EXPECT_TRUE(reading.contains("value none, colour no data")) << reading.toStdString();
      continue;
    }
    const QString colour = QString::fromStdString(ColourInWords(ValueToColor(-9, 1e3, value)));
    EXPECT_TRUE(reading.endsWith("value " + QString::fromStdString(FloatToStr(value)) +
                                 ", colour " + colour))
        << x << "," << y << ": " << reading.toStdString();
  }
  EXPECT_EQ(view->ReadingAt(16, 8),
            "Row 2, column 3: value 2, colour " +
                QString::fromStdString(ColourInWords(ValueToColor(-9, 1e3, 2))));
  EXPECT_TRUE(view->ReadingAt(4, 0).startsWith("Row 1, column 1.5: "));
  EXPECT_EQ(view->ReadingAt(-1, 0), "");
  EXPECT_EQ(view->ReadingAt(49, 0), "");
}

// The keyboard: arrows move the cursor (and the reading), Ctrl++ and Ctrl+- zoom, Ctrl+0 fits.
TEST_F(FieldWindowTest, KeysMoveTheCursorAndZoom) {
  TFieldWindow window(path.toStdString());
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  const int fitted = view->Zoom();
  // The largest level at which the picture fits the view: the next one does not.
  EXPECT_LE(view->PictureWidth(), view->viewport()->width());
  EXPECT_LE(view->PictureHeight(), view->viewport()->height());
  ASSERT_GT(fitted, 2);
  ASSERT_LT(fitted, 100);
  const int* level = std::find(std::begin(kZoomLevels), std::end(kZoomLevels), fitted);
  const int next = level[1];
  view->SetZoom(next);
  EXPECT_TRUE(view->PictureWidth() > view->viewport()->width() ||
              view->PictureHeight() > view->viewport()->height());
  view->SetZoom(fitted);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_PageUp);  // to the top row
  QTest::keyClick(view, Qt::Key_Home);
  QTest::keyClick(view, Qt::Key_Right, Qt::ControlModifier);  // a node
  ASSERT_TRUE(view->Cursor());
  EXPECT_EQ(view->Cursor()->x(), fitted);
  EXPECT_TRUE(window.Status()->text().startsWith("Row 1, column 2: value -2.5, colour "))
      << window.Status()->text().toStdString();
  QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(view->Zoom(), level[-1]);
  EXPECT_EQ(view->Cursor()->x(), level[-1]) << "the cursor keeps its node";
  QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(view->Zoom(), next);
  QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(view->Zoom(), fitted);
}

// What a screen reader gets: the grid described on focus, each step in a few words, the jumps
// to the extremes and the zoom levels said.
TEST_F(FieldWindowTest, HeardAsSeen) {
  TFieldWindow window(path.toStdString());
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  auto* announcer = window.findChild<TAnnouncer*>();
  ASSERT_NE(announcer, nullptr);
  const auto described = [view] {
    return QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description);
  };
  EXPECT_EQ(described(), path +
                             ", 5 rows by 7 columns, from -9 in blue to 1000 in red: lowest -9 "
                             "at column 5, row 2; highest 1000 at column 4, row 1");
  view->setFocus();
  view->SetZoom(16);
  EXPECT_EQ(announcer->Said(), "Zoom 16 pixels a node");
  QTest::keyClick(view, Qt::Key_H);
  EXPECT_EQ(announcer->Said(), "Highest 1000 at row 1, column 4");
  EXPECT_EQ(view->Cursor(), QPoint(48, 0));
  QTest::keyClick(view, Qt::Key_L);
  EXPECT_EQ(announcer->Said(), "Lowest -9 at row 2, column 5");
  EXPECT_EQ(view->Cursor(), QPoint(64, 16));
  EXPECT_TRUE(described().startsWith("Row 2, column 5: value -9, colour #0000FF, blue"))
      << described().toStdString();
  QTest::keyClick(view, Qt::Key_Right);
  // Neighbours 1/16 of a cell apart: -9 + 12/16 and so on, said to the digits that part them.
  EXPECT_EQ(announcer->Said(), "-8.25, blue, row 2, column 5.0625");
  view->clearFocus();
  EXPECT_TRUE(described().startsWith(path)) << "the grid again once the focus has left";
}

// A file that cannot be read, or is no grid, is refused with its name and the reason.
TEST_F(FieldWindowTest, BadFilesAreRefusedWithTheirNames) {
  const QString bad = dir.filePath("bad.txt");
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("1 2\n3 x\n");
  file.close();
  const QString flat = dir.filePath("flat.txt");
  QFile flatFile(flat);
  ASSERT_TRUE(flatFile.open(QIODevice::WriteOnly));
  flatFile.write("4 4\n4 4\n");
  flatFile.close();
  const struct {
    QString path;
    std::string message;
  } cases[] = {
      {dir.filePath("missing.txt"),
       "Cannot read " + dir.filePath("missing.txt").toStdString() + ": No such file or directory"},
      {bad, bad.toStdString() + ": row 2, column 2: 'x' is not a valid floating point value"},
      {flat, flat.toStdString() + ": every value is 4; there is no range to colour"},
  };
  for (const auto& c : cases) {
    try {
      TFieldWindow window(c.path.toStdString());
      ADD_FAILURE() << "opened " << c.path.toStdString();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FieldWindowArguments, GridsNamedOpenFieldWindows) {
  const CommandLine command = ParseCommandLine({"colourfield", "a.npy", "-widgetcount", "b.txt"});
  EXPECT_EQ(command.mode, CommandLine::Mode::kWindow);
  EXPECT_EQ(command.files, (std::vector<std::string>{"a.npy", "b.txt"}));
  EXPECT_TRUE(ParseCommandLine({"colourfield"}).files.empty());
}

}  // namespace
