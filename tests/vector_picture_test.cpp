// SVG and PDF figures drawn from a display list made here, rendered back by real renderers:
// rsvg-convert for SVG at 1:1, pdftocairo at 1:1 and pdftoppm at 4:1 for PDF (poppler's own
// rasteriser blends an image drawn at less than four times its size whatever the file asks,
// so at 1:1 it is read through cairo, and at 4:1 each pixel must be a block of its colour).
// librsvg 2.54 smooths an image it enlarges whatever its image-rendering, so SVG is read at
// 1:1 only, and the file is checked to ask for no smoothing.
// The field's and the bar's pixels come back exactly, the ink boxes black, the text where it
// was set (and read back by tesseract), the page the figure's size at its dpi, and the same
// bytes from the same figure. The command line's SVG and PDF are tests/vector_picture_test.py.
#include "picture/vector_picture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "picture/picture.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

// A picture whose every pixel differs from its neighbours, so that any blend of two shows.
class Checker : public PictureSource {
 public:
  Checker(long long width, long long height) : width_(width), height_(height) {}
  long long Width() const override { return width_; }
  long long Height() const override { return height_; }
  static TColor At(long long x, long long y) {
    const auto v = static_cast<unsigned>(x * 73 + y * 151 + (x * y) % 17 * 29);
    return TColor((v * 2654435761u) >> 8 & 0xFFFFFFu);
  }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override {
    for (int y = firstRow; y < firstRow + rows; ++y)
      for (int x = firstColumn; x < firstColumn + columns; ++x) target.SetPixel(x, y, At(x, y));
  }

 private:
  long long width_, height_;
};

std::string Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vector_picture_testXXXXXX";
    return std::string(mkdtemp(name));
  }();
  return folder;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const DisplayList& list, const PictureSource& picture, VectorFormat format,
           const VectorOptions& options, const std::string& path) {
  OutputFile file(path);
  WriteVectorPicture(list, picture, format, options, path, file);
  file.Commit();
}

