#include "picture/vector_picture.h"

#include <hb.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "picture/picture.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// The font of every text of a figure, the one the raster figure sets its text in.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Shown(const std::string& path) {
  return path == "-" ? std::string("standard output") : BytesText(path);
}

[[noreturn]] void CannotSave(const std::string& path, const std::string& reason) {
  throw Exception("Cannot save " + Shown(path) + ": " + reason);
}

const char* Name(VectorFormat format) { return format == VectorFormat::kSvg ? "SVG" : "PDF"; }

// DejaVu Sans through HarfBuzz: shaping and the glyphs' outlines, both from the font's file
// alone (no font configuration is asked).
class Font {
 public:
  Font() {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(kFontFile);
    if (!blob) {
      throw Exception(std::string("Cannot read the font ") + kFontFile +
                      " (Debian's package fonts-dejavu-core)");
    }
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    unitsPerEm_ = hb_face_get_upem(face);
    font_ = hb_font_create(face);
    hb_face_destroy(face);
    // Outlines and advances in the font's own units: unhinted, scaled here.
    hb_font_set_scale(font_, int(unitsPerEm_), int(unitsPerEm_));
    draw_ = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(draw_, &MoveTo, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(draw_, &LineTo, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(draw_, &QuadraticTo, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(draw_, &CubicTo, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(draw_, &Close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(draw_);
  }
  ~Font() {
    hb_draw_funcs_destroy(draw_);
    hb_font_destroy(font_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The outline of text set at pixelSize, its pen starting at the origin on the baseline,
  // y growing downward as the picture's rows do.
  QPainterPath Outline(const std::string& text, int pixelSize) const {
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(),
                                                                      &hb_buffer_destroy);
    hb_buffer_add_utf8(buffer.get(), text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(font_, buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* places = hb_buffer_get_glyph_positions(buffer.get(), &count);
    Pen pen;
    pen.scale = double(pixelSize) / unitsPerEm_;
    long long x = 0, y = 0;  // the pen, in font units
    for (unsigned i = 0; i < count; ++i) {
      pen.x = double(x + places[i].x_offset);
      pen.y = double(y + places[i].y_offset);
      hb_font_get_glyph_shape(font_, glyphs[i].codepoint, draw_, &pen);
      x += places[i].x_advance;
      y += places[i].y_advance;
    }
    return pen.path;
  }

 private:
  struct Pen {
    QPainterPath path;
    double scale = 1, x = 0, y = 0;
    QPointF At(float gx, float gy) const { return {(x + gx) * scale, -(y + gy) * scale}; }
  };
  static void MoveTo(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
    auto* p = static_cast<Pen*>(pen);
    p->path.moveTo(p->At(x, y));
  }
  static void LineTo(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
    auto* p = static_cast<Pen*>(pen);
    p->path.lineTo(p->At(x, y));
  }
  static void QuadraticTo(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float cx, float cy,
                          float x, float y, void*) {
    auto* p = static_cast<Pen*>(pen);
    p->path.quadTo(p->At(cx, cy), p->At(x, y));
  }
  static void CubicTo(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float c1x, float c1y,
                      float c2x, float c2y, float x, float y, void*) {
    auto* p = static_cast<Pen*>(pen);
    p->path.cubicTo(p->At(c1x, c1y), p->At(c2x, c2y), p->At(x, y));
  }
  static void Close(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, void*) {
    static_cast<Pen*>(pen)->path.closeSubpath();
  }

  unsigned unitsPerEm_ = 2048;
  hb_font_t* font_ = nullptr;
  hb_draw_funcs_t* draw_ = nullptr;
};

// Takes a rectangle's pixels from a picture into an RGB32 image, exactly.
class BoxTarget : public PixelTarget {
 public:
  BoxTarget(QImage& image, const PixelBox& box, QRgb noData)
      : image_(image), box_(box), noData_(noData) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(int(y - box_.top))) + (x - box_.left);
    for (int i = 0; i < count; ++i)
      line[i] = colours[i] == kNoDataColour ? noData_ : ToQRgb(colours[i]);
  }

 private:
  QImage& image_;
  PixelBox box_;
  QRgb noData_;
};

// The pixels of box of picture, as an image, no-data pixels as noData: ARGB32 where some
// are transparent, RGB32 otherwise.
QImage Pixels(const PictureSource& picture, const PixelBox& box, QRgb noData,
              const std::string& path) {
  QImage image(int(box.width), int(box.height), QImage::Format_ARGB32);
  if (image.isNull()) {
    CannotSave(path, "not enough memory for a field of " + std::to_string(box.width) + " x " +
                         std::to_string(box.height) + " pixels");
  }
  BoxTarget target(image, box, noData);
  const int band = std::max(1, int((1 << 20) / box.width));
  for (long long y = 0; y < box.height; y += band) {
    const int rows = int(std::min<long long>(band, box.height - y));
    picture.Draw(target, int(box.top + y), rows, int(box.left), int(box.width));
  }
  bool opaque = true;
  for (int y = 0; y < image.height() && opaque; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    opaque = std::all_of(line, line + image.width(), [](QRgb p) { return qAlpha(p) == 255; });
  }
  // An opaque picture goes in without an alpha channel, as its PNG does: the same bytes
  // read as RGB32, not a copy.
  if (opaque) image.reinterpretAsFormat(QImage::Format_RGB32);
  return image;
}

// Draws the figure: ground, field, bar, ink, text, in that order; one picture pixel is one
// unit of painter.
void Paint(QPainter& painter, const DisplayList& list, const PictureSource& picture,
           const VectorOptions& options, const std::string& path) {
  painter.fillRect(QRectF(0, 0, double(list.width), double(list.height)), Qt::white);
  const QRgb noData = options.noDataAlpha ? 0x00000000u : ToQRgb(options.noDataColour);
  const auto image = [&](const PixelBox& box) {
    painter.drawImage(QPointF(double(box.left), double(box.top)),
                      Pixels(picture, box, noData, path));
  };
  image(list.field);
  if (list.bar) image(list.bar->box);
  for (const InkBox& ink : list.boxes) {
    painter.fillRect(QRectF(double(ink.box.left), double(ink.box.top), double(ink.box.width),
                            double(ink.box.height)),
                     Qt::black);
  }
  if (list.texts.empty()) return;
  const Font font;
  for (const TextRun& run : list.texts) {
    painter.save();
    painter.translate(run.x, run.baseline);
    if (run.rotated) painter.rotate(-90);
    painter.fillPath(font.Outline(run.text, run.pixelSize), Qt::black);
    painter.restore();
  }
}

// A length in millionths as decimal text.
std::string Decimal(long long millionths) {
  // Built piece by piece: GCC 12 warns falsely on "-" + a temporary string at -O2.
  if (millionths < 0) {
    std::string negative(1, '-');
    negative += Decimal(-millionths);
    return negative;
  }
  std::string fraction = std::to_string(millionths % 1'000'000LL);
  fraction.insert(0, 6 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = std::to_string(millionths / 1'000'000LL);
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  return text;
}

// pixels at dpi in millionths of unit (1 for inches, 72 for points), cut, never rounded up.
long long Millionths(long long pixels, int dpi, int unit) {
  return pixels * unit * 1'000'000LL / dpi;
}

// The same a thousandth of a pixel short, for librsvg, which takes lengths through single
// precision and rounds the page's sides up: 0.05in is 15.0000002 pixels at 300 dpi there, 16
// whole ones. A thousandth of a pixel moves no colour of the last column or row by half a
// step.
long long MillionthsShort(long long pixels, int dpi, int unit) {
  return (pixels * 1'000'000LL - 1'000) * unit / dpi;
}

// Replaces the first occurrence of from in bytes, from start on, by to, padded with blanks
// to from's length (to is never longer); false where from is not there.
bool ReplaceInPlace(QByteArray& bytes, const QByteArray& from, QByteArray to, qsizetype start) {
  const qsizetype at = bytes.indexOf(from, start);
  if (at < 0 || to.size() > from.size()) return false;
  to.append(QByteArray(from.size() - to.size(), ' '));
  bytes.replace(at, from.size(), to);
  return true;
}

// text as XML 1.0 takes it between tags, for Qt 6.4's SVG writer, which writes the title and
// the description as given: &, < and > as entities, and the characters XML forbids written
// as messages write them: the control characters (all but tab, line feed and carriage
// return) as \xHH, U+FFFE and U+FFFF as \uFFFE and \uFFFF. Bytes that are not UTF-8 (a
// surrogate's among them) are read as U+FFFD, as the figure draws them: QString's decoding,
// which leaves no surrogate unpaired.
QString XmlText(const std::string& text) {
  const QString decoded = QString::fromStdString(text);
  QString safe;
  safe.reserve(decoded.size());
  for (const QChar c : decoded) {
    const char16_t u = c.unicode();
    if (u == '&') {
      safe += QLatin1String("&amp;");
    } else if (u == '<') {
      safe += QLatin1String("&lt;");
    } else if (u == '>') {
      safe += QLatin1String("&gt;");
    } else if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
      safe += QString::asprintf("\\x%02X", unsigned(u));
    } else if (u == 0xFFFE || u == 0xFFFF) {
      safe += QString::asprintf("\\u%04X", unsigned(u));
    } else {
      safe += c;
    }
  }
  return safe;
}

// An image drawn into an SVG: what it shows (for messages) and its size.
struct Embedded {
  const char* what;
  long long width, height;
};

// Qt's SVG writer embeds each image as the PNG QImage::save gives and says nothing where
// libpng refuses it (it writes an empty image): each is read back as far as telling that it
// is a whole PNG of the size drawn, its header at the start and its IEND chunk at the end,
// without decoding its pixels (a large field's PNG is not copied again).
void CheckEmbedded(const QByteArray& bytes, const std::vector<Embedded>& images,
                   const std::string& path) {
  static const QByteArray kData = "xlink:href=\"data:image/png;base64,";
  static const QByteArray kStart("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  static const QByteArray kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  qsizetype at = 0;
  for (const Embedded& image : images) {
    const auto refuse = [&] {
      CannotSave(path, std::string("Qt's SVG writer could not embed the ") + image.what + " (" +
                           std::to_string(image.width) + " x " + std::to_string(image.height) +
                           " pixels) as PNG");
    };
    const qsizetype element = bytes.indexOf("<image ", at);
    const qsizetype data = element < 0 ? -1 : bytes.indexOf(kData, element);
    if (data < 0) refuse();
    const qsizetype start = data + kData.size(), end = bytes.indexOf('"', start);
    // The signature and the header chunk's length, name, width and height: 24 bytes, 32
    // characters; the last 24 characters hold the IEND chunk's 12 bytes whatever the padding.
    if (end < 0 || end - start < 56 || (end - start) % 4 != 0) refuse();
    const auto decoded = [&](qsizetype from, qsizetype count) {
      const auto result = QByteArray::fromBase64Encoding(bytes.mid(from, count),
                                                         QByteArray::AbortOnBase64DecodingErrors);
      return result ? *result : QByteArray();
    };
    const QByteArray head = decoded(start, 32), tail = decoded(end - 24, 24);
    const auto big = [&](int offset) { return qFromBigEndian<quint32>(head.constData() + offset); };
    if (head.size() != 24 || !head.startsWith(kStart) || big(16) != image.width ||
        big(20) != image.height || !tail.endsWith(kEnd))
      refuse();
    at = end;
  }
  if (bytes.indexOf("<image ", at) >= 0)
    CannotSave(path, "Qt's SVG writer wrote an image not drawn");
}

QByteArray Svg(const DisplayList& list, const PictureSource& picture, const VectorOptions& options,
               const std::string& path) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(int(list.width), int(list.height)));
    generator.setViewBox(QRect(0, 0, int(list.width), int(list.height)));
    generator.setResolution(options.dpi);
    generator.setTitle(XmlText(options.title));
    QStringList description;
    for (const auto& [keyword, value] : options.metadata.text)
      description << XmlText(keyword + ": " + value);
    generator.setDescription(description.join('\n'));
    QPainter painter;
    if (!painter.begin(&generator)) CannotSave(path, "Qt's SVG writer did not start");
    Paint(painter, list, picture, options, path);
    if (!painter.end()) CannotSave(path, "Qt's SVG writer did not finish");
  }
  std::vector<Embedded> images = {{"field", list.field.width, list.field.height}};
  if (list.bar) images.push_back({"colour bar", list.bar->box.width, list.bar->box.height});
  CheckEmbedded(bytes, images, path);
  // Qt gives the size in millimetres to six digits; the exact size, in inches (pixels at 96
  // dpi, where a unit is a CSS pixel), lets a renderer at the picture's dpi hit every pixel.
  const qsizetype svg = bytes.indexOf("<svg ");
  const qsizetype end = bytes.indexOf('\n', bytes.indexOf("height=", svg));
  if (svg < 0 || end < 0) CannotSave(path, "Qt's SVG writer wrote no <svg> element");
  const auto side = [&](long long pixels) {
    return options.dpi == 96 ? std::to_string(pixels)
                             : Decimal(MillionthsShort(pixels, options.dpi, 1)) + "in";
  };
  const std::string size =
      "<svg width=\"" + side(list.width) + "\" height=\"" + side(list.height) + "\"";
  bytes.replace(svg, end - svg, QByteArray::fromStdString(size));
  return bytes;
}

QByteArray Pdf(const DisplayList& list, const PictureSource& picture, const VectorOptions& options,
               const std::string& path) {
  QByteArray bytes;
  // The page in points, which Qt rounds to whole ones.
  const double width = double(list.width) * 72 / options.dpi,
               height = double(list.height) * 72 / options.dpi;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(options.dpi);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(
        QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setTitle(QString::fromStdString(options.title));
    for (const auto& [keyword, value] : options.metadata.text)
      if (keyword == "Software") writer.setCreator(QString::fromStdString(value));
    QPainter painter;
    if (!painter.begin(&writer)) CannotSave(path, "Qt's PDF writer did not start");
    // Images as their exact bytes (Flate), never JPEG's.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    Paint(painter, list, picture, options, path);
    if (!painter.end()) CannotSave(path, "Qt's PDF writer did not finish");
  }
  // Qt rounds the page to whole points and hangs the figure from the rounded page's top; the
  // page box is set back to the figure's exact size (the same number of bytes, so that the
  // file's offsets hold), and the creation date is blanked, so that the same figure gives
  // the same bytes.
  const qsizetype box = bytes.indexOf("/MediaBox [");
  const qsizetype boxEnd = bytes.indexOf(']', box);
  if (box < 0 || boxEnd < 0) CannotSave(path, "Qt's PDF writer wrote no page box");
  const QByteArray written = bytes.mid(box, boxEnd + 1 - box);
  double left = 0, bottom = 0, right = 0, top = 0;
  if (std::sscanf(written.constData(), "/MediaBox [%lf %lf %lf %lf]", &left, &bottom, &right,
                  &top) != 4)
    CannotSave(path, "Qt's PDF writer wrote a page box not understood");
  // The top stays where Qt hung the figure from (whole points); the bottom is raised by at
  // most a millionth of a point rather than lowered.
  if (top != std::floor(top)) CannotSave(path, "Qt's PDF writer's page is not whole points");
  const long long topMillionths = static_cast<long long>(top) * 1'000'000LL;
  const std::string exact =
      "/MediaBox [0 " + Decimal(topMillionths - Millionths(list.height, options.dpi, 72)) + " " +
      Decimal(Millionths(list.width, options.dpi, 72)) + " " + Decimal(topMillionths) + "]";
  if (!ReplaceInPlace(bytes, written, QByteArray::fromStdString(exact), box))
    CannotSave(path, "the page box does not fit where Qt wrote it");
  const qsizetype date = bytes.indexOf("/CreationDate (");
  if (date >= 0) {
    const qsizetype dateEnd = bytes.indexOf(')', date);
    ReplaceInPlace(bytes, bytes.mid(date, dateEnd + 1 - date), QByteArray(), date);
  }
  return bytes;
}

}  // namespace

bool VectorFormatFor(const std::string& format, VectorFormat& vector) {
  if (format == "svg") {
    vector = VectorFormat::kSvg;
  } else if (format == "pdf") {
    vector = VectorFormat::kPdf;
  } else {
    return false;
  }
  return true;
}

void CheckVectorSize(const std::string& path, VectorFormat format, long long fieldWidth,
                     long long fieldHeight) {
  const long long height = std::max(fieldHeight, 1LL);
  const std::string size = fieldHeight > 0
                               ? std::to_string(fieldWidth) + " x " + std::to_string(fieldHeight)
                               : std::to_string(fieldWidth) + " pixels wide";
  if (fieldWidth > kMaxVectorFieldPixels / height) {
    CannotSave(path, std::string(Name(format)) + " holds at most " +
                         std::to_string(kMaxVectorFieldPixels) +
                         " pixels of field; this field is " + size + " (PNG, PPM, BMP: any size)");
  }
  if (format == VectorFormat::kSvg && (fieldWidth > kMaxSvgSide || fieldHeight > kMaxSvgSide)) {
    CannotSave(path, "SVG holds a field of at most " + std::to_string(kMaxSvgSide) +
                         " pixels a side; this field is " + size + " (PNG, PPM, BMP: any size)");
  }
}

DisplayList FieldAlone(long long width, long long height) {
  DisplayList list;
  list.width = width;
  list.height = height;
  list.field = PixelBox{0, 0, width, height};
  return list;
}

void WriteVectorPicture(const DisplayList& list, const PictureSource& picture, VectorFormat format,
                        const VectorOptions& options, const std::string& path, OutputFile& file) {
  CheckVectorSize(path, format, list.field.width, list.field.height);
  if (options.dpi < 1 || options.dpi > kMaxDpi)
    CannotSave(path, "a resolution of " + std::to_string(options.dpi) + " dpi");
  // Made whole before anything is written: a failure writes nothing.
  const QByteArray bytes = format == VectorFormat::kSvg ? Svg(list, picture, options, path)
                                                        : Pdf(list, picture, options, path);
  constexpr qsizetype kChunk = 1 << 16;
  for (qsizetype done = 0; done < bytes.size(); done += kChunk)
    file.Write(bytes.constData() + done,
               static_cast<std::size_t>(std::min(kChunk, bytes.size() - done)));
}
