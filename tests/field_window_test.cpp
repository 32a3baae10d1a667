// The field window: any grid, drawn as --render draws it at each zoom, read exactly.
#include "window/field_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "colour/colour_scale.h"
#include "colour/words.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "tests/command_line_runner.h"
#include "window/Unit1.h"
#include "window/error_display.h"

namespace {

// A 7 x 5 grid with no-data, negative values and a wide range: every kind of pixel.
constexpr const char* kGrid =
    "3 -2.5 7 1e3 4 4 0\n"
    "1 nan 2 8 -9 3 2\n"
    "5 6 7.25 8 9 10 11\n"
    "-1 0.001 0 250 6 6 6\n"
    "2 2 2 2 2 nan 30\n";

// Whether condition holds within 10 s of events (QTest's QTRY macros report to QTest, which a
// gtest test never hears from).
template <typename Condition>
bool Eventually(const Condition& condition) {
  return QTest::qWaitFor(condition, 10000);
}

// Whether window has read its grid (on a thread of its own) within 10 s, and shows it.
bool ReadIn(const TFieldWindow& window) {
  return Eventually([&] { return !window.StillReading(); }) && window.View()->Rows() > 0;
}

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
  ASSERT_TRUE(ReadIn(window));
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

// Zoomed out, a pixel is the mean of the exact pixels (at one a node) it covers, each channel
// rounded half up; it reads at the first of them.
TEST_F(FieldWindowTest, ZoomedOutPixelsAreMeansOfExactOnes) {
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
  TFieldView* view = window.View();
  const QImage exact = Rendered(1);  // 7 x 5
  for (int k : {2, 4}) {
    view->SetZoom(-k);
    ASSERT_EQ(view->Zoom(), -k);
    const QSize size((7 + k - 1) / k, (5 + k - 1) / k);
    ASSERT_EQ(QSize(int(view->PictureWidth()), int(view->PictureHeight())), size);
    const QImage shown = view->Pixels(QRect(QPoint(0, 0), size));
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        int sum[3] = {0, 0, 0}, count = 0;
        for (int j = y * k; j < std::min(5, (y + 1) * k); ++j) {
          for (int i = x * k; i < std::min(7, (x + 1) * k); ++i) {
            const QRgb p = exact.pixel(i, j);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
            ++count;
          }
        }
        const auto mean = [&](int c) { return (2 * sum[c] + count) / (2 * count); };
        EXPECT_EQ(shown.pixel(x, y), qRgb(mean(0), mean(1), mean(2))) << k << ": " << x << "," << y;
      }
    }
    EXPECT_TRUE(view->ReadingAt(1, 1).startsWith("Row " + QString::number(k + 1) + ", column " +
                                                 QString::number(k + 1) + ": value "))
        << view->ReadingAt(1, 1).toStdString();
  }
}

