// The field window on a large grid, as a user meets it: from start to the first picture, then
// a repaint of a view after a jump to a part never seen before, at each zoom level, and the
// peak memory. Usage: field_view GRID [WIDTH HEIGHT] (the view's size, 1000 x 800 by default).
// Runs offscreen; the times are wall times of the whole path (open, survey, tiles on the
// view's threads, painting).
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <string>

#include "runtime/errors.h"
#include "window/error_display.h"
#include "window/field_window.h"

namespace {

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool WaitDrawn(TFieldView* view) {
  view->viewport()->update();
  return QTest::qWaitFor([view] { return view->Drawn(); }, 60000);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: field_view GRID [WIDTH HEIGHT]\n");
    return 2;
  }
  const int width = argc > 3 ? std::stoi(argv[2]) : 1000;
  const int height = argc > 3 ? std::stoi(argv[3]) : 800;
  try {
    QElapsedTimer clock;
    clock.start();
    // Read and surveyed on a thread of its own; one that cannot be read says why and closes.
    SetErrorDisplay([](const QString&, const QString& text) {
      std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QPointer<TFieldWindow> held = new TFieldWindow(argv[1]);
    if (!QTest::qWaitFor([&held] { return !held || !held->StillReading(); }, 3600000) || !held)
      return 1;
    TFieldWindow& window = *held;
    const qint64 opened = clock.elapsed();
    TFieldView* view = window.View();
    window.show();
    // The viewport exactly the size asked for: the window around it grows by the difference.
    window.resize(window.size() + QSize(width, height) - view->viewport()->size());
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    view->viewport()->update();
    if (!QTest::qWaitFor([view] { return view->Shown(); }, 60000)) return 1;
    const qint64 first = clock.elapsed();
    if (!WaitDrawn(view)) return 1;
    std::printf(
        "start to first picture: %lld ms (open and survey %lld ms; fitted at zoom %d, its means "
        "at %lld ms), view %d x %d\n",
        static_cast<long long>(first), static_cast<long long>(opened), view->Zoom(),
        static_cast<long long>(clock.elapsed()), view->viewport()->width(),
        view->viewport()->height());
    // Zoomed out, a view shows first as its sketch (each pixel the exact one at its top-left),
    // then as the means: both times are given (the same at a pixel a node or more).
    std::printf("%6s %12s %10s %14s\n", "zoom", "repaint ms", "means ms", "picture");
    for (int zoom : kZoomLevels) {
      view->SetZoom(zoom);
      // A place never seen at this zoom: the middle, then a jump of two views down and right.
      for (int jump = 0; jump < 2; ++jump) {
        QScrollBar* h = view->horizontalScrollBar();
        QScrollBar* v = view->verticalScrollBar();
        h->setValue(jump == 0 ? h->maximum() / 2 : h->value() + 2 * width);
        v->setValue(jump == 0 ? v->maximum() / 2 : v->value() + 2 * height);
        clock.restart();
        view->viewport()->update();
        if (!QTest::qWaitFor([view] { return view->Shown(); }, 60000)) return 1;
        const qint64 shown = clock.elapsed();
        if (!WaitDrawn(view)) return 1;
        if (jump == 1) {
          std::printf("%6d %12lld %10lld %7lld x %lld\n", zoom, static_cast<long long>(shown),
                      static_cast<long long>(clock.elapsed()), view->PictureWidth(),
                      view->PictureHeight());
        }
      }
    }
    std::printf("peak memory: %.1f MB\n", PeakKilobytes() / 1024.0);
    delete held.data();
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
