#include <QApplication>

#include "Unit1.h"
#include "error_display.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
  try {
    TForm1 form;
    form.show();
    return application.exec();
  } catch (...) {
    ShowCurrentException();
    return 1;
  }
}