// The file rendered at dpi (times scale) by the renderer named, as an image.
QImage Rendered(const std::string& path, VectorFormat format, int dpi, int scale,
                const std::string& renderer) {
  const std::string out = path + "." + renderer + ".png";
  const std::string r = std::to_string(dpi * scale);
  std::string command;
  if (format == VectorFormat::kSvg) {
    // Lengths in pixels (CSS's, 96 an inch) are drawn at 96 whatever the dpi; -z scales them.
    const std::string d = std::to_string(dpi);
    command = "rsvg-convert -d " + d + " -p " + d + " -z " + std::to_string(scale) + " -o '" + out +
              "' '" + path + "'";
  } else {
    command =
        renderer + " -png -singlefile -r " + r + " '" + path + "' '" + path + "." + renderer + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
}

// A figure as the layout would give it: the field with a frame, a bar to its right, a title.
DisplayList Figure() {
  DisplayList list;
  list.width = 150;
  list.height = 110;
  list.field = {12, 30, 61, 47};
  list.bar = ColourBar{{90, 30, 9, 47}, true, 0, 1};
  list.boxes = {InkBox{{11, 29, 63, 1}}, InkBox{{11, 77, 63, 1}}, InkBox{{11, 30, 1, 47}},
                InkBox{{73, 30, 1, 47}}, InkBox{{99, 50, 4, 1}}};
  list.texts = {TextRun{"Depth 2750", 18, 12, 20, 106, 17, 5, false},
                TextRun{"m", 12, 120, 80, 10, 9, 3, true}};
  return list;
}

struct RenderCase {
  const char* name;
  VectorFormat format;
  int dpi;
  const char* renderer;
  int scale;  // rendered pixels a picture pixel, each way
};
using ::operator<<;

class VectorRender : public testing::TestWithParam<RenderCase> {};

TEST_P(VectorRender, GivesTheFiguresPixelsBack) {
  const RenderCase& c = GetParam();
  const DisplayList list = Figure();
  const Checker picture(list.width, list.height);
  VectorOptions options;
  options.dpi = c.dpi;
  const std::string path =
      Folder() + "/" + c.name + (c.format == VectorFormat::kSvg ? ".svg" : ".pdf");
  Write(list, picture, c.format, options, path);
  const QImage image = Rendered(path, c.format, c.dpi, c.scale, c.renderer);
  ASSERT_EQ(image.width(), list.width * c.scale);
  ASSERT_EQ(image.height(), list.height * c.scale);
  const auto pixel = [&](long long x, long long y, int dx = 0, int dy = 0) {
    return FromQRgb(image.pixel(int(x * c.scale + dx), int(y * c.scale + dy)));
  };
  const auto exact = [&](const PixelBox& box) {
    int wrong = 0;
    for (long long y = box.top; y < box.Bottom(); ++y)
      for (long long x = box.left; x < box.Right(); ++x)
        for (int d = 0; d < c.scale * c.scale; ++d)
          wrong += pixel(x, y, d % c.scale, d / c.scale) != Checker::At(x, y);
    return wrong;
  };
  EXPECT_EQ(exact(list.field), 0) << "field pixels changed";
  EXPECT_EQ(exact(list.bar->box), 0) << "bar pixels changed";
  for (const InkBox& ink : list.boxes)
    for (long long y = ink.box.top; y < ink.box.Bottom(); ++y)
      for (long long x = ink.box.left; x < ink.box.Right(); ++x)
        ASSERT_EQ(pixel(x, y), 0u) << "ink at " << x << ", " << y;
  // The ground is white, and the text's ink lies within its run's box.
  EXPECT_EQ(pixel(2, 100), 0xFFFFFFu);
  const TextRun& title = list.texts[0];
  int inside = 0, outside = 0;
  for (long long y = 0; y < 29; ++y)
    for (long long x = 0; x < list.width; ++x) {
      const bool dark = (pixel(x, y) & 0xFF) < 128;
      const bool in = x >= title.x && x < title.x + title.width &&
                      y >= title.baseline - title.ascent && y < title.baseline + title.descent;
      (in ? inside : outside) += dark;
    }
  EXPECT_GT(inside, 50) << "the title's glyphs";
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VectorRender,
    testing::Values(RenderCase{"svg_96", VectorFormat::kSvg, 96, "rsvg", 1},
                    RenderCase{"svg_300", VectorFormat::kSvg, 300, "rsvg", 1},
                    RenderCase{"pdf_96_cairo", VectorFormat::kPdf, 96, "pdftocairo", 1},
                    RenderCase{"pdf_300_cairo", VectorFormat::kPdf, 300, "pdftocairo", 1},
                    RenderCase{"pdf_72_cairo", VectorFormat::kPdf, 72, "pdftocairo", 1},
                    RenderCase{"pdf_96_poppler_at_4x", VectorFormat::kPdf, 96, "pdftoppm", 4},
                    RenderCase{"pdf_150_poppler_at_4x", VectorFormat::kPdf, 150, "pdftoppm", 4}),
    CaseName());

struct WordsCase {
  const char* name;
  VectorFormat format;
};

class VectorWords : public testing::TestWithParam<WordsCase> {};

// The glyphs spell what was set: tesseract reads them back from the rendered page.
TEST_P(VectorWords, ReadBackByOcr) {
  const WordsCase& c = GetParam();
  DisplayList list;
  list.width = 420;
  list.height = 80;
  list.field = {0, 70, 2, 2};
  list.texts = {TextRun{"Elevation 1234.5 m", 40, 10, 50, 380, 40, 10, false}};
  const std::string path = Folder() + "/words_" + c.name;
  Write(list, Checker(list.width, list.height), c.format, {}, path);
  const std::string renderer = c.format == VectorFormat::kSvg ? "rsvg" : "pdftocairo";
  Rendered(path, c.format, 96, 1, renderer);
  const std::string command =
      "tesseract '" + path + "." + renderer + ".png' '" + path + "' --psm 7 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string text = Read(path + ".txt");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
  EXPECT_EQ(text, "Elevation 1234.5 m");
}

INSTANTIATE_TEST_SUITE_P(Formats, VectorWords,
                         testing::Values(WordsCase{"svg", VectorFormat::kSvg},
                                         WordsCase{"pdf", VectorFormat::kPdf}),
                         CaseName());

class VectorBytes : public testing::TestWithParam<WordsCase> {};

// Nothing of the moment goes in (Qt's PDF creation date is blanked): a figure is its bytes.
TEST_P(VectorBytes, AreTheSameOnEveryRun) {
  const WordsCase& c = GetParam();
  const DisplayList list = Figure();
  const Checker picture(list.width, list.height);
  const std::string a = Folder() + "/same_a_" + c.name, b = Folder() + "/same_b_" + c.name;
  VectorOptions options;
  options.title = "A <title> & more";
  options.metadata.text = {{"Software", "colourfield 0.0"},
                           {"Source", "grid \xCF\x80 & <\x01>.txt"}};
  Write(list, picture, c.format, options, a);
  Write(list, picture, c.format, options, b);
  const std::string bytes = Read(a);
  EXPECT_EQ(bytes, Read(b));
  EXPECT_EQ(bytes.find("CreationDate"), std::string::npos);
  if (c.format == VectorFormat::kSvg) {
    EXPECT_NE(bytes.find("<title>A &lt;title&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(bytes.find("<desc>Software: colourfield 0.0\nSource: grid \xCF\x80 &amp; "
                         "&lt;\\x01&gt;.txt</desc>"),
              std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout '" + a + "'").c_str()), 0);
    // The field and the bar, each unsmoothed.
    std::size_t images = 0, unsmoothed = 0;
    for (std::size_t at = bytes.find("<image "); at != std::string::npos;
         at = bytes.find("<image ", at + 1)) {
      ++images;
      const std::string element = bytes.substr(at, bytes.find('>', at) - at);
      unsmoothed += element.find("image-rendering=\"optimizeSpeed\"") != std::string::npos;
    }
    EXPECT_EQ(images, 2u);
    EXPECT_EQ(unsmoothed, 2u);
  } else {
    EXPECT_EQ(bytes.find("/Interpolate true"), std::string::npos);
    EXPECT_EQ(bytes.find("/DCTDecode"), std::string::npos) << "never JPEG";
    EXPECT_NE(bytes.find("/MediaBox [0 "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, VectorBytes,
                         testing::Values(WordsCase{"svg", VectorFormat::kSvg},
                                         WordsCase{"pdf", VectorFormat::kPdf}),
                         CaseName());

struct SizeCase {
  const char* name;
  VectorFormat format;
  long long width, height;
  const char* message;  // empty: accepted
};

class VectorSize : public testing::TestWithParam<SizeCase> {};

TEST_P(VectorSize, IsBoundedByTheFieldsPixels) {
  const SizeCase& c = GetParam();
  try {
    CheckVectorSize("out.svg", c.format, c.width, c.height);
    EXPECT_STREQ(c.message, "");
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, VectorSize,
    testing::Values(
        SizeCase{"at_the_bound", VectorFormat::kSvg, 5000, 5000, ""},
        SizeCase{"long_strip", VectorFormat::kPdf, 25'000'000, 1, ""},
        SizeCase{"one_row_beyond", VectorFormat::kSvg, 5000, 5001,
                 "Cannot save out.svg: SVG holds at most 25000000 pixels of field; this field is "
                 "5000 x 5001 (PNG, PPM, BMP: any size)"},
        SizeCase{"pdf_beyond", VectorFormat::kPdf, 25'000'001, 1,
                 "Cannot save out.svg: PDF holds at most 25000000 pixels of field; this field is "
                 "25000001 x 1 (PNG, PPM, BMP: any size)"},
        SizeCase{"width_alone_beyond", VectorFormat::kSvg, 25'000'001, 0,
                 "Cannot save out.svg: SVG holds at most 25000000 pixels of field; this field is "
                 "25000001 pixels wide (PNG, PPM, BMP: any size)"},
        SizeCase{"width_alone_within", VectorFormat::kPdf, 25'000'000, 0, ""},
        // Beyond libpng's million pixels a side SVG's embedded field would be empty; PDF
        // embeds it itself.
        SizeCase{"svg_side_at_the_bound", VectorFormat::kSvg, 1'000'000, 2, ""},
        SizeCase{"svg_one_row_beyond_a_side", VectorFormat::kSvg, 2, 1'000'001,
                 "Cannot save out.svg: SVG holds a field of at most 1000000 pixels a side; this "
                 "field is 2 x 1000001 (PNG, PPM, BMP: any size)"},
        SizeCase{"svg_one_column_beyond_a_side", VectorFormat::kSvg, 1'000'001, 2,
                 "Cannot save out.svg: SVG holds a field of at most 1000000 pixels a side; this "
                 "field is 1000001 x 2 (PNG, PPM, BMP: any size)"},
        SizeCase{"svg_width_alone_beyond_a_side", VectorFormat::kSvg, 1'000'001, 0,
                 "Cannot save out.svg: SVG holds a field of at most 1000000 pixels a side; this "
                 "field is 1000001 pixels wide (PNG, PPM, BMP: any size)"},
        SizeCase{"svg_strip_within_pixels_beyond_a_side", VectorFormat::kSvg, 25'000'000, 1,
                 "Cannot save out.svg: SVG holds a field of at most 1000000 pixels a side; this "
                 "field is 25000000 x 1 (PNG, PPM, BMP: any size)"},
        SizeCase{"pdf_beyond_svgs_side", VectorFormat::kPdf, 2, 1'000'001, ""}),
    CaseName());

// A refused figure leaves the file as it was: nothing is written before the check.
TEST(VectorPicture, RefusedBeforeAnyByte) {
  const std::string path = Folder() + "/refused.svg";
  std::ofstream(path) << "old";
  DisplayList list = FieldAlone(6000, 5000);
  try {
    OutputFile file(path);
    WriteVectorPicture(list, Checker(6000, 5000), VectorFormat::kSvg, {}, path, file);
    file.Commit();
    ADD_FAILURE() << "written";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("SVG holds at most 25000000 pixels of field"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Read(path), "old");
}

struct EmbedCase {
  const char* name;
  PixelBox bar;  // beyond what libpng writes, the field within it
  const char* message;
};

class VectorEmbed : public testing::TestWithParam<EmbedCase> {};

// An image Qt's SVG writer could not embed (libpng refuses it, and Qt writes an empty one)
// fails the save, and the file stays as it was. A real figure's bar is never longer than its
// field, whose size is refused before; a bar made longer here reaches the writer.
TEST_P(VectorEmbed, ImageNotEmbeddedFailsTheSave) {
  const EmbedCase& c = GetParam();
  DisplayList list;
  list.width = c.bar.Right() + 1;
  list.height = c.bar.Bottom() + 1;
  list.field = {0, 0, 3, 3};
  list.bar = ColourBar{c.bar, c.bar.height > c.bar.width, 0, 1};
  const std::string path = Folder() + "/embed_" + c.name + ".svg";
  std::ofstream(path) << "old";
  try {
    Write(list, Checker(list.width, list.height), VectorFormat::kSvg, {}, path);
    ADD_FAILURE() << "written";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save " + path + ": " + c.message);
  }
  EXPECT_EQ(Read(path), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Bars, VectorEmbed,
    testing::Values(EmbedCase{"bar_too_tall",
                              {4, 0, 2, 1'000'001},
                              "Qt's SVG writer could not embed the colour bar (2 x 1000001 "
                              "pixels) as PNG"},
                    EmbedCase{"bar_too_wide",
                              {0, 4, 1'000'001, 2},
                              "Qt's SVG writer could not embed the colour bar (1000001 x 2 "
                              "pixels) as PNG"}),
    CaseName());

struct XmlCase {
  const char* name;
  const char* text;  // as the title and a text of the description
  const char* written;
};

class VectorXml : public testing::TestWithParam<XmlCase> {};

// Whatever bytes a title or a grid's name holds, the SVG is well-formed XML: the characters
// XML forbids are written as messages write them, bytes that are not UTF-8 as U+FFFD, and
// what XML allows is kept.
TEST_P(VectorXml, TitleAndDescriptionAreWellFormed) {
  const XmlCase& c = GetParam();
  DisplayList list = FieldAlone(3, 2);
  VectorOptions options;
  options.title = c.text;
  options.metadata.text = {{"Source", c.text}};
  const std::string path = Folder() + "/xml_" + c.name + ".svg";
  Write(list, Checker(3, 2), VectorFormat::kSvg, options, path);
  const std::string bytes = Read(path);
  EXPECT_NE(bytes.find("<title>" + std::string(c.written) + "</title>"), std::string::npos);
  EXPECT_NE(bytes.find("<desc>Source: " + std::string(c.written) + "</desc>"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VectorXml,
    testing::Values(XmlCase{"u_fffe",
                            "a\xEF\xBF\xBE"
                            "b",
                            "a\\uFFFEb"},
                    XmlCase{"u_ffff",
                            "a\xEF\xBF\xBF"
                            "b",
                            "a\\uFFFFb"},
                    XmlCase{"controls", "\x01\x1F|\t|\x7F", "\\x01\\x1F|\t|\x7F"},
                    XmlCase{"not_utf8",
                            "a\xFF\x80"
                            "b",
                            "a\xEF\xBF\xBD\xEF\xBF\xBD"
                            "b"},
                    XmlCase{"surrogate",
                            "a\xED\xA0\x80"
                            "b",
                            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                            "b"},
                    XmlCase{"beyond_unicode",
                            "a\xF4\x90\x80\x80"
                            "b",
                            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                            "b"},
                    XmlCase{"allowed_kept", "\xF0\x9F\x98\x80 \xF0\x9F\xBF\xBE \xEF\xBF\xBD",
                            "\xF0\x9F\x98\x80 \xF0\x9F\xBF\xBE \xEF\xBF\xBD"}),
    CaseName());

// The window's picture saved: a PNG that names the program (or what it is given), an SVG and
// a PDF that give its pixels back.
TEST(SavePicture, RecordsTheProgramInPng) {
  QImage image(7, 5, QImage::Format_RGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) image.setPixel(x, y, ToQRgb(Checker::At(x, y)));
  const std::string plain = Folder() + "/saved.png", given = Folder() + "/given.png";
  SavePicture(image, plain);
  SavePicture(image, given, PictureMetadata{{{"Source", "the window"}}, 0});
  const std::string software = std::string("tEXtSoftware\0colourfield ", 25);
  EXPECT_NE(Read(plain).find(software), std::string::npos);
  EXPECT_EQ(Read(given).find(software), std::string::npos);
  EXPECT_NE(Read(given).find(std::string("tEXtSource\0the window", 21)), std::string::npos);
  EXPECT_EQ(QImage(QString::fromStdString(plain)).convertToFormat(QImage::Format_RGB32), image);
}

TEST(SavePicture, GivesTheImageBackAsSvgAndPdf) {
  QImage image(9, 6, QImage::Format_RGB32);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) image.setPixel(x, y, ToQRgb(Checker::At(x, y)));
  const std::string svg = Folder() + "/saved.svg", pdf = Folder() + "/saved.PDF";
  SavePicture(image, svg);
  SavePicture(image, pdf);
  // Pixel by pixel: the renders may carry a colour space the image has not.
  const auto same = [&](const QImage& drawn) {
    if (drawn.size() != image.size()) return false;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (drawn.pixel(x, y) != image.pixel(x, y)) return false;
    return true;
  };
  EXPECT_TRUE(same(Rendered(svg, VectorFormat::kSvg, 96, 1, "rsvg")));
  EXPECT_TRUE(same(Rendered(pdf, VectorFormat::kPdf, 96, 1, "pdftocairo")));
}

}  // namespace
