// Whatever is typed, each press gives a colour or the described message, and the window
// stays as it was and usable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTextLayout>
#include <QTimer>
#include <cfloat>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/form_fixture.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;  // table rows print by name

QString Printed(const char* format, double value) {
  std::string text(2000, '\0');
  text.resize(std::snprintf(text.data(), text.size(), format, value));
  return QString::fromStdString(text);
}

QString Rejected(const QString& text) {
  return DisplayText(ErrorText("'" + text + "' is not a valid floating point value"));
}

struct Typed {
  const char* name;
  QString text;
  QString message;  // empty: a colour, no message
  QRgb colour = 0;  // of Value on 0..100, when there is one
};

const QRgb kBlueOnScreen = qRgb(0, 0, 255);

const Typed kTexts[] = {
    {"Empty", "", Rejected("")},
    {"BlanksOnly", "   ", Rejected("   ")},
    {"Nul", QString("5") + QChar(0), "'5\\x00' is not a valid floating point value."},
    {"Escape", "\x1b[31m", "'\\x1B[31m' is not a valid floating point value."},
    {"LineBreaks", "1\n2\r\n3", "'1\\n2\\r\\n3' is not a valid floating point value."},
    {"TabAndDelete", "\t5\x7f", "'\\t5\\x7F' is not a valid floating point value."},
    {"RightToLeftMark", "\u200f5", Rejected("\u200f5")},
    {"Emoji", "\U0001F600", Rejected("\U0001F600")},
    // A lone surrogate (pasted from elsewhere) is no UTF-8: shown by its bytes, as in names.
    {"LoneSurrogate", QString("1") + QChar(0xD800),
     "'1\\xED\\xA0\\x80' is not a valid floating point value."},
    {"Nan", "nan", Rejected("nan")},
    {"Inf", "inf", Rejected("inf")},
    {"Hex", "0x10", Rejected("0x10")},
    {"Overflow", "1e309", Rejected("1e309")},
    {"NegativeOverflow", "-1e309", Rejected("-1e309")},
    {"Underflow", "1e-400", "", kBlueOnScreen},
    {"LargestInFull", Printed("%.0f", DBL_MAX), "", qRgb(255, 0, 0)},
    {"SmallestInFull", Printed("%.1074f", DBL_TRUE_MIN), "", kBlueOnScreen},
    {"Negative", "-5", "", kBlueOnScreen},
    {"Point", "1.5", "", qRgb(0, 15, 255)},
    {"CommaUnderPoint", "1,5", Rejected("1,5")},
};

class TypedIntoValue : public FormTest, public testing::WithParamInterface<Typed> {};

TEST_P(TypedIntoValue, GivesAColourOrTheMessage) {
  const Typed& c = GetParam();
  form->Edit_Value->setText(c.text);
  Click(form->BitBtn1);
  EXPECT_EQ(form->Edit_Value->text(), c.text);
  if (c.message.isEmpty()) {
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    EXPECT_EQ(SwatchOnScreen(), c.colour);
  } else {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_EQ(SwatchOnScreen(), qRgb(255, 255, 255));
  }
  // Still usable.
  form->Edit_Value->setText("50");
  Click(form->BitBtn1);
  EXPECT_EQ(SwatchOnScreen(), qRgb(0, 255, 0));
}

INSTANTIATE_TEST_SUITE_P(Texts, TypedIntoValue, testing::ValuesIn(kTexts), CaseName());

class TypedIntoACell : public FormTest, public testing::WithParamInterface<Typed> {};

TEST_P(TypedIntoACell, GivesAPictureOrTheMessage) {
  const Typed& c = GetParam();
  Click(form->Button1);
  const QImage before = form->Image1->Picture();
  SetCell(1, 2, c.text);
  Click(form->Button1);
  EXPECT_EQ(form->StringGrid1->item(2, 1)->text(), c.text);
  if (c.message.isEmpty()) {
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
  } else {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_EQ(form->Image1->Picture(), before);
  }
  SetCell(1, 2, "448");
  Click(form->Button1);
  EXPECT_EQ(form->Image1->Picture(), before);
}

INSTANTIATE_TEST_SUITE_P(Texts, TypedIntoACell, testing::ValuesIn(kTexts), CaseName());