// The reading at a pixel: its place among the nodes and the value the render blended there,
// to the bit, with its colour.
TEST_F(FieldWindowTest, ReadingIsTheRendersValue) {
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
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
  ASSERT_TRUE(ReadIn(window));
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

// The mouse: dragging pans, the pointer's reading shows, Ctrl+wheel zooms about the pointer.
TEST_F(FieldWindowTest, MouseDragsAndZoomsAboutThePointer) {
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  QWidget* viewport = view->viewport();
  view->SetZoom(100);
  QScrollBar* h = view->horizontalScrollBar();
  QScrollBar* v = view->verticalScrollBar();
  h->setValue(0);
  v->setValue(0);
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  send(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton);
  send(QEvent::MouseMove, {170, 110}, Qt::LeftButton);
  send(QEvent::MouseMove, {150, 100}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {150, 100}, Qt::NoButton);
  EXPECT_EQ(QPoint(h->value(), v->value()), QPoint(50, 50));
  send(QEvent::MouseMove, {120, 90}, Qt::NoButton);  // a move after the release does not pan
  EXPECT_EQ(QPoint(h->value(), v->value()), QPoint(50, 50));
  EXPECT_EQ(window.Status()->text(), view->ReadingAt(170, 140));
  EXPECT_TRUE(window.Status()->text().startsWith("Row 2.4, column 2.7: "))
      << window.Status()->text().toStdString();

  // Zoomed out a step about the pointer, then in again: the node under it stays there (the
  // middle node, under the middle of the view, so that no scroll bar meets its end).
  const QPoint pointer = viewport->rect().center();
  h->setValue(300 - pointer.x());
  v->setValue(200 - pointer.y());
  const double nodeX = (h->value() + pointer.x()) / 100.0,
               nodeY = (v->value() + pointer.y()) / 100.0;
  const auto wheel = [&](int delta) {
    QWheelEvent event(QPointF(pointer), viewport->mapToGlobal(QPointF(pointer)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(-120);
  EXPECT_EQ(view->Zoom(), 64);
  EXPECT_NEAR((h->value() + pointer.x()) / 64.0, nodeX, 1 / 64.0);
  EXPECT_NEAR((v->value() + pointer.y()) / 64.0, nodeY, 1 / 64.0);
  wheel(120);
  EXPECT_EQ(view->Zoom(), 100);
  EXPECT_NEAR((h->value() + pointer.x()) / 100.0, nodeX, 1 / 50.0);
  EXPECT_NEAR((v->value() + pointer.y()) / 100.0, nodeY, 1 / 50.0);
  // Without Ctrl the wheel scrolls.
  const int top = v->value();
  QWheelEvent scroll(QPointF(pointer), viewport->mapToGlobal(QPointF(pointer)), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &scroll);
  EXPECT_EQ(view->Zoom(), 100);
  EXPECT_GT(v->value(), top);
}

// What a screen reader gets: the grid described on focus, each step in a few words, the jumps
// to the extremes and the zoom levels said.
TEST_F(FieldWindowTest, HeardAsSeen) {
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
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

// The colour bar runs from Min (blue, at the bottom) to Max (red, at the top); a range typed
// into Min and Max colours the field as --range does, and Save Picture says so; a bad one is
// refused with the focus back on it.
TEST_F(FieldWindowTest, ColourBarAndTypedRange) {
  std::vector<QString> shown;
  SetErrorDisplay([&shown](const QString&, const QString& text) { shown.push_back(text); });
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TColourBar* bar = window.Bar();
  const QImage drawn = bar->grab().toImage();
  EXPECT_EQ(bar->ValueAtRow(bar->Bar().top()), 1e3);
  EXPECT_EQ(bar->ValueAtRow(bar->Bar().bottom()), -9);
  EXPECT_EQ(drawn.pixel(bar->Bar().left() + 5, bar->Bar().top()), qRgb(255, 0, 0));
  EXPECT_EQ(drawn.pixel(bar->Bar().left() + 5, bar->Bar().bottom()), qRgb(0, 0, 255));

  window.MinEdit()->setText("0");
  window.MaxEdit()->setText("10");
  QTest::keyClick(window.MaxEdit(), Qt::Key_Return);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(window.findChild<TAnnouncer*>()->Said(), "Colours from 0 to 10");
  window.View()->SetZoom(4);
  const QString out = dir.filePath("ranged.ppm");
  ASSERT_EQ(RunWith({"--render", path, "--cell", "4", "--range", "0", "10", "--output", out}).code,
            0);
  const QImage rendered = QImage(out, "PPM").convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(window.View()->Pixels(rendered.rect()), rendered);
  EXPECT_EQ(window.RenderCommand("x.png"),
            "colourfield --render " + path + " --cell 4 --range 0 10 --output x.png");

  window.MaxEdit()->setText("0");
  QTest::keyClick(window.MaxEdit(), Qt::Key_Return);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Invalid floating point operation.");  // 0 / 0, as the scale says
  EXPECT_EQ(QApplication::focusWidget(), window.MinEdit());
  EXPECT_EQ(window.View()->Range().Max, 10) << "the range stays as it was";
  window.MinEdit()->setText("");
  window.MaxEdit()->setText("");
  QTest::keyClick(window.MaxEdit(), Qt::Key_Return);
  EXPECT_EQ(window.View()->Range().Max, 1e3);
  EXPECT_EQ(window.RenderCommand("x.png"),
            "colourfield --render " + path + " --cell 4 --output x.png");
  SetErrorDisplay(nullptr);
}

// A file that cannot be read, or is no grid, is refused with its name and the reason, in the
// error box once the window's thread has read as far as that; the window then closes.
TEST_F(FieldWindowTest, BadFilesAreRefusedWithTheirNames) {
  std::vector<QString> shown;
  SetErrorDisplay([&shown](const QString&, const QString& text) { shown.push_back(text); });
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
    shown.clear();
    const QPointer<TFieldWindow> window = new TFieldWindow(c.path.toStdString());
    QSignalSpy refused(window.data(), &TFieldWindow::Refused);
    window->show();
    ASSERT_TRUE(Eventually([&] { return window.isNull(); })) << c.path.toStdString();
    ASSERT_EQ(shown.size(), 1u) << c.path.toStdString();
    EXPECT_EQ(shown[0].toStdString(), c.message + ".");
    EXPECT_EQ(refused.size(), 1);
  }
  // Named whatever the name, a word of the message too.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  ASSERT_TRUE(QFile::copy(bad, "row"));
  shown.clear();
  const QPointer<TFieldWindow> row = new TFieldWindow("row");
  row->show();
  EXPECT_TRUE(Eventually([&] { return row.isNull(); }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].toStdString(),
            "row: row 2, column 2: 'x' is not a valid floating point value.");
  QDir::setCurrent(before);
  SetErrorDisplay(nullptr);
}

// The field windows open now, closed and deleted.
QList<TFieldWindow*> OpenFieldWindows() {
  QList<TFieldWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TFieldWindow*>(widget)) windows << window;
  return windows;
}

void CloseFieldWindows() {
  for (TFieldWindow* window : OpenFieldWindows()) delete window;
}

void Drop(QWidget* target, const QList<QUrl>& urls, bool* accepted = nullptr) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (accepted) *accepted = enter.isAccepted();
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// Grids open from the main window's Ctrl+O and by a drop onto either window; a folder, a
// remote address or too many files open nothing.
TEST_F(FieldWindowTest, OpenByMenuAndDrop) {
  std::vector<QString> shown;
  SetErrorDisplay([&shown](const QString&, const QString& text) { shown.push_back(text); });
  SetOpenFileDialog([this](QWidget*) { return QStringList{path}; });
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Button1->setFocus();
  QTest::keyClick(form.Button1, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(OpenFieldWindows().size(), 1);
  ASSERT_TRUE(ReadIn(*OpenFieldWindows()[0]));
  EXPECT_EQ(OpenFieldWindows()[0]->windowTitle(), "grid.txt \u2014 5 \u00D7 7");
  CloseFieldWindows();

  bool accepted = false;
  Drop(&form, {QUrl::fromLocalFile(path)}, &accepted);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(OpenFieldWindows().size(), 1);
  // Onto a field window: another opens beside it.
  Drop(OpenFieldWindows()[0], {QUrl::fromLocalFile(path)});
  EXPECT_EQ(OpenFieldWindows().size(), 2);
  CloseFieldWindows();

  for (const QList<QUrl>& nothing : {QList<QUrl>{QUrl::fromLocalFile(dir.path())},
                                     QList<QUrl>{QUrl("https://example.org/grid.txt")}}) {
    Drop(&form, nothing, &accepted);
    EXPECT_FALSE(accepted);
  }
  QList<QUrl> many;
  for (int i = 0; i <= kMostGridsAtOnce; ++i) many << QUrl::fromLocalFile(path);
  Drop(&form, many);
  EXPECT_TRUE(OpenFieldWindows().isEmpty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "21 files at once: open at most 20 grids at a time.");
  SetOpenFileDialog(nullptr);
  SetErrorDisplay(nullptr);
}

// Save Picture writes the bytes of the --render command the dialog shows; Copy View copies
// what is in sight.
TEST_F(FieldWindowTest, SaveAndCopyAsShown) {
  QStringList titles;
  const QString saved = dir.filePath("saved.png");
  SetSaveFileDialog([&](QWidget*, const QString& title, const QString&) {
    titles << title;
    return saved;
  });
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.View()->SetZoom(8);
  window.View()->setFocus();
  QTest::keyClick(window.View(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(titles.size(), 1);
  EXPECT_EQ(titles[0],
            "Save Picture \u2014 colourfield --render " + path + " --cell 8 --output FILE");
  // Written on a thread of its own, the window going on meanwhile.
  EXPECT_EQ(window.Status()->text(),
            "Saving: colourfield --render " + path + " --cell 8 --output " + saved);
  ASSERT_TRUE(
      Eventually([&] { return window.findChild<TAnnouncer*>()->Said() == "Saved saved.png"; }));
  const QString rendered = dir.filePath("rendered.png");
  ASSERT_EQ(RunWith({"--render", path, "--cell", "8", "--output", rendered}).code, 0);
  QFile a(saved), b(rendered);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
  EXPECT_EQ(window.Status()->text(),
            "Saved: colourfield --render " + path + " --cell 8 --output " + saved);
  EXPECT_EQ(window.findChild<TAnnouncer*>()->Said(), "Saved saved.png");

  QTest::keyClick(window.View(), Qt::Key_C, Qt::ControlModifier);
  const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  const QRect shown(QPoint(window.View()->horizontalScrollBar()->value(),
                           window.View()->verticalScrollBar()->value()),
                    window.View()->viewport()->size());
  EXPECT_EQ(copied,
            window.View()->Pixels(shown.intersected(QRect(0, 0, int(window.View()->PictureWidth()),
                                                          int(window.View()->PictureHeight())))));
  EXPECT_TRUE(window.findChild<TAnnouncer*>()->Said().startsWith("Copied the view, "));
  // A save that fails says why in the error box, and the window goes on.
  std::vector<QString> errors;
  SetErrorDisplay([&errors](const QString&, const QString& text) { errors.push_back(text); });
  const QString missing = dir.filePath("missing/saved.png");
  QStringList suggested;
  SetSaveFileDialog([&](QWidget*, const QString&, const QString& at) {
    suggested << at;
    return suggested.size() == 1 ? missing : QString();  // then given up
  });
  QTest::keyClick(window.View(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(Eventually([&] { return errors.size() == std::size_t{1}; }));
  // The dialog again at the path typed.
  EXPECT_EQ(suggested, (QStringList{saved, missing}));
  EXPECT_TRUE(errors[0].contains("No such file or directory")) << errors[0].toStdString();
  EXPECT_TRUE(window.Status()->text().startsWith("Not saved: "))
      << window.Status()->text().toStdString();
  EXPECT_FALSE(QFile::exists(missing));
  SetErrorDisplay(nullptr);
  SetSaveFileDialog(nullptr);
}

// The options that read, place and colour a grid on the command line open it so in the window:
// its pixels are that command's, its readings give map coordinates, and Save Picture writes what
// the command it shows writes.
TEST_F(FieldWindowTest, CommandLineOptionsOpenTheGridSo) {
  const QStringList options = {
      "--nodata", "2",       "--origin", "lower", "--extent",        "0",       "70",         "0",
      "50",       "--range", "0",        "10",    "--nodata-colour", "#FF00FF", "--allow-vrt"};
  std::vector<std::string> arguments = {"colourfield"};
  for (const QString& option : options) arguments.push_back(option.toStdString());
  arguments.push_back(path.toStdString());
  const CommandLine command = ParseCommandLine(arguments);
  ASSERT_EQ(command.mode, CommandLine::Mode::kWindow) << command.usage;
  ASSERT_EQ(command.files, std::vector<std::string>{path.toStdString()});
  RenderRequest opened = command.render;
  opened.grid = command.files[0];
  const QString saved = dir.filePath("saved.png");
  QString title;
  SetSaveFileDialog([&](QWidget*, const QString& asked, const QString&) {
    title = asked;
    return saved;
  });
  TFieldWindow window(opened);
  ASSERT_TRUE(ReadIn(window));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  view->SetZoom(4);
  const QString out = dir.filePath("options.ppm");
  ASSERT_EQ(
      RunWith(QStringList{"--render", path, "--cell", "4"} + options + QStringList{"--output", out})
          .code,
      0);
  EXPECT_EQ(view->Pixels(QRect(0, 0, 25, 17)),
            QImage(out, "PPM").convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(window.MinEdit()->text(), "0");
  EXPECT_EQ(window.MaxEdit()->text(), "10");
  // Drawn last row first; cells 10 wide and high over 0..70 and 0..50.
  EXPECT_EQ(view->ReadingAt(0, 0), "Row 1, column 1, x 5, y 45: value none, colour no data");
  EXPECT_TRUE(view->ReadingAt(2, 4).startsWith("Row 2, column 1.5, x 10, y 35: value -0.4995"))
      << view->ReadingAt(2, 4).toStdString();
  EXPECT_TRUE(view->ReadingAt(24, 16).startsWith("Row 5, column 7, x 65, y 5: value 0, "))
      << view->ReadingAt(24, 16).toStdString();

  window.View()->setFocus();
  QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(
      Eventually([&] { return window.findChild<TAnnouncer*>()->Said() == "Saved saved.png"; }));
  // Copy Command: the same command, writing the name last saved to.
  for (QAction* action : view->actions())
    if (action->text() == "Copy Command") action->trigger();
  EXPECT_EQ(window.findChild<TAnnouncer*>()->Said(), "Copied the command");
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "colourfield --render " + path +
                " --nodata 2 --origin lower --extent 0 70 0 50 --nodata-colour #FF00FF --allow-vrt "
                "--cell 4 --range 0 10 --output saved.png");
  const QString shown = "colourfield --render " + path +
                        " --nodata 2 --origin lower --extent 0 70 0 50 --nodata-colour "
                        "#FF00FF --allow-vrt --cell 4 --range 0 10 --output FILE";
  EXPECT_EQ(title, "Save Picture \u2014 " + shown);
  const QString rendered = dir.filePath("rendered.png");
  QStringList again = shown.split(' ').mid(1);
  again.last() = rendered;
  ASSERT_EQ(RunWith(again).code, 0);
  QFile a(saved), b(rendered);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
  SetSaveFileDialog(nullptr);
}

// A raster's own geotransform places the reading: an ESRI ASCII grid (GDAL's), north up, its
// no-data value GDAL's.
TEST_F(FieldWindowTest, RasterReadingsGiveItsCoordinates) {
  const QString asc = dir.filePath("dem.asc");
  QFile file(asc);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200\ncellsize 10\n"
      "NODATA_value -9999\n1 2 3\n4 -9999 6\n");
  file.close();
  TFieldWindow window(asc.toStdString());
  ASSERT_TRUE(ReadIn(window));
  TFieldView* view = window.View();
  view->SetZoom(2);
  EXPECT_EQ(view->ReadingAt(0, 0).left(40), "Row 1, column 1, x 105, y 215: value 1, ");
  EXPECT_EQ(view->ReadingAt(3, 1), "Row 1.5, column 2.5, x 120, y 210: value none, colour no data");
  EXPECT_TRUE(view->ReadingAt(4, 2).startsWith("Row 2, column 3, x 125, y 205: value 6, "));
}

// A file rewritten while it is open is read again, at the zoom shown where its shape is the
// same; one that can no longer be read says so, and what was read before stays in sight.
TEST_F(FieldWindowTest, FileChangedOnDiskIsReadAgain) {
  TFieldWindow window(path.toStdString());
  ASSERT_TRUE(ReadIn(window));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TFieldView* view = window.View();
  view->SetZoom(8);
  const auto rewrite = [](const QString& to, const char* text) {
    QFile file(to);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  const auto said = [&] { return window.findChild<TAnnouncer*>()->Said(); };

  std::string changed = kGrid;
  changed.replace(0, 1, "-500");
  rewrite(path, changed.c_str());
  ASSERT_TRUE(Eventually([&] { return said() == "grid.txt changed on disk and was read again"; }));
  EXPECT_TRUE(window.Status()->text().startsWith("grid.txt changed on disk and was read again: "));
  EXPECT_EQ(view->Zoom(), 8);
  EXPECT_TRUE(view->ReadingAt(0, 0).contains(": value -500, "))
      << view->ReadingAt(0, 0).toStdString();
  EXPECT_EQ(window.Bar()->Range().Min, -500);

  rewrite(path, "1 2\n3 x\n");
  ASSERT_TRUE(Eventually(
      [&] { return said().startsWith("grid.txt changed on disk and cannot be read again: "); }));
  EXPECT_TRUE(said().contains("row 2, column 2: 'x' is not a valid floating point value"))
      << said().toStdString();
  EXPECT_TRUE(said().endsWith("What is shown is as it was read before"));
  EXPECT_EQ(window.Status()->text(), said());
  EXPECT_TRUE(view->ReadingAt(0, 0).contains(": value -500, "));
  EXPECT_EQ(view->Pixels(QRect(0, 0, 49, 33)).size(), QSize(49, 33));

  // Saved by renaming another file over it, in another shape: fitted afresh, and still watched.
  const QString other = dir.filePath("other.txt");
  rewrite(other, "1 2\n3 4\n");
  ASSERT_TRUE(QFile::remove(path) && QFile::rename(other, path));
  ASSERT_TRUE(Eventually([&] { return view->Rows() == 2; }));
  EXPECT_EQ(window.windowTitle(), "grid.txt \u2014 2 \u00D7 2");
  rewrite(path, "1 2\n3 9\n");
  ASSERT_TRUE(Eventually([&] { return window.Bar()->Range().Max == 9; }));

  // A range typed stays when the file is read again; without one, the grid's own as it now is.
  window.MinEdit()->setText("-5");
  QTest::keyClick(window.MinEdit(), Qt::Key_Return);
  rewrite(path, "1 2\n3 7\n");
  ASSERT_TRUE(Eventually([&] {
    return view->ReadingAt(view->PictureWidth() - 1, view->PictureHeight() - 1)
        .contains(": value 7, ");
  }));
  EXPECT_EQ(window.Bar()->Range().Min, -5);
  EXPECT_EQ(window.Bar()->Range().Max, 9);
  window.MinEdit()->clear();
  QTest::keyClick(window.MinEdit(), Qt::Key_Return);
  EXPECT_EQ(window.Bar()->Range().Max, 7);
  rewrite(path, "1 2\n3 8\n");
  ASSERT_TRUE(Eventually([&] { return window.Bar()->Range().Max == 8; }));
  EXPECT_EQ(window.Bar()->Range().Min, 1);

  // Opened with --range, then both ends cleared: the grid's own, read again, is followed.
  const QString ranged = dir.filePath("ranged.txt");
  rewrite(ranged, "1 2\n3 4\n");
  RenderRequest options;
  options.grid = ranged.toStdString();
  options.fixedRange = true;
  options.min = "0";
  options.max = "10";
  TFieldWindow opened(options);
  ASSERT_TRUE(ReadIn(opened));
  EXPECT_EQ(opened.Bar()->Range().Max, 10);
  opened.MinEdit()->clear();
  opened.MaxEdit()->clear();
  QTest::keyClick(opened.MaxEdit(), Qt::Key_Return);
  EXPECT_EQ(opened.Bar()->Range().Max, 4);
  rewrite(ranged, "1 2\n3 6\n");
  ASSERT_TRUE(Eventually([&] { return opened.Bar()->Range().Max == 6; }));
}

// A grid file replaced by a FIFO: read again, it is refused at once, in the status line (a
// FIFO without a writer would hold the window in its open without end), and what was read
// before stays in sight.
TEST_F(FieldWindowTest, FileReplacedByAFifoIsRefusedWithoutWaiting) {
  TFieldWindow window(path.toStdString());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(ReadIn(window));  // replaced once read, not while it is first read
  const QByteArray fifo = QFile::encodeName(path);
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  // Where the window does wait in its open, a writer lets it go in the end, so that the test
  // fails rather than hangs.
  std::atomic<bool> done = false;
  std::thread release([&] {
    for (int i = 0; i < 300 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto said = [&] { return window.findChild<TAnnouncer*>()->Said(); };
  const bool refused = Eventually(
      [&] { return said().startsWith("grid.txt changed on disk and cannot be read again: "); });
  done = true;
  release.join();
  ASSERT_TRUE(refused) << said().toStdString();
  EXPECT_TRUE(
      said().contains("Cannot read " + path + ": it is a named pipe, not a file. What is shown"))
      << said().toStdString();
  EXPECT_TRUE(said().endsWith("What is shown is as it was read before"));
  EXPECT_EQ(window.Status()->text(), said());
  EXPECT_TRUE(window.View()->ReadingAt(0, 0).contains(": value 3, "))
      << window.View()->ReadingAt(0, 0).toStdString();
}

// A field that fails part way (a blend beyond the doubles, a file cut short since it was
// opened) says why in the status line, once, and the window goes on.
TEST_F(FieldWindowTest, FailuresPartWayAreSaidAndTheWindowGoesOn) {
  const QString wide = dir.filePath("wide.txt");
  QFile file(wide);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("1.7e308 -1.7e308\n0 1\n");
  file.close();
  RenderRequest options;
  options.grid = wide.toStdString();
  options.fixedRange = true;
  options.min = "0";
  options.max = "1";
  TFieldWindow window(options);
  ASSERT_TRUE(ReadIn(window));
  QSignalSpy failed(window.View(), &TFieldView::Failed);
  window.View()->SetZoom(8);
  window.View()->Pixels(QRect(0, 0, 9, 9));
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(window.Status()->text(), failed[0][0].toString());
  // As --render says it at this zoom: the file and the pixel.
  const Outcome run = RunWith(
      {"--render", wide, "--cell", "8", "--range", "0", "1", "--output", dir.filePath("w.ppm")});
  ASSERT_EQ(run.code, 1);
  EXPECT_EQ("colourfield: " + window.Status()->text() + "\n", run.err);
  EXPECT_TRUE(window.Status()->text().startsWith(wide + ": pixel ("))
      << window.Status()->text().toStdString();
  window.View()->Pixels(QRect(0, 0, 9, 9));
  EXPECT_EQ(failed.size(), 1) << "told once";
  EXPECT_TRUE(window.View()->ReadingAt(0, 8).startsWith("Row 2, column 1: value 0, "));

  // An .npy of 4 x 4 doubles, cut short once open.
  const QString npy = dir.filePath("cut.npy");
  QByteArray header = "{'descr': '<f8', 'fortran_order': False, 'shape': (4, 4), }";
  header += QByteArray(64 - 10 - header.size() - 1, ' ') + '\n';
  QByteArray bytes = QByteArray("\x93NUMPY\x01\x00", 8) + char(header.size()) + char(0) + header;
  for (int i = 0; i < 16; ++i) {
    const double value = i;
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  QFile npyFile(npy);
  ASSERT_TRUE(npyFile.open(QIODevice::WriteOnly));
  npyFile.write(bytes);
  npyFile.close();
  TFieldWindow cut(npy.toStdString());
  ASSERT_TRUE(ReadIn(cut));
  QSignalSpy cutFailed(cut.View(), &TFieldView::Failed);
  ASSERT_TRUE(QFile::resize(npy, 64 + 8 * 4));
  cut.View()->SetZoom(2);
  cut.View()->Pixels(QRect(0, 0, 7, 7));
  ASSERT_EQ(cutFailed.size(), 1);
  EXPECT_TRUE(cut.Status()->text().contains("cut.npy")) << cut.Status()->text().toStdString();
  // The reading there needs the rows cut off: it says so.
  EXPECT_TRUE(cut.View()->ReadingAt(0, 0).startsWith("Row 1, column 1: "));
  EXPECT_TRUE(cut.View()->ReadingAt(0, 0).contains("cut.npy"))
      << cut.View()->ReadingAt(0, 0).toStdString();
}

// An .npy of rows x columns doubles (floats where wide is false) at path: values first, zeros
// after them (the file sparse, so that a grid of minutes' survey takes no room).
void WriteNpy(const QString& path, long long rows, long long columns,
              const std::vector<double>& values, bool wide = true) {
  QByteArray header =
      QStringLiteral("{'descr': '<f%1', 'fortran_order': False, 'shape': (%2, %3), }")
          .arg(wide ? 8 : 4)
          .arg(rows)
          .arg(columns)
          .toLatin1();
  header += QByteArray(63 - (10 + header.size()) % 64, ' ') + '\n';
  QByteArray bytes = QByteArray("\x93NUMPY\x01\x00", 8) + char(header.size() & 0xFF) +
                     char(header.size() >> 8) + header;
  for (double value : values) {
    const float narrow = float(value);
    if (wide) bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    if (!wide) bytes.append(reinterpret_cast<const char*>(&narrow), sizeof narrow);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  ASSERT_TRUE(file.resize(10 + header.size() + rows * columns * (wide ? 8 : 4)));
}

// The descriptors this process has open.
int OpenDescriptors() {
  int open = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
    ++open;
  return open;
}

// A grid slow to survey is read on a thread of its own: the window shows at once, saying so to
// the eye and to a screen reader, and its thread turns events all the while.
TEST_F(FieldWindowTest, ASlowGridIsReadWhileTheWindowGoesOn) {
  // 100 million float32 nodes, nearly all zero (a sparse file): a survey the window's own
  // thread could not make without freezing.
  const QString slow = dir.filePath("slow.npy");
  WriteNpy(slow, 10000, 10000, {1, 841, 2}, false);
  QPointer<TFieldWindow> window;
  std::atomic<int> ticksReading{0};
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (window && window->StillReading()) ++ticksReading;  // the window's thread turned
  });
  ticker.start(1);
  window = new TFieldWindow(slow.toStdString());
  window->show();
  const QString reading = QString::fromUtf8("Reading slow.npy\u2026 (0%)");
  EXPECT_EQ(window->Status()->text(), reading);
  EXPECT_EQ(window->windowTitle(), "slow.npy");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window->View())->text(QAccessible::Description),
            reading);
  EXPECT_EQ(window->findChild<TAnnouncer*>()->Said(), QString::fromUtf8("Reading slow.npy\u2026"));
  EXPECT_FALSE(window->MinEdit()->isEnabled()) << "no range to type before there is a grid";
  ASSERT_TRUE(Eventually([&] { return window && !window->StillReading(); }));
  EXPECT_GT(ticksReading, 0) << "the window's thread was held while the grid was read";
  EXPECT_EQ(window->View()->Rows(), 10000);
  EXPECT_EQ(window->windowTitle(), "slow.npy \u2014 10000 \u00D7 10000");
  EXPECT_EQ(window->Status()->text(), "10000 rows, 10000 columns; from 0 (blue) to 841 (red)");
  EXPECT_TRUE(window->MinEdit()->isEnabled());
  delete window;
}

// Closed, or Escape pressed, while it surveys a grid of minutes (10^10 nodes of a sparse .npy),
// the window goes at once and its survey stops at its next band, telling no one; a file read
// again after a change on disk goes the same way, the field read before staying usable.
TEST_F(FieldWindowTest, ASurveyStopsWhenTheWindowGivesItUp) {
  std::vector<QString> shown;
  SetErrorDisplay([&shown](const QString&, const QString& text) { shown.push_back(text); });
  const QString huge = dir.filePath("huge.npy");
  WriteNpy(huge, 100000, 100000, {1, 2}, false);
  // Under way: reading, and (surveyed) past the open, a percent of the nodes surveyed.
  const auto reading = [](TFieldWindow* window, bool surveyed) {
    return window && window->StillReading() &&
           (!surveyed || !window->Status()->text().endsWith(QStringLiteral("(0%)")));
  };
  for (const bool escape : {false, true}) {
    const QPointer<TFieldWindow> window = new TFieldWindow(huge.toStdString());
    QSignalSpy refused(window.data(), &TFieldWindow::Refused);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(Eventually([&] { return reading(window, !escape); }))
        << window->Status()->text().toStdString();
    EXPECT_TRUE(window->Status()->text().startsWith(QString::fromUtf8("Reading huge.npy\u2026 (")));
    if (escape) {
      QTest::keyClick(window->View(), Qt::Key_Escape);
    } else {
      window->close();
    }
    ASSERT_TRUE(Eventually([&] { return window.isNull(); })) << escape;
    EXPECT_TRUE(Eventually([] { return FieldReadingsRunning() == 0; })) << escape;
    EXPECT_EQ(refused.size(), 0);
  }
  EXPECT_TRUE(shown.empty());

  const QString small = dir.filePath("grid.npy");
  WriteNpy(small, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  TFieldWindow window(small.toStdString());
  window.show();
  ASSERT_TRUE(ReadIn(window));
  // Replaced by the huge grid: read again on the thread, the 4 x 4 field still in sight.
  ASSERT_TRUE(QFile::remove(small) && QFile::rename(huge, small));
  ASSERT_TRUE(Eventually([&] { return reading(&window, false); }))
      << window.Status()->text().toStdString();
  EXPECT_TRUE(window.Status()->text().startsWith(QString::fromUtf8("Reading grid.npy\u2026 (")));
  EXPECT_EQ(window.View()->Rows(), 4);
  EXPECT_TRUE(window.View()->ReadingAt(0, 0).startsWith("Row 1, column 1: value 0, "));
  EXPECT_TRUE(window.MinEdit()->isEnabled());
  QTest::keyClick(window.View(), Qt::Key_Escape);
  EXPECT_EQ(window.Status()->text(),
            "Reading grid.npy again was cancelled. What is shown is as it was read before");
  EXPECT_EQ(window.findChild<TAnnouncer*>()->Said(), window.Status()->text());
  EXPECT_FALSE(window.StillReading());
  EXPECT_TRUE(Eventually([] { return FieldReadingsRunning() == 0; }));
  EXPECT_EQ(window.View()->Rows(), 4);
  EXPECT_TRUE(shown.empty());
  SetErrorDisplay(nullptr);
}

// A window holds one descriptor for its grid at most (the file watcher is every window's), and
// where too few are left the error box says why while it still can: descriptors stay free for
// the box itself.
TEST_F(FieldWindowTest, DescriptorsOneAGridAndTheirEndSaid) {
  std::vector<QString> shown;
  SetErrorDisplay([&shown](const QString&, const QString& text) { shown.push_back(text); });
  const QString npy = dir.filePath("held.npy");  // read where it lies: its descriptor kept
  WriteNpy(npy, 2, 2, {1, 2, 3, 4});
  OpenGrids({npy});  // the first: whatever windows share is made
  ASSERT_EQ(OpenFieldWindows().size(), 1);
  ASSERT_TRUE(ReadIn(*OpenFieldWindows()[0]));
  const int before = OpenDescriptors();
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << npy;
  OpenGrids(ten);
  ASSERT_EQ(OpenFieldWindows().size(), 11);
  for (TFieldWindow* window : OpenFieldWindows()) ASSERT_TRUE(ReadIn(*window));
  // (The threads that drew their fields may take a moment to end.)
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= before + 10; }))
      << OpenDescriptors() - before << " descriptors for 10 windows";
  EXPECT_TRUE(shown.empty());

  // Descriptors running out: a few more windows open, then one is refused, saying why, with
  // room left for the box that says it.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = rlim_t(OpenDescriptors() + 40);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The limit as it was, and no window left, whatever stops the test.
  const std::unique_ptr<rlimit, void (*)(rlimit*)> restore(&saved, [](rlimit* limit) {
    CloseFieldWindows();
    setrlimit(RLIMIT_NOFILE, limit);
  });
  int opened = 0;
  while (shown.empty() && opened < 50) {
    OpenGrids({npy});
    for (TFieldWindow* window : OpenFieldWindows()) ASSERT_TRUE(ReadIn(*window));
    if (shown.empty()) ++opened;
  }
  std::vector<int> spare;
  for (int i = 0; i < 16; ++i) spare.push_back(open("/dev/null", O_RDONLY));
  const bool roomLeft = std::find(spare.begin(), spare.end(), -1) == spare.end();
  for (int fd : spare)
    if (fd >= 0) close(fd);
  EXPECT_GT(opened, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Cannot open " + npy + ": too many files are open (at most " +
                          QString::number(low.rlim_cur) +
                          ", as ulimit -n sets); close a field window and try again.");
  EXPECT_TRUE(roomLeft) << "no descriptor left for the error box";
  SetErrorDisplay(nullptr);
}

// A grid that is no file (a pasted block; standard input is read once): Save Picture writes
// the pixels shown, and there is no command to copy.
TEST_F(FieldWindowTest, AGridThatIsNoFileIsSavedAsShown) {
  TFieldWindow window(PastedGrid("1 2 3\n4 5 6\n"), "the pasted block");
  ASSERT_TRUE(ReadIn(window));
  window.View()->SetZoom(4);
  const QString saved = dir.filePath("pasted.png");
  SetSaveFileDialog([&](QWidget*, const QString&, const QString&) { return saved; });
  for (QAction* action : window.View()->actions()) {
    if (action->text() == QString::fromUtf8("Save Picture\u2026") ||
        action->text() == "Copy Command")
      action->trigger();
  }
  EXPECT_EQ(QImage(saved).convertToFormat(QImage::Format_RGB32),
            window.View()->Pixels(QRect(0, 0, 9, 5)));
  EXPECT_EQ(window.findChild<TAnnouncer*>()->Said(), "No command: the grid is no file");
  SetSaveFileDialog(nullptr);
}

TEST(FieldWindowArguments, GridsNamedOpenFieldWindows) {
  const CommandLine command = ParseCommandLine({"colourfield", "a.npy", "-widgetcount", "b.txt"});
  EXPECT_EQ(command.mode, CommandLine::Mode::kWindow);
  EXPECT_EQ(command.files, (std::vector<std::string>{"a.npy", "b.txt"}));
  EXPECT_TRUE(ParseCommandLine({"colourfield"}).files.empty());
  // A grid's options need a grid; the picture's own are --render's alone.
  const struct {
    std::vector<std::string> arguments;
    std::string usage;
  } wrong[] = {
      {{"colourfield", "--range", "0", "1"}, "--render GRID is missing"},
      {{"colourfield", "--nodata", "0"}, "--render GRID is missing"},
      {{"colourfield", "--cell", "4", "a.txt"}, "--render GRID is missing"},
      {{"colourfield", "--output", "o.png", "a.txt"}, "--render GRID is missing"},
  };
  for (const auto& c : wrong) {
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.mode, CommandLine::Mode::kUsage) << c.arguments[1];
    EXPECT_EQ(parsed.usage, c.usage) << c.arguments[1];
  }
  const CommandLine banded =
      ParseCommandLine({"colourfield", "--band", "2", "--array", "z", "a.tif"});
  EXPECT_EQ(banded.render.band, 2);
  EXPECT_EQ(banded.render.array, "z");
  EXPECT_EQ(banded.files, std::vector<std::string>{"a.tif"});
}

}  // namespace
