// Messages as people see them, without Qt, against what Qt itself knows of characters.
#include "picture/messages.h"

#include <gtest/gtest.h>

#include <QChar>
#include <QString>
#include <new>
#include <stdexcept>

#include "named_case.h"
#include "runtime/errors.h"

namespace {
using ::operator<<;

// Every character Qt's Unicode tables call a control or format character is escaped, and no
// other: the program's own table and Qt's agree on all 1,114,112 code points.
TEST(IsControlOrFormat, AgreesWithQtOnEveryCodePoint) {
  int disagreements = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const QChar::Category category = QChar::category(c);
    const bool qt = category == QChar::Other_Control || category == QChar::Other_Format;
    if (qt != IsControlOrFormat(c) && ++disagreements <= 5)
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << unsigned(c) << ": Qt says " << qt;
  }
  EXPECT_EQ(disagreements, 0);
}

struct CutCase {
  const char* name;
  std::u32string text;
  std::u32string shown;
};

class DisplayCut : public testing::TestWithParam<CutCase> {};

// Long texts are cut to 60 UTF-16 units a side, a character that would be split dropped.
TEST_P(DisplayCut, KeepsBothEndsWhole) {
  const QString text = QString::fromUcs4(GetParam().text.data(), qsizetype(GetParam().text.size()));
  const QString shown =
      QString::fromUcs4(GetParam().shown.data(), qsizetype(GetParam().shown.size()));
  EXPECT_EQ(DisplayText(text), shown);
  EXPECT_EQ(FromUtf8(DisplayText(text.toStdString())), shown);
}

const std::u32string k60(60, U'a'), k59(59, U'a'), k61(61, U'b');
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayCut,
    testing::Values(CutCase{"ShortStays", U"abc", U"abc"},
                    CutCase{"121UnitsStay", k60 + U"x" + k60, k60 + U"x" + k60},
                    CutCase{"122UnitsCut", k61 + k61, k61.substr(1) + U"…" + k61.substr(1)},
                    CutCase{"PairAtTheHeadsEndDropped", k59 + U"\U0001F600" + k61 + k61,
                            k59 + U"…" + k61.substr(1)},
                    CutCase{"PairAtTheTailsStartDropped", k61 + k61 + U"\U0001F600" + k59,
                            k61.substr(1) + U"…" + k59},
                    CutCase{"EscapesAfterTheCut", U"\t" + k61 + k61 + U"\u202E",
                            U"\\t" + k61.substr(2) + U"…" + k61.substr(2) + U"\\u202E"}),
    CaseName());

TEST(DisplayText, BytesThatAreNotUtf8ReadAsHex) {
  EXPECT_EQ(DisplayText(std::string_view("a\xff\xc3(b")), "a\\xFF\\xC3(b");
}

TEST(ErrorText, AddsAFullStopAfterALetterNotAfterPunctuation) {
  EXPECT_EQ(ErrorText(std::string("Floating point overflow")), "Floating point overflow.");
  EXPECT_EQ(ErrorText(std::string("done.")), "done.");
  EXPECT_EQ(ErrorText(std::string("why?")), "why?.");
  EXPECT_EQ(ErrorText(std::string()), "");
}

TEST(CurrentErrorMessage, SaysWhatWentWrongInWords) {
  const auto message = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return CurrentErrorMessage();
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(message([] { throw EOverflow(); }), "Floating point overflow");
  EXPECT_EQ(message([] { throw std::bad_alloc(); }), "Out of memory");
  EXPECT_EQ(message([] { throw std::runtime_error("disk on fire"); }), "disk on fire");
  EXPECT_EQ(message([] { throw 42; }), "");
}

}  // namespace