// A text far longer than a screen: the box shows its start and end only; the cell keeps it.
TEST_F(FormTest, VeryLongTextIsShownCut) {
  const QString longText = "1" + QString(100'000, 'x');
  SetCell(0, 0, longText);
  Click(form->Button1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_LE(shown[0].text.size(), 121);
  EXPECT_TRUE(shown[0].text.startsWith("'1xxx"));
  EXPECT_TRUE(shown[0].text.endsWith("xxx' is not a valid floating point value."));
  EXPECT_TRUE(shown[0].text.contains(QChar(0x2026)));
  EXPECT_EQ(form->StringGrid1->item(0, 0)->text(), longText);
}

// The real message box: modal, the error icon, the application's name, the text as plain
// text (markup typed into a field is shown as typed).
TEST_F(FormTest, MessageBoxShowsMarkupAsTyped) {
  SetErrorDisplay(nullptr);
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    format = box->textFormat();
    box->accept();
  });
  form->Edit_Value->setText("<b>5</b>");
  Click(form->BitBtn1);
  EXPECT_EQ(title, QApplication::applicationName());
  EXPECT_EQ(text, "'<b>5</b>' is not a valid floating point value.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(format, Qt::PlainText);
}

// Drawn, not just named: every character of the box's text has a glyph in the font the box
// uses (or in its fallbacks), so no typed control character shows as an empty box.
TEST(DisplayText, EveryCharacterIsDrawn) {
  const QString typed[] = {QString("5") + QChar(0), "\x1b[31m", "1\n2\r\n3", "\t5\x7f\x01\x1f"};
  for (const QString& text : typed) {
    const QString shown = Rejected(text);
    QTextLayout layout(shown, QApplication::font("QMessageBox"));
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      for (quint32 glyph : run.glyphIndexes()) {
        EXPECT_NE(glyph, 0u) << "a missing glyph in " << shown.toStdString();
        ++glyphs;
      }
    }
    EXPECT_GE(glyphs, shown.size() - shown.count(' ')) << shown.toStdString();
  }
}

TEST(DisplayText, NeverSplitsACharacter) {
  const QString emoji = "\U0001F600";
  const QString text = "'" + emoji.repeated(100) + "'";
  const QString shown = DisplayText(text);
  EXPECT_LT(shown.size(), text.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i].isHighSurrogate()) {
      ASSERT_TRUE(i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) << i;
    }
    if (shown[i].isLowSurrogate()) {
      ASSERT_TRUE(i > 0 && shown[i - 1].isHighSurrogate()) << i;
    }
  }
}

// The decimal separator is the user's: under a comma locale "1,5" is a number and "1.5" not.
TEST_F(FormTest, CommaLocaleReadsCommaDecimals) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
  }
  form->Edit_Value->setText("1,5");
  Click(form->BitBtn1);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(SwatchOnScreen(), qRgb(0, 15, 255));
  form->Edit_Value->setText("1.5");
  Click(form->BitBtn1);
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, Rejected("1.5"));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

// Presses in their thousands, alternating with edits: every picture and colour the same for
// the same input, and memory that does not grow with the presses.
TEST_F(FormTest, TenThousandPressesOfEachButton) {
  constexpr int kPresses = 10'000;
  const QString peaks[2] = {"470", "455"};
  const QString values[2] = {"25", "75"};
  QImage pictures[2];
  QRgb swatches[2];
  for (int i = 0; i < 2; ++i) {
    SetCell(1, 1, peaks[i]);
    Click(form->Button1);
    pictures[i] = form->Image1->Picture();
    form->Edit_Value->setText(values[i]);
    Click(form->BitBtn1);
    swatches[i] = form->Shape1->BrushColor();
  }
  ASSERT_NE(pictures[0], pictures[1]);
  ASSERT_NE(swatches[0], swatches[1]);

  long warmed = 0;
  for (int n = 0; n < kPresses; ++n) {
    const int i = n % 2;
    SetCell(1, 1, peaks[i]);
    form->Button1->click();
    form->Edit_Value->setText(values[i]);
    form->BitBtn1->click();
    ASSERT_EQ(form->Image1->Picture(), pictures[i]) << "press " << n;
    ASSERT_EQ(form->Shape1->BrushColor(), swatches[i]) << "press " << n;
    if (n % 100 == 0) QCoreApplication::processEvents();
    if (n == 100) warmed = ResidentKiB();
  }
  ASSERT_TRUE(shown.empty());
  // Measured: no growth at all over 10,000 presses; 1 MiB leaves room for allocator noise.
  // AddressSanitizer's quarantine holds freed memory on purpose: there it checks leaks instead.
  if (!kAddressSanitizer) {
    EXPECT_LT(ResidentKiB() - warmed, 1024) << "resident memory grew";
  }
}

}  // namespace
