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
  // Counts each mismatch, though only the first five are printed, so one shifted range cannot
  // flood the log.
  int disagreements = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // The static overload takes a whole code point; a single QChar holds one UTF-16 unit and could
    // not reach past U+FFFF.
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

// Over 121 UTF-16 units the box cuts the quoted value alone, in its middle; the reason, a
// path or a list around it stay whole.
TEST_P(DisplayCut, CutsOnlyInsideTheQuotedValue) {
  // Code points above U+FFFF become surrogate pairs here, so U+1F600 is one element of the row but
  // two units towards the limit.
  const QString text = QString::fromUcs4(GetParam().text.data(), qsizetype(GetParam().text.size()));
  const QString shown =
      QString::fromUcs4(GetParam().shown.data(), qsizetype(GetParam().shown.size()));
  EXPECT_EQ(DisplayText(text), shown);
  // The UTF-8 overload must cut at the same place, so its limit cannot be in bytes: "…" is one
  // unit but three bytes.
  EXPECT_EQ(FromUtf8(DisplayText(text.toStdString())), shown);
}

std::u32string Run(std::size_t n, char32_t c) { return std::u32string(n, c); }
// Starts with the value's closing quote, which the 37 units include.
const std::u32string kReason = U"' is not a valid floating point value";  // 37 units
// 172 units, over the limit on its own, so beside it a long value falls back to twenty units a
// side.
const std::u32string kPath = U"/home/me/" + Run(150, U'p') + U"/heat-map.png";
const std::u32string kList =
    U" (use one of bmp, cur, ico, jpeg, jpg, pbm, pgm, png, ppm, xbm, xpm)";
// With kReason, 121 - 1 - 37 leaves 83 units for the value: 41 + "…" + 41. The value runs from the
// first quote to the last, so a quote typed inside it is cut like other text. A pair straddling
// the 41st unit goes whole, leaving 40. Escaping comes after the cut: four raw units around the
// value leave 117, or 58 a side, and the shown text may then exceed 121.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayCut,
    testing::Values(
        CutCase{"ShortStays", U"abc", U"abc"},
        CutCase{"LongWithoutAQuoteStaysWhole", Run(122, U'b') + U": " + kPath,
                Run(122, U'b') + U": " + kPath},
        CutCase{"121UnitsStay", U"'" + Run(83, U'a') + kReason, U"'" + Run(83, U'a') + kReason},
        CutCase{"ValueCutToTheRoom", U"'" + Run(100, U'a') + Run(100, U'b') + kReason,
                U"'" + Run(41, U'a') + U"…" + Run(41, U'b') + kReason},
        CutCase{"PathAndListKeptValueToTwentyASide",
                U"Cannot save " + kPath + U": unknown image format '" + Run(50, U'c') +
                    Run(50, U'd') + U"'" + kList,
                U"Cannot save " + kPath + U": unknown image format '" + Run(20, U'c') + U"…" +
                    Run(20, U'd') + U"'" + kList},
        CutCase{"ShortValueBesideALongPathStays", U"Cannot read " + kPath + U": 'abc'",
                U"Cannot read " + kPath + U": 'abc'"},
        CutCase{"QuoteTypedInsideTheValue", U"'" + Run(60, U'a') + U"'" + Run(60, U'b') + kReason,
                U"'" + Run(41, U'a') + U"…" + Run(41, U'b') + kReason},
        CutCase{"PairAtTheHeadsEndDropped",
                U"'" + Run(40, U'a') + U"\U0001F600" + Run(200, U'b') + kReason,
                U"'" + Run(40, U'a') + U"…" + Run(41, U'b') + kReason},
        CutCase{"EscapesAfterTheCut", U"\t'" + Run(100, U'a') + Run(100, U'b') + U"'\u202E",
                U"\\t'" + Run(58, U'a') + U"…" + Run(58, U'b') + U"'\\u202E"}),
    CaseName());

// A terminal shows the whole message, escaped.
TEST(EscapedText, NeverCuts) {
  const std::string value(300, 'v');
  EXPECT_EQ(EscapedText("Cannot save /x/" + value + ": '" + value + "\x1b'"),
            "Cannot save /x/" + value + ": '" + value + "\\x1B'");
}

TEST(DisplayText, BytesThatAreNotUtf8ReadAsHex) {
  // 0xC3 opens a two-byte sequence that "(" cannot continue, so that byte alone is escaped and "("
  // survives.
  EXPECT_EQ(DisplayText(std::string_view("a\xff\xc3(b")), "a\\xFF\\xC3(b");
}

TEST(ErrorText, AddsAFullStopAfterALetterNotAfterPunctuation) {
  EXPECT_EQ(ErrorText(std::string("Floating point overflow")), "Floating point overflow.");
  EXPECT_EQ(ErrorText(std::string("done.")), "done.");
  EXPECT_EQ(ErrorText(std::string("why?")), "why?.");
  // Empty stays empty rather than becoming a lone full stop.
  EXPECT_EQ(ErrorText(std::string()), "");
}

TEST(CurrentErrorMessage, SaysWhatWentWrongInWords) {
  // CurrentErrorMessage takes no argument and reads the exception being handled, so it has to be
  // called inside the catch block.
  const auto message = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return CurrentErrorMessage();
    }
    // Differs from "", which is the expected answer for a thrown int.
    return std::string("nothing thrown");
  };
  EXPECT_EQ(message([] { throw EOverflow(); }), "Floating point overflow");
  EXPECT_EQ(message([] { throw std::bad_alloc(); }), "Out of memory");
  EXPECT_EQ(message([] { throw std::runtime_error("disk on fire"); }), "disk on fire");
  EXPECT_EQ(message([] { throw 42; }), "");
}

}  // namespace
