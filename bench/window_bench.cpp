// A button press as the user feels it, in the real window without a display: "Button1"
// (convert nine cells, render, show) and "Color" (convert three texts, colour, show).
#include <benchmark/benchmark.h>

#include <QApplication>

#include "window/Unit1.h"

namespace {

TForm1* form;

void Press(benchmark::State& state, QPushButton* button) {
  for (auto _ : state) {
    button->click();
    QCoreApplication::processEvents();  // the repaint that shows the result
  }
}

void BM_Button1Press(benchmark::State& state) { Press(state, form->Button1); }
BENCHMARK(BM_Button1Press)->Unit(benchmark::kMicrosecond);

void BM_ColorPress(benchmark::State& state) { Press(state, form->BitBtn1); }
BENCHMARK(BM_ColorPress)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  TForm1 window;
  window.show();
  QCoreApplication::processEvents();
  form = &window;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
