#pragma once
// A fresh main window per test, shown without a display, with the error display recording
// what it would show instead of opening a modal box.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <vector>

#include "colour/field.h"
#include "picture/picture.h"
#include "tests/command_line_runner.h"
#include "tests/support.h"
#include "window/Unit1.h"
#include "window/error_display.h"

struct Shown {
  QString caption, text;
};

// A fresh window per test, with the error display recording instead of blocking.
class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    SetErrorDisplay([this](const QString& caption, const QString& text) {
      shown.push_back({caption, text});
    });
    // Questions answered No unless a test answers otherwise.
    SetQuestionBox([this](const QString& text) {
      asked.push_back(text);
      return answer;
    });
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    SetErrorDisplay(nullptr);
    SetQuestionBox(nullptr);
  }

  void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
  void SetCell(int column, int row, const QString& text) {
    form->StringGrid1->item(row, column)->setText(text);
  }
  QRgb ImagePixel(int x, int y) const { return form->Image1->Picture().pixel(x, y); }
  // What the swatch shows on screen, from its middle.
  QRgb SwatchOnScreen() const {
    return form->Shape1->grab().toImage().pixel(form->Shape1->width() / 2,
                                                form->Shape1->height() / 2) |
           0xFF000000u;
  }

  std::unique_ptr<TForm1> form;
  std::vector<Shown> shown;
  std::vector<QString> asked;  // the questions put, in order
  bool answer = false;         // the answer to each
};
