#include "field_window.h"

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "accessibility.h"
#include "cli/modes.h"
#include "colour/colour_scale.h"
#include "colour/words.h"
#include "error_display.h"
#include "figure/ticks.h"
#include "io/geo.h"
#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/picture_source.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "picture/write_picture.h"
#include "runtime/checked.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// What the tiles are drawn into: a tile's image, the picture's pixels at their own coordinates
// less the tile's corner; no-data in its own colour.
class TileTarget : public PixelTarget {
 public:
  TileTarget(QImage& image, int left, int top, QRgb noData)
      : image_(image), left_(left), top_(top), noData_(noData) {}
  void SetPixel(int x, int y, TColor colour) override {
    Line(y)[x - left_] = colour == kNoDataColour ? noData_ : ToQRgb(colour);
  }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    QRgb* line = Line(y) + (x - left_);
    for (int i = 0; i < count; ++i)
      line[i] = colours[i] == kNoDataColour ? noData_ : ToQRgb(colours[i]);
  }

 private:
  QRgb* Line(int y) { return reinterpret_cast<QRgb*>(image_.scanLine(y - top_)); }
  QImage& image_;
  int left_, top_;
  QRgb noData_;
};

// A grid opened for a window: its source, its rows drawn as --origin says (north up where it is
// stored south up), placed on the map by its own place or --extent.
class OpenedGrid : public NodeSource {
 public:
  OpenedGrid(std::unique_ptr<NodeSource> source, RowOrigin origin,
             const std::optional<Extent>& extent)
      : source_(std::move(source)),
        flipped_(*source_),
        placement_(PlaceGrid(*source_, origin, extent)) {}
  const GridPlacement& Placement() const { return placement_; }
  int Columns() const override { return source_->Columns(); }
  int Rows() const override { return source_->Rows(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    Drawn().Read(firstRow, rows, firstColumn, columns, out);
  }
  std::size_t HeldBytes() const override { return source_->HeldBytes(); }

 private:
  const NodeSource& Drawn() const {
    return placement_.flipped ? static_cast<const NodeSource&>(flipped_) : *source_;
  }
  std::unique_ptr<NodeSource> source_;
  FlippedRows flipped_;
  GridPlacement placement_;
};

// A grid in memory as a source it owns (a block pasted into the main window).
class HeldGrid : public NodeSource {
 public:
  explicit HeldGrid(Grid grid) : grid_(std::move(grid)), source_(grid_) {}
  int Columns() const override { return grid_.Columns(); }
  int Rows() const override { return grid_.Rows(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    source_.Read(firstRow, rows, firstColumn, columns, out);
  }
  std::size_t HeldBytes() const override { return source_.HeldBytes(); }

 private:
  Grid grid_;
  GridSource source_;
};

quint64 TileKey(int column, int row) { return quint64(quint32(column)) << 32 | quint32(row); }

QString Number(double value) { return QString::fromStdString(FloatToStr(value)); }

// A place along one axis in nodes, from pixel i: "12", or "12.35" between nodes.
QString NodePlace(const FieldAxis& axis, long long i) {
  const int node = axis.NodeOf(i);
  const long long offset = axis.OffsetOf(i);
  if (offset == 0) return QString::number(node + 1);
  return Number(node + 1 + double(offset) / double(axis.Span()));
}

}  // namespace

TFieldView::~TFieldView() {
  // The threads post to the view: none may outlive it.
  pool_.clear();
  pool_.waitForDone();
}

TFieldView::TFieldView(QWidget* parent)
    : QAbstractScrollArea(parent), shared_(std::make_shared<Shared>()) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  tiles_.setMaxCost(96 << 20);  // bytes of tiles kept
  // Each of Qt's threads holds a descriptor (its event dispatcher's): an idle view keeps none,
  // so that a window costs its grid's alone however many are open.
  pool_.setExpiryTimeout(0);
  setAccessibleName(QStringLiteral("Field"));
}

void TFieldView::SetField(std::shared_ptr<const NodeSource> nodes, GridRange range,
                          std::pair<Extreme, Extreme> extremes, const QString& described,
                          bool fit) {
  NewGeneration();
  nodes_ = std::move(nodes);
  range_ = range;
  extremes_ = extremes;
  described_ = described;
  setProperty(kReading, described_);
  if (fit) {
    cursor_.reset();
    fitPending_ = !isVisible();
    Fit();
    return;
  }
  // The same shape at the same zoom and place: only the pixels and readings change.
  viewport()->update();
  if (cursor_) emit ReadingChanged(ReadingAt(cursor_->x(), cursor_->y()));
}

void TFieldView::Describe(const QString& described) {
  described_ = described;
  setProperty(kReading, described_);
}

void TFieldView::SetRange(GridRange range) {
  NewGeneration();
  range_ = range;
  viewport()->update();
  if (cursor_) emit ReadingChanged(ReadingAt(cursor_->x(), cursor_->y()));
}

namespace {

// The pixels along one side of the picture of nodes at a zoom level.
long long PictureSide(int nodes, int level) {
  const long long k = level > 0 ? 1 : -level, spacing = level > 0 ? level : 1;
  return ((nodes - 1) * spacing + 1 + k - 1) / k;
}

}  // namespace

long long TFieldView::PictureWidth() const {
  return nodes_ ? PictureSide(nodes_->Columns(), zoom_) : 0;
}
long long TFieldView::PictureHeight() const {
  return nodes_ ? PictureSide(nodes_->Rows(), zoom_) : 0;
}

void TFieldView::Fit() {
  if (!nodes_) return;
  const QSize room = viewport()->size();
  // The largest level at which the whole picture fits; the most reduced where none does.
  int fit = kZoomLevels[0];
  for (int level : kZoomLevels) {
    if (PictureSide(nodes_->Columns(), level) <= room.width() &&
        PictureSide(nodes_->Rows(), level) <= room.height())
      fit = level;
  }
  SetZoom(fit, QPoint(0, 0));
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

void TFieldView::SetZoom(int zoom, QPoint anchor) {
  if (!nodes_) return;
  const int* nearest =
      std::min_element(std::begin(kZoomLevels), std::end(kZoomLevels),
                       [zoom](int a, int b) { return std::abs(a - zoom) < std::abs(b - zoom); });
  // The node position under the anchor before, found under it after.
  const double nodeX = (horizontalScrollBar()->value() + anchor.x()) / Scale();
  const double nodeY = (verticalScrollBar()->value() + anchor.y()) / Scale();
  const double before = Scale();
  const bool changed = *nearest != zoom_;
  zoom_ = *nearest;
  if (changed) {
    NewGeneration();
    // The cursor stays at its place among the nodes.
    if (cursor_) {
      cursor_ = QPoint(int(std::min<long long>(std::llround(cursor_->x() * Scale() / before),
                                               PictureWidth() - 1)),
                       int(std::min<long long>(std::llround(cursor_->y() * Scale() / before),
                                               PictureHeight() - 1)));
    }
  }
  UpdateScrollBars();
  horizontalScrollBar()->setValue(int(std::lround(nodeX * Scale() - anchor.x())));
  verticalScrollBar()->setValue(int(std::lround(nodeY * Scale() - anchor.y())));
  viewport()->update();
  if (changed) {
    emit ZoomChanged(zoom_);
    emit Says(zoom_ > 0 ? QStringLiteral("Zoom %1 %2 a node")
                              .arg(zoom_)
                              .arg(zoom_ == 1 ? QStringLiteral("pixel") : QStringLiteral("pixels"))
                        : QStringLiteral("Zoom %1 nodes a pixel, their mean colour").arg(-zoom_));
  }
}

void TFieldView::UpdateScrollBars() {
  const QSize room = viewport()->size();
  const auto range = [](long long picture, int visible) {
    return int(std::clamp<long long>(picture - visible, 0, INT32_MAX));
  };
  horizontalScrollBar()->setRange(0, range(PictureWidth(), room.width()));
  verticalScrollBar()->setRange(0, range(PictureHeight(), room.height()));
  horizontalScrollBar()->setPageStep(room.width());
  verticalScrollBar()->setPageStep(room.height());
  horizontalScrollBar()->setSingleStep(std::max(Spacing(), 16));
  verticalScrollBar()->setSingleStep(std::max(Spacing(), 16));
}

void TFieldView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  // Fitted to the window as it first shows, at its true size.
  if (fitPending_ && isVisible()) {
    fitPending_ = false;
    Fit();
  }
}

void TFieldView::scrollContentsBy(int, int) { viewport()->update(); }

namespace {

// A tile's image, filled with background, then drawn: what stops the drawing goes to error
// (the pixels before it stay).
template <typename Draw>
QImage TileImage(QSize size, QColor background, QString* error, const Draw& draw) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(background);
  try {
    draw(image);
  } catch (...) {
    *error = FromUtf8(DisplayText(ErrorText(CurrentErrorMessage())));
  }
  return image;
}

// Reduced, the exact picture is at one pixel a node, where each pixel is its node's value (or
// no-data, where the node is): its pixels are the nodes' colours, with no blending to do.
// For each row of tile, each node row its pixels cover (the first alone for a sketch) and each
// pixel x: fold(row, x, the colours of that node row's nodes that x covers, their number).
template <typename Fold>
void ReducedRows(const NodeSource& nodes, const FastColourScale& scale, QRect tile, int k,
                 QRgb noData, bool sketch, const Fold& fold) {
  const long long left = (long long)tile.left() * k;
  const int columns = int(std::min<long long>((long long)tile.width() * k, nodes.Columns() - left));
  std::vector<double> values(static_cast<std::size_t>(columns));
  std::vector<QRgb> colours(static_cast<std::size_t>(columns));
  for (int row = 0; row < tile.height(); ++row) {
    const long long top = (long long)(tile.top() + row) * k;
    // A sketch takes each pixel's first node alone: the top-left exact pixel it covers.
    const int rows = sketch ? 1 : int(std::min<long long>(k, nodes.Rows() - top));
    for (int r = 0; r < rows; ++r) {
      nodes.Read(int(top + r), 1, int(left), columns, values.data());
      for (int c = 0; c < columns; c += sketch ? k : 1) {
        colours[std::size_t(c)] = std::isnan(values[std::size_t(c)])
                                      ? noData
                                      : ToQRgb(scale.Colour(values[std::size_t(c)]));
      }
      for (int x = 0; x < tile.width(); ++x) {
        const int first = x * k;
        if (first >= columns) break;
        fold(row, x, &colours[std::size_t(first)], sketch ? 1 : std::min(k, columns - first));
      }
    }
  }
}

// A reduced tile's sketch: each pixel the exact pixel at the top-left of those it covers.
QImage SketchTile(const NodeSource& nodes, GridRange range, QRect tile, int k, QRgb noData,
                  QColor background, QString* error) {
  return TileImage(tile.size(), background, error, [&](QImage& image) {
    const FastColourScale scale(range.Min, range.Max);
    ReducedRows(nodes, scale, tile, k, noData, true, [&](int row, int i, const QRgb* colours, int) {
      reinterpret_cast<QRgb*>(image.scanLine(row))[i] = colours[0];
    });
  });
}

// A tile of the picture (reduced k times: each pixel the mean of the k x k exact ones it
// covers, each channel rounded half up): its pixels, or what stopped them (the pixels before
// it drawn).
QImage DrawTile(const NodeSource& nodes, const FieldAxis& x, const FieldAxis& y, GridRange range,
                QRect tile, int k, QRgb noData, QColor background, const std::string& grid,
                QString* error) {
  // At one pixel a node, too, each pixel is its node's colour.
  if (k == 1 && x.Pixels() == nodes.Columns() && y.Pixels() == nodes.Rows())
    return SketchTile(nodes, range, tile, 1, noData, background, error);
  return TileImage(tile.size(), background, error, [&](QImage& image) {
    if (k == 1) {
      const FieldPicture exact(nodes, x, y, range.Min, range.Max);
      TileTarget target(image, tile.left(), tile.top(), noData);
      try {
        PixelNamedPicture(exact).Draw(target, tile.top(), tile.height(), tile.left(), tile.width());
      } catch (const PixelError& e) {
        throw GridError(grid, e.what());  // told as --render tells it
      }
      return;
    }
    const FastColourScale scale(range.Min, range.Max);
    // The sums of a row of reduced pixels, channel by channel, and their number.
    std::vector<std::uint64_t> sums(std::size_t(tile.width()) * 4);
    int summing = -1;
    const auto write = [&] {
      if (summing < 0) return;
      QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(summing));
      for (int i = 0; i < tile.width(); ++i) {
        const std::uint64_t* s = &sums[std::size_t(i) * 4];
        if (s[3] == 0) continue;
        const auto mean = [&](int c) { return int((2 * s[c] + s[3]) / (2 * s[3])); };
        line[i] = qRgb(mean(0), mean(1), mean(2));
      }
      std::fill(sums.begin(), sums.end(), 0);
    };
    ReducedRows(nodes, scale, tile, k, noData, false,
                [&](int row, int i, const QRgb* colours, int count) {
                  if (row != summing) {
                    write();
                    summing = row;
                  }
                  std::uint64_t* s = &sums[std::size_t(i) * 4];
                  for (int c = 0; c < count; ++c) {
                    s[0] += qRed(colours[c]);
                    s[1] += qGreen(colours[c]);
                    s[2] += qBlue(colours[c]);
                  }
                  s[3] += std::uint64_t(count);
                });
    write();
  });
}

}  // namespace

QRect TFieldView::TileRect(int column, int row) const {
  const int left = column * kTile, top = row * kTile;
  return QRect(left, top, int(std::min<long long>(kTile, PictureWidth() - left)),
               int(std::min<long long>(kTile, PictureHeight() - top)));
}

const QImage& TFieldView::Tile(int column, int row) {
  if (!sketches_.contains(TileKey(column, row))) {
    if (const QImage* kept = tiles_.object(TileKey(column, row))) return *kept;
  }
  sketches_.remove(TileKey(column, row));
  QString error;
  auto* tile =
      new QImage(DrawTile(*nodes_, AxisX(), AxisY(), range_, TileRect(column, row), Reduction(),
                          noData_, palette().color(QPalette::Window), grid_, &error));
  if (!error.isEmpty()) TellFailure(error);
  tiles_.insert(TileKey(column, row), tile, int(tile->sizeInBytes()));
  return *tiles_.object(TileKey(column, row));
}

void TFieldView::TellFailure(const QString& error) {
  // What could be drawn stays; the error is told once for this field and zoom.
  if (failed_) return;
  failed_ = true;
  emit Failed(error);
}

void TFieldView::RequestTile(int column, int row) {
  const quint64 key = TileKey(column, row);
  if (pending_.contains(key)) return;
  pending_.insert(key);
  const std::shared_ptr<const NodeSource> nodes = nodes_;
  const std::shared_ptr<Shared> shared = shared_;
  const FieldAxis x = AxisX(), y = AxisY();
  const int k = Reduction();
  const GridRange range = range_;
  const QRect tile = TileRect(column, row);
  const QColor background = palette().color(QPalette::Window);
  const QRgb noData = noData_;
  const std::string grid = grid_;
  const int generation = shared_->generation;
  const auto wantedStill = [shared, generation, tile] {
    if (shared->generation != generation) return false;
    const std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->wanted.intersects(tile);
  };
  // Reduced, first a sketch of every tile (each pixel the exact one at its top-left, a k-th of
  // the cost), ahead of any tile's means.
  if (k > 1) {
    pool_.start(
        [=, this] {
          if (!wantedStill()) return;
          QString error;
          const QImage sketch = SketchTile(*nodes, range, tile, k, noData, background, &error);
          QMetaObject::invokeMethod(
              this,
              [this, generation, key, sketch] { TileDrawn(generation, key, sketch, {}, true); },
              Qt::QueuedConnection);
        },
        1);
  }
  pool_.start([=, this] {
    // Dropped unread where the view has moved on: another zoom, or out of sight.
    QImage image;
    QString error;
    if (wantedStill())
      image = DrawTile(*nodes, x, y, range, tile, k, noData, background, grid, &error);
    // The view outlives its threads: its destructor waits for them.
    QMetaObject::invokeMethod(
        this,
        [this, generation, key, image, error] { TileDrawn(generation, key, image, error, false); },
        Qt::QueuedConnection);
  });
}

void TFieldView::TileDrawn(int generation, quint64 key, const QImage& image, const QString& error,
                           bool sketch) {
  if (generation != shared_->generation) return;
  if (sketch) {
    // Shown until the means come, unless they came first.
    if (!image.isNull() && !tiles_.contains(key)) {
      tiles_.insert(key, new QImage(image), int(image.sizeInBytes()));
      sketches_.insert(key);
      viewport()->update();
    }
    return;
  }
  pending_.remove(key);
  sketches_.remove(key);
  if (!error.isEmpty()) TellFailure(error);
  if (image.isNull()) {
    tiles_.remove(key);  // a sketch alone is not kept for good
    return;
  }
  tiles_.insert(key, new QImage(image), int(image.sizeInBytes()));
  viewport()->update();
  if (Drawn()) emit PictureDrawn();
}

QRect TFieldView::Visible() const {
  return QRect(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()),
               viewport()->size())
      .intersected(QRect(0, 0, int(std::min<long long>(PictureWidth(), INT32_MAX)),
                         int(std::min<long long>(PictureHeight(), INT32_MAX))));
}

bool TFieldView::TilesInSight(bool finished) const {
  if (!nodes_) return true;
  const QRect visible = Visible();
  if (visible.isEmpty()) return true;
  for (int row = visible.top() / kTile; row <= visible.bottom() / kTile; ++row) {
    for (int column = visible.left() / kTile; column <= visible.right() / kTile; ++column) {
      const quint64 key = TileKey(column, row);
      if (!tiles_.contains(key) || (finished && sketches_.contains(key))) return false;
    }
  }
  return true;
}

void TFieldView::NewGeneration() {
  ++shared_->generation;
  pool_.clear();  // what has not started yet
  pending_.clear();
  sketches_.clear();
  tiles_.clear();
  failed_ = false;
}

QImage TFieldView::Pixels(const QRect& rect) {
  QImage pixels(rect.size(), QImage::Format_RGB32);
  QPainter painter(&pixels);
  for (int row = rect.top() / kTile; row <= rect.bottom() / kTile; ++row) {
    for (int column = rect.left() / kTile; column <= rect.right() / kTile; ++column)
      painter.drawImage(QPoint(column * kTile, row * kTile) - rect.topLeft(), Tile(column, row));
  }
  return pixels;
}

void TFieldView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
  if (!nodes_) return;
  const QPoint origin(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QRect visible = Visible();
  if (visible.isEmpty()) return;
  {
    // What the threads draw: what is in sight, and a tile's margin around it.
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->wanted = visible.adjusted(-kTile, -kTile, kTile, kTile);
  }
  for (int row = visible.top() / kTile; row <= visible.bottom() / kTile; ++row) {
    for (int column = visible.left() / kTile; column <= visible.right() / kTile; ++column) {
      const quint64 key = TileKey(column, row);
      if (const QImage* tile = tiles_.object(key)) {
        painter.drawImage(QPoint(column * kTile, row * kTile) - origin, *tile);
      }
      if (!tiles_.contains(key) || sketches_.contains(key)) RequestTile(column, row);
    }
  }
  if (cursor_) {
    // A cross-hair of both colours, seen on every colour of the scale.
    const QPoint at = *cursor_ - origin;
    painter.setPen(QPen(Qt::white, 3));
    painter.drawLine(at.x() - 6, at.y(), at.x() + 6, at.y());
    painter.drawLine(at.x(), at.y() - 6, at.x(), at.y() + 6);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(at.x() - 6, at.y(), at.x() + 6, at.y());
    painter.drawLine(at.x(), at.y() - 6, at.x(), at.y() + 6);
  }
}

QPoint TFieldView::PixelAt(QPoint viewportPoint) const {
  return viewportPoint + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

double TFieldView::ValueAt(long long x, long long y) const {
  const FieldAxis ax = AxisX(), ay = AxisY();
  // The block of nodes the pixel blends (its cell, or fewer at the last row and column),
  // read alone: the value is the render's to the bit.
  const int column = ax.NodeOf(x), row = ay.NodeOf(y);
  const int columns = std::min(2, nodes_->Columns() - column);
  const int rows = std::min(2, nodes_->Rows() - row);
  double block[4];
  nodes_->Read(row, rows, column, columns, block);
  const GridView view(block, columns, rows, 1, columns);
  return SampleField(FieldLayout(view.At(column, row), ax, ay), x, y);
}

QString TFieldView::ReadingAt(long long x, long long y) const {
  if (!nodes_ || x < 0 || y < 0 || x >= PictureWidth() || y >= PictureHeight()) return {};
  // Reduced, a pixel reads at the first exact pixel it covers (its top-left node).
  x *= Reduction();
  y *= Reduction();
  const FieldAxis ax = AxisX(), ay = AxisY();
  try {
    const double value = ValueAt(x, y);
    const QString place =
        QStringLiteral("Row %1, column %2").arg(NodePlace(ay, y), NodePlace(ax, x)) +
        CoordinatesAt(x, y);
    if (std::isnan(value)) return place + QStringLiteral(": value none, colour no data");
    return place + QStringLiteral(": value %1, colour %2")
                       .arg(Number(value), QString::fromStdString(ColourInWords(
                                               ValueToColor(range_.Min, range_.Max, value))));
  } catch (...) {
    return QStringLiteral("Row %1, column %2: %3")
        .arg(NodePlace(ay, y), NodePlace(ax, x),
             FromUtf8(DisplayText(ErrorText(CurrentErrorMessage()))));
  }
}

QString TFieldView::CoordinatesAt(long long x, long long y) const {
  if (!place_) return {};
  // The exact pixel's place among the nodes, a node's centre half a cell past its corner.
  const auto along = [](const FieldAxis& axis, long long i) {
    return Extended(double(axis.NodeOf(i))) +
           Divide(Extended(double(axis.OffsetOf(i))), Extended(double(axis.Span())));
  };
  const Extended half(0.5);
  const Extended column = along(AxisX(), x) + half;
  Extended row = along(AxisY(), y);
  if (placeFlipped_) row = Extended(double(nodes_->Rows() - 1)) - row;
  try {
    const auto [mapX, mapY] = MapPoint(*place_, column, row + half);
    return QStringLiteral(", x %1, y %2").arg(Number(mapX), Number(mapY));
  } catch (...) {
    return {};  // beyond a double: no place to give
  }
}

QString TFieldView::StepWordsAt(long long x, long long y) const {
  x *= Reduction();
  y *= Reduction();
  const FieldAxis ax = AxisX(), ay = AxisY();
  const QString place = QStringLiteral("row %1, column %2").arg(NodePlace(ay, y), NodePlace(ax, x));
  try {
    const double value = ValueAt(x, y);
    if (std::isnan(value)) return QStringLiteral("no data, ") + place;
    // Enough digits to tell it from its neighbours' values, and the range's hundredth.
    const double resolution =
        NeighbourResolution(value, range_.Max - range_.Min, x, y, ax.Pixels(), ay.Pixels(),
                            [this](long long px, long long py) { return ValueAt(px, py); });
    const TColor colour = ValueToColor(range_.Min, range_.Max, value);
    const std::string where = ScalePlace(colour);
    return QString::fromStdString(HeardNumber(value, resolution) + ", " +
                                  (where.empty() ? HexColour(colour) : where) + ", ") +
           place;
  } catch (...) {
    return place + ": " + FromUtf8(DisplayText(ErrorText(CurrentErrorMessage())));
  }
}

void TFieldView::JumpTo(const Extreme& extreme, const QString& which) {
  if (!nodes_ || extreme.column < 0) return;
  MoveCursor(
      QPoint(int(std::min<long long>(AxisX().FirstPixel(extreme.column) / Reduction(), INT32_MAX)),
             int(std::min<long long>(AxisY().FirstPixel(extreme.row) / Reduction(), INT32_MAX))));
  emit Says(QStringLiteral("%1 %2 at row %3, column %4%5")
                .arg(which, Number(extreme.value))
                .arg(extreme.row + 1)
                .arg(extreme.column + 1)
                .arg(extreme.count > 1 ? QStringLiteral(", the first of %1").arg(extreme.count)
                                       : QString()));
}

void TFieldView::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) return;
    const int* level = std::find(std::begin(kZoomLevels), std::end(kZoomLevels), zoom_);
    const int index = std::clamp(int(level - std::begin(kZoomLevels)) + steps, 0,
                                 int(std::size(kZoomLevels)) - 1);
    SetZoom(kZoomLevels[index], event->position().toPoint());
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void TFieldView::ShowAt(QPoint pixel) {
  const QSize room = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  if (pixel.x() < h->value()) h->setValue(pixel.x());
  if (pixel.x() >= h->value() + room.width()) h->setValue(pixel.x() - room.width() + 1);
  if (pixel.y() < v->value()) v->setValue(pixel.y());
  if (pixel.y() >= v->value() + room.height()) v->setValue(pixel.y() - room.height() + 1);
}

void TFieldView::MoveCursor(QPoint to) {
  if (!nodes_) return;
  to = QPoint(int(std::clamp<long long>(to.x(), 0, PictureWidth() - 1)),
              int(std::clamp<long long>(to.y(), 0, PictureHeight() - 1)));
  cursor_ = to;
  ShowAt(to);
  viewport()->update();
  const QString reading = ReadingAt(to.x(), to.y());
  // The whole reading for "where am I"; the short one for each step.
  setProperty(kReading, reading);
  emit ReadingChanged(reading);
  emit Says(StepWordsAt(to.x(), to.y()));
}

void TFieldView::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  if (ctrl && (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal ||
               event->key() == Qt::Key_Minus)) {
    const int* level = std::find(std::begin(kZoomLevels), std::end(kZoomLevels), zoom_);
    const int index =
        std::clamp(int(level - std::begin(kZoomLevels)) + (event->key() == Qt::Key_Minus ? -1 : 1),
                   0, int(std::size(kZoomLevels)) - 1);
    SetZoom(kZoomLevels[index]);
    return;
  }
  if (ctrl && event->key() == Qt::Key_0) {
    Fit();
    return;
  }
  if (!nodes_) return QAbstractScrollArea::keyPressEvent(event);
  if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_H) {
    JumpTo(extremes_.second, QStringLiteral("Highest"));
    return;
  }
  if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_L) {
    JumpTo(extremes_.first, QStringLiteral("Lowest"));
    return;
  }
  const QPoint at = cursor_.value_or(PixelAt(viewport()->rect().center()));
  const int step = ctrl ? Spacing() : event->modifiers() & Qt::ShiftModifier ? 10 : 1;
  switch (event->key()) {
    case Qt::Key_Left: MoveCursor(at - QPoint(step, 0)); return;
    case Qt::Key_Right: MoveCursor(at + QPoint(step, 0)); return;
    case Qt::Key_Up: MoveCursor(at - QPoint(0, step)); return;
    case Qt::Key_Down: MoveCursor(at + QPoint(0, step)); return;
    case Qt::Key_PageUp: MoveCursor(at - QPoint(0, viewport()->height())); return;
    case Qt::Key_PageDown: MoveCursor(at + QPoint(0, viewport()->height())); return;
    case Qt::Key_Home: MoveCursor(QPoint(0, at.y())); return;
    case Qt::Key_End: MoveCursor(QPoint(INT32_MAX, at.y())); return;
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

void TFieldView::contextMenuEvent(QContextMenuEvent* event) {
  // The view's own menu, kept between showings (a screen reader may still hold its items).
  auto* menu = findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
  if (!menu) {
    menu = new QMenu(this);
    menu->setAccessibleName(accessibleName());
    menu->addActions(actions());
  }
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                        ? (cursor_ ? *cursor_ - PixelAt(QPoint(0, 0)) : viewport()->rect().center())
                        : event->pos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    QTimer::singleShot(0, menu, [menu] {
      if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
    });
  }
  menu->exec(viewport()->mapToGlobal(at));
}

void TFieldView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // "Where am I" on coming back tells of the grid until the cursor moves again; a menu or a
  // dialog of the window's own keeps it.
  if (event->reason() != Qt::PopupFocusReason) setProperty(kReading, described_);
}

void TFieldView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragFrom_ = event->position().toPoint();
  QAbstractScrollArea::mousePressEvent(event);
}

void TFieldView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint moved = at - *dragFrom_;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
    dragFrom_ = at;
  }
  const QPoint pixel = PixelAt(at);
  const QString reading = ReadingAt(pixel.x(), pixel.y());
  if (!reading.isEmpty()) emit ReadingChanged(reading);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void TFieldView::mouseReleaseEvent(QMouseEvent* event) {
  dragFrom_.reset();
  QAbstractScrollArea::mouseReleaseEvent(event);
}

struct FieldReading {
  std::atomic<bool> cancelled{false};  // the window has given it up: its survey stops
  std::atomic<int> permille{0};        // of the nodes surveyed
};

namespace {

// Thrown by a reading's progress once its window has given it up: the survey stops there, and
// nothing is told.
struct ReadingCancelled {};

// The threads that read and survey the field windows' grids, one a reading: a survey of
// minutes waits for no other, nor for the machine's threads. Threads of the standard library,
// not Qt's: a QThread holds a descriptor (its event dispatcher's), and a reading should cost
// none beyond its grid's. The application owns them: as it ends, every reading is told to stop
// and waited for, so that none outlives what it reads with. What a reading tells its window
// comes through here, in the window's thread.
class Readers : public QObject {
 public:
  explicit Readers(QObject* parent) : QObject(parent) {}
  ~Readers() override {
    for (auto& [id, thread] : threads_) {
      if (const auto reading = thread.reading.lock()) reading->cancelled = true;
    }
    for (auto& [id, thread] : threads_) thread.thread.join();
  }
  static Readers& Instance() {
    static QPointer<Readers> readers;
    if (!readers) readers = new Readers(qApp);
    return *readers;
  }
  int Running() const { return running_; }
  void Start(const std::shared_ptr<FieldReading>& reading, std::function<void()> job) {
    const quint64 id = ++started_;
    ++running_;
    // Joined once done (at once: it only returns), in this thread, which is back in its event
    // loop only once the thread is listed.
    threads_[id] = {reading, std::thread([this, id, job = std::move(job)] {
                      job();
                      --running_;
                      QMetaObject::invokeMethod(
                          this,
                          [this, id] {
                            const auto done = threads_.find(id);
                            if (done == threads_.end()) return;
                            done->second.thread.join();
                            threads_.erase(done);
                          },
                          Qt::QueuedConnection);
                    })};
  }

 private:
  struct Thread {
    std::weak_ptr<FieldReading> reading;
    std::thread thread;
  };
  std::map<quint64, Thread> threads_;
  quint64 started_ = 0;
  std::atomic<int> running_{0};
};

// One watcher of files for every field window: each QFileSystemWatcher holds a descriptor of
// its own (an inotify instance), and one a window would halve the grids a process can show.
class GridWatcher : public QObject {
 public:
  explicit GridWatcher(QObject* parent) : QObject(parent) {}
  static GridWatcher& Instance() {
    static QPointer<GridWatcher> watcher;
    if (!watcher) watcher = new GridWatcher(qApp);
    return *watcher;
  }
  const QFileSystemWatcher* Watcher() const { return &watcher_; }
  void Watch(const QString& file) {
    ++windows_[file];
    Again(file);
  }
  // A file replaced whole (saved by renaming another over it) is watched afresh.
  void Again(const QString& file) {
    if (!watcher_.files().contains(file) && QFileInfo::exists(file)) watcher_.addPath(file);
  }
  void Unwatch(const QString& file) {
    if (--windows_[file] > 0) return;
    windows_.remove(file);
    if (watcher_.files().contains(file)) watcher_.removePath(file);
  }

 private:
  QFileSystemWatcher watcher_;
  QHash<QString, int> windows_;  // the windows watching each file
};

// Descriptors kept free for what the window opens as it goes on: the error box (its fonts and
// icons), a dialog, a picture saved. Without them, the last window opened and the box that says
// why come up blank.
constexpr long long kSpareDescriptors = 32;

// Throws where opening another grid would leave fewer than kSpareDescriptors free (each reading
// under way may yet open one).
void CheckDescriptors(const std::string& name, int reading) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const auto refuse = [&] {
    throw Exception("Cannot open " + name + ": too many files are open (at most " +
                    std::to_string(limit.rlim_cur) +
                    ", as ulimit -n sets); close a field window and try again");
  };
  long long open = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator at("/proc/self/fd", error), end; !error && at != end;
       at.increment(error))
    ++open;
  if (error == std::errc::too_many_files_open) refuse();
  if (error) return;  // nothing to count them by: the open itself tells
  if (open + reading + 1 + kSpareDescriptors > static_cast<long long>(limit.rlim_cur)) refuse();
}

RenderRequest GridAt(const std::string& path) {
  RenderRequest options;
  options.grid = path;
  return options;
}

}  // namespace

int FieldReadingsRunning() { return Readers::Instance().Running(); }

TFieldWindow::TFieldWindow(const std::string& path, QWidget* parent)
    : TFieldWindow(GridAt(path), parent) {}

TFieldWindow::TFieldWindow(const RenderRequest& options, QWidget* parent)
    : QWidget(parent),
      path_(options.grid),
      name_(options.grid == "-" ? "standard input" : BytesText(options.grid)),
      options_(options) {
  CheckDescriptors(name_, Readers::Instance().Running());
  InstallAccessibility();
  setAttribute(Qt::WA_DeleteOnClose);
  Build(path_.substr(path_.rfind('/') + 1));
  progress_ = new QTimer(this);
  progress_->setInterval(100);
  connect(progress_, &QTimer::timeout, this, &TFieldWindow::TellProgress);
  cancel_ = new QAction(QStringLiteral("Cancel"), this);
  cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancel_->setShortcutContext(Qt::WindowShortcut);
  cancel_->setEnabled(false);
  addAction(cancel_);
  connect(cancel_, &QAction::triggered, this, &TFieldWindow::CancelReading);
  if (FromFile()) {
    // A file rewritten while it is shown is read again (a writer's pieces settle first).
    watched_ = QFile::decodeName(QByteArray::fromStdString(path_));
    GridWatcher::Instance().Watch(watched_);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(300);
    connect(GridWatcher::Instance().Watcher(), &QFileSystemWatcher::fileChanged, settle_,
            [this](const QString& file) {
              if (file == watched_) settle_->start();
            });
    connect(settle_, &QTimer::timeout, this, &TFieldWindow::StartReading);
  }
  StartReading();
}

TFieldWindow::TFieldWindow(Grid grid, const std::string& name, QWidget* parent)
    : QWidget(parent), name_(name) {
  InstallAccessibility();
  setAttribute(Qt::WA_DeleteOnClose);
  Build(name);
  // Parsed from the text pasted in the window's own thread already: surveyed at once.
  const std::shared_ptr<const NodeSource> held = std::make_shared<HeldGrid>(std::move(grid));
  ShowFirst({held, GridPlacement{}, SurveyGrid(*held)});
}

TFieldWindow::~TFieldWindow() {
  // A reading under way stops at its next band, telling no one; the thread keeps what it reads.
  if (reading_) reading_->cancelled = true;
  if (!watched_.isEmpty()) GridWatcher::Instance().Unwatch(watched_);
}

TFieldWindow::Opened TFieldWindow::OpenFile(const RenderRequest& options, const std::string& name,
                                            const SurveyProgress& progress) {
  // What is wrong with the grid names it, wherever the reader's words do not already.
  const auto namingTheGrid = [&](const auto& read) {
    try {
      return read();
    } catch (const GridError&) {
      throw;
    } catch (const Exception& e) {
      throw GridError(name, e.what());
    }
  };
  GridRequest request = GridRequestOf(options);
  request.limits.maxValues = std::size_t{1} << 36;  // read where they lie or kept in a file
  const std::optional<Extent> extent = ExtentOf(options);
  const auto opened = std::make_shared<OpenedGrid>(namingTheGrid([&] { return OpenGrid(request); }),
                                                   RowOriginOf(options), extent);
  progress(0, 1);  // given up while it opened: not surveyed
  // Surveyed as drawn, so that where it says the extremes stand is where the view shows them.
  return {opened, opened->Placement(),
          namingTheGrid([&] { return SurveyGrid(*opened, progress); })};
}

void TFieldWindow::StartReading() {
  if (reading_) reading_->cancelled = true;  // what it would show is already old
  if (!watched_.isEmpty()) GridWatcher::Instance().Again(watched_);
  const auto reading = std::make_shared<FieldReading>();
  reading_ = reading;
  toldPercent_ = -1;
  cancel_->setEnabled(true);
  progress_->start();
  TellProgress();
  announcer_->Say(QStringLiteral("Reading %1\u2026").arg(FromUtf8(BytesText(titled_))));
  const QPointer<TFieldWindow> window(this);
  Readers* readers = &Readers::Instance();
  readers->Start(reading, [reading, window, readers, options = options_, name = name_] {
    std::optional<Opened> opened;
    std::exception_ptr failed;
    try {
      opened = OpenFile(options, name, [&reading](long long surveyed, long long nodes) {
        if (reading->cancelled) throw ReadingCancelled();
        reading->permille = int(surveyed * 1000 / std::max(1LL, nodes));
      });
    } catch (const ReadingCancelled&) {
      return;
    } catch (...) {
      failed = std::current_exception();
    }
    // To the window's thread through the readers, which outlive every reading.
    QMetaObject::invokeMethod(
        readers,
        [reading, window, opened = std::move(opened), failed] {
          if (window) window->ReadingDone(reading, opened, failed);
        },
        Qt::QueuedConnection);
  });
}

void TFieldWindow::TellProgress() {
  // Told as the percent changes: a reading under the pointer meanwhile stays till then.
  if (!reading_ || reading_->permille / 10 == toldPercent_) return;
  toldPercent_ = reading_->permille / 10;
  const QString said =
      QStringLiteral("Reading %1\u2026 (%2%)").arg(FromUtf8(BytesText(titled_))).arg(toldPercent_);
  status_->setText(said);
  // Where nothing is shown yet, the field is described by how far it is read.
  if (!shown_) view_->Describe(said);
}

void TFieldWindow::CancelReading() {
  if (!reading_) return;
  reading_->cancelled = true;
  reading_.reset();
  progress_->stop();
  cancel_->setEnabled(false);
  if (!shown_) {
    close();
    return;
  }
  const QString said = QStringLiteral(
                           "Reading %1 again was cancelled. What is shown is as it was "
                           "read before")
                           .arg(FromUtf8(BytesText(titled_)));
  status_->setText(said);
  announcer_->Say(said);
}

void TFieldWindow::ReadingDone(const std::shared_ptr<FieldReading>& reading,
                               const std::optional<Opened>& opened, std::exception_ptr failed) {
  if (reading != reading_) return;  // given up since
  reading_.reset();
  progress_->stop();
  cancel_->setEnabled(false);
  if (shown_) {
    ShowReadAgain(opened, failed);
    return;
  }
  bool refused = false;
  HandleEvent([&] {
    refused = true;
    if (failed) std::rethrow_exception(failed);
    ShowFirst(*opened);
    refused = false;
  });
  if (!refused) {
    announcer_->Say(FromUtf8(BytesText(titled_)) + ": " + status_->text());
    return;
  }
  emit Refused();
  close();
}

GridRange TFieldWindow::RangeOf(const Opened& grid, const std::optional<GridRange>& given) const {
  const GridSurvey& survey = grid.survey;
  if (survey.values == 0)
    throw GridError(GridError::Worded{}, name_, name_ + " holds no values: every node is no-data");
  if (given) {
    ValueToColor(given->Min, given->Max, given->Min);  // what the scale refuses, refused now
    return *given;
  }
  if (survey.range.Min == survey.range.Max) {
    throw GridError(
        name_, "every value is " + FloatToStr(survey.range.Min) + "; there is no range to colour");
  }
  return survey.range;
}

void TFieldWindow::Build(const std::string& titled) {
  titled_ = titled;
  // A range given that is no number is refused at once, before the grid is read.
  if (options_.fixedRange) {
    fixedRange_ = true;
    const GridRange range{StrToFloat(options_.min), StrToFloat(options_.max)};
    min_ = new QLineEdit(Number(range.Min), this);
    max_ = new QLineEdit(Number(range.Max), this);
  } else {
    min_ = new QLineEdit(this);
    max_ = new QLineEdit(this);
  }
  view_ = new TFieldView(this);
  view_->SetGridName(name_);
  announcer_ = new TAnnouncer(this);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // a command to copy
  status_->setAccessibleName(QStringLiteral("Reading"));
  bar_ = new TColourBar(this);
  bar_->setAccessibleName(QStringLiteral("Colour bar"));
  min_->setAccessibleName(QStringLiteral("Min"));
  max_->setAccessibleName(QStringLiteral("Max"));
  for (QLineEdit* edit : {min_, max_}) {
    edit->setPlaceholderText(QStringLiteral("auto"));
    edit->setAccessibleDescription(
        QStringLiteral("An end of the colour scale; empty for the grid's own. Return applies"));
    connect(edit, &QLineEdit::returnPressed, this, [this] { ApplyRange(); });
  }
  auto* minLabel = new QLabel(QStringLiteral("&Min"), this);
  auto* maxLabel = new QLabel(QStringLiteral("Ma&x"), this);
  minLabel->setBuddy(min_);
  maxLabel->setBuddy(max_);
  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(minLabel);
  rangeRow->addWidget(min_);
  rangeRow->addWidget(maxLabel);
  rangeRow->addWidget(max_);
  rangeRow->addStretch(1);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->addWidget(view_, 1);
  fieldRow->addWidget(bar_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(fieldRow, 1);
  layout->addLayout(rangeRow);
  layout->addWidget(status_);
  setTabOrder(view_, min_);
  setTabOrder(min_, max_);
  resize(800, 600);
  connect(view_, &TFieldView::ReadingChanged, status_, &QLabel::setText);
  connect(view_, &TFieldView::ZoomChanged, status_, [this](int zoom) {
    status_->setText(zoom > 0
                         ? QStringLiteral("%1 %2 a node")
                               .arg(zoom)
                               .arg(zoom == 1 ? QStringLiteral("pixel") : QStringLiteral("pixels"))
                         : QStringLiteral("%1 x %1 nodes a pixel, their mean colour").arg(-zoom));
  });
  connect(view_, &TFieldView::Failed, status_, &QLabel::setText);
  connect(view_, &TFieldView::Says, announcer_, &TAnnouncer::Say);
  setAcceptDrops(true);
  const struct {
    const char* text;
    QKeySequence keys;
    void (TFieldWindow::*run)();
  } commands[] = {
      {"Open Grid\u2026", QKeySequence(QKeySequence::Open), &TFieldWindow::OpenMore},
      {"Copy View", QKeySequence(QKeySequence::Copy), &TFieldWindow::CopyView},
      {"Save View\u2026", QKeySequence(), &TFieldWindow::SaveView},
      {"Save Picture\u2026", QKeySequence(QKeySequence::Save), &TFieldWindow::SavePicture},
      {"Copy Command", QKeySequence(), &TFieldWindow::CopyCommand},
  };
  for (const auto& c : commands) {
    auto* action = new QAction(QString::fromUtf8(c.text), view_);
    action->setShortcut(c.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    view_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, run = c.run] { HandleEvent([&] { (this->*run)(); }); });
  }
  view_->setFocus();  // the keyboard is on the field when the window comes up
  if (options_.noDataColour >= 0) view_->SetNoDataColour(ToQRgb(TColor(options_.noDataColour)));
  setWindowTitle(FromUtf8(BytesText(titled_)));
  // Until the grid shows there is nothing to colour, copy or save; more can be opened.
  for (QWidget* edit : {static_cast<QWidget*>(min_), static_cast<QWidget*>(max_)})
    edit->setEnabled(false);
  for (QAction* action : view_->actions().mid(1)) action->setEnabled(false);
}

void TFieldWindow::ShowFirst(const Opened& opened) {
  const GridRange range =
      RangeOf(opened, options_.fixedRange ? std::optional<GridRange>(GridRange{
                                                StrToFloat(options_.min), StrToFloat(options_.max)})
                                          : std::nullopt);
  ShowGrid(opened, range, true);
  shown_ = true;
  for (QWidget* edit : {static_cast<QWidget*>(min_), static_cast<QWidget*>(max_)})
    edit->setEnabled(true);
  for (QAction* action : view_->actions()) action->setEnabled(true);
}

void TFieldWindow::ShowGrid(const Opened& opened, GridRange range, bool fit) {
  const NodeSource& grid = *opened.grid;
  const GridSurvey& survey = opened.survey;
  const GridPlacement& placement = opened.placement;
  const QString shape =
      QStringLiteral("%1 rows by %2 columns").arg(grid.Rows()).arg(grid.Columns());
  view_->SetPlace(
      placement.place ? std::optional<GeoTransform>(placement.place->transform) : std::nullopt,
      placement.flipped);
  view_->SetField(opened.grid, range, {survey.lowest, survey.highest},
                  QStringLiteral("%1, %2, from %3 in blue to %4 in red: %5")
                      .arg(FromUtf8(name_), shape, Number(range.Min), Number(range.Max),
                           QString::fromStdString(ExtremesWords(survey.lowest, survey.highest))),
                  fit);
  own_ = survey.range;
  bar_->SetRange(range);
  setWindowTitle(QStringLiteral("%1 \u2014 %2 \u00D7 %3")
                     .arg(FromUtf8(BytesText(titled_)))
                     .arg(grid.Rows())
                     .arg(grid.Columns()));
  status_->setText(QStringLiteral("%1 rows, %2 columns; from %3 (blue) to %4 (red)")
                       .arg(grid.Rows())
                       .arg(grid.Columns())
                       .arg(Number(range.Min), Number(range.Max)));
}

void TFieldWindow::ShowReadAgain(const std::optional<Opened>& opened, std::exception_ptr failed) {
  const QString named = FromUtf8(BytesText(titled_));
  try {
    if (failed) std::rethrow_exception(failed);
    // The range typed stays; without one, the grid's own as it now is.
    const GridRange range =
        RangeOf(*opened, fixedRange_ ? std::optional<GridRange>(view_->Range()) : std::nullopt);
    // The same shape keeps the zoom and the place in view; another is fitted afresh.
    const bool sameShape =
        opened->grid->Rows() == view_->Rows() && opened->grid->Columns() == view_->Columns();
    ShowGrid(*opened, range, !sameShape);
    const QString said = named + QStringLiteral(" changed on disk and was read again");
    status_->setText(said + ": " + status_->text());
    announcer_->Say(said);
  } catch (...) {
    // What was read before stays in sight, and stays usable; nothing is written.
    QString reason = FromUtf8(DisplayText(ErrorText(CurrentErrorMessage())));
    if (reason.endsWith('.')) reason.chop(1);  // the error box's full stop, where it added one
    const QString said = named + QStringLiteral(" changed on disk and cannot be read again: ") +
                         reason + QStringLiteral(". What is shown is as it was read before");
    status_->setText(said);
    announcer_->Say(said);
  }
}

QString TFieldWindow::RenderCommand(const QString& output) const {
  const auto quoted = [](const QString& text) {
    // As a POSIX shell reads it: plain where it holds nothing the shell would take.
    static const QRegularExpression plain("^[A-Za-z0-9_./:@%+=,-]+$");
    if (plain.match(text).hasMatch()) return text;
    return "'" + QString(text).replace("'", "'\\''") + "'";
  };
  const QString range =
      fixedRange_ ? QStringLiteral(" --range %1 %2")
                        .arg(quoted(Number(view_->Range().Min)), quoted(Number(view_->Range().Max)))
                  : QString();
  // The options the grid was opened with, as the command line takes them.
  const auto typed = [&](const std::string& text) { return quoted(FromUtf8(BytesText(text))); };
  QString read;
  if (!options_.array.empty()) read += " --array " + typed(options_.array);
  if (options_.band != 1) read += QStringLiteral(" --band %1").arg(options_.band);
  if (!options_.noData.empty()) read += " --nodata " + typed(options_.noData);
  if (options_.origin != RenderRequest::Origin::kAuto) {
    read += options_.origin == RenderRequest::Origin::kUpper ? QStringLiteral(" --origin upper")
                                                             : QStringLiteral(" --origin lower");
  }
  if (options_.extentGiven) {
    read += QStringLiteral(" --extent");
    for (const std::string& edge : options_.extent) read += " " + typed(edge);
  }
  if (options_.noDataColour >= 0) {
    read += " --nodata-colour " + QString::fromStdString(HexColour(TColor(options_.noDataColour)));
  }
  if (options_.allowVrt) read += QStringLiteral(" --allow-vrt");
  return QStringLiteral("colourfield --render %1%2 --cell %3%4 --output %5")
      .arg(quoted(FromUtf8(BytesText(path_))), read)
      .arg(std::max(1, view_->Zoom()))
      .arg(range, quoted(output));
}

void TFieldWindow::OpenMore() { OpenGrids(AskOpenPaths(this)); }

void TFieldWindow::CopyView() {
  const QRect shown = view_->Visible();
  QGuiApplication::clipboard()->setImage(view_->Pixels(shown));
  announcer_->Say(
      QStringLiteral("Copied the view, %1 by %2 pixels").arg(shown.width()).arg(shown.height()));
}

void TFieldWindow::CopyCommand() {
  if (!FromFile()) {
    announcer_->Say(QStringLiteral("No command: the grid is no file"));
    return;
  }
  QGuiApplication::clipboard()->setText(RenderCommand(QFileInfo(savePath_).fileName()));
  announcer_->Say(QStringLiteral("Copied the command"));
}

void TFieldWindow::SavePicture() {
  if (!FromFile()) {  // its pixels, as shown: no command can read the grid again
    if (SaveAsked(this, QStringLiteral("Save Picture"), savePath_, [this](const QString& path) {
          ::SavePicture(
              view_->Pixels(QRect(0, 0, int(view_->PictureWidth()), int(view_->PictureHeight()))),
              path);
        }))
      announcer_->Say(QStringLiteral("Saved ") + QFileInfo(savePath_).fileName());
    return;
  }
  if (saving_) {
    announcer_->Say(QStringLiteral("Still saving ") + saving_->fileName());
    return;
  }
  const QString path = AskSavePath(
      this, QStringLiteral("Save Picture \u2014 ") + RenderCommand(QStringLiteral("FILE")),
      savePath_);
  if (path.isEmpty()) return;
  savePath_ = path;
  RenderRequest request = options_;  // the grid read, placed and coloured as it was opened
  request.output = QFile::encodeName(path).toStdString();
  request.cellX = request.cellY = std::max(1, view_->Zoom());  // reduced: the exact picture
  request.quiet = true;
  request.fixedRange = fixedRange_;
  if (fixedRange_) {
    request.min = FloatToStr(view_->Range().Min);
    request.max = FloatToStr(view_->Range().Max);
  }
  // A whole picture may take seconds: written on a thread of its own while the window goes
  // on (the application waits for the pool's threads before it ends, so none is cut off).
  const QString command = RenderCommand(path);
  saving_ = QFileInfo(path);
  status_->setText(QStringLiteral("Saving: ") + command);
  announcer_->Say(QStringLiteral("Saving ") + saving_->fileName());
  const QPointer<TFieldWindow> window(this);
  QThreadPool::globalInstance()->start([request, window, command] {
    std::exception_ptr failed;
    try {
      RunRender(request, AnyPictureWriter());
    } catch (...) {
      failed = std::current_exception();
    }
    QMetaObject::invokeMethod(
        qApp,
        [window, failed, command] {
          if (!window) {
            // Closed meanwhile: a failure is still told.
            if (failed) HandleEvent([&] { std::rethrow_exception(failed); });
            return;
          }
          window->Saved(failed, command);
        },
        Qt::QueuedConnection);
  });
}

void TFieldWindow::Saved(std::exception_ptr failed, const QString& command) {
  const QString name = saving_ ? saving_->fileName() : QString();
  saving_.reset();
  if (failed) {
    status_->setText(QStringLiteral("Not saved: ") + command);
    HandleEvent([&] { std::rethrow_exception(failed); });
    // As any save: the dialog again at the path typed, to be mended.
    HandleEvent([&] { SavePicture(); });
    return;
  }
  status_->setText(QStringLiteral("Saved: ") + command);
  announcer_->Say(QStringLiteral("Saved ") + name);
}

void TFieldWindow::SaveView() {
  if (SaveAsked(this, QStringLiteral("Save View"), savePath_, [this](const QString& path) {
        ::SavePicture(view_->Pixels(view_->Visible()), path);
      }))
    announcer_->Say(QStringLiteral("Saved ") + QFileInfo(savePath_).fileName());
}

QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
  }
  return files;
}

void TFieldWindow::dragEnterEvent(QDragEnterEvent* event) { AcceptGrids(event); }

void TFieldWindow::dropEvent(QDropEvent* event) { OpenDropped(event); }

void AcceptGrids(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void OpenDropped(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  OpenGrids(files);
}

void OpenGrids(const QStringList& paths) {
  if (paths.size() > kMostGridsAtOnce) {
    HandleEvent([&] {
      throw Exception(std::to_string(paths.size()) + " files at once: open at most " +
                      std::to_string(kMostGridsAtOnce) + " grids at a time");
    });
    return;
  }
  for (const QString& path : paths) {
    HandleEvent([&] {
      auto* window = new TFieldWindow(QFile::encodeName(path).toStdString());
      window->show();
    });
  }
}

Grid PastedGrid(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  qsizetype at = 0;
  const ReadChunk read = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, std::size_t(bytes.size() - at));
    std::memcpy(buffer, bytes.constData() + at, n);
    at += qsizetype(n);
    return n;
  };
  try {
    return ReadGridFile(read);
  } catch (const Exception& e) {
    throw Exception(std::string("The pasted block: ") + e.what());
  }
}

void TFieldWindow::ApplyRange() {
  QLineEdit* failed = nullptr;
  HandleEvent([&] {
    GridRange range = own_;
    const bool fixed = !min_->text().trimmed().isEmpty() || !max_->text().trimmed().isEmpty();
    if (!min_->text().trimmed().isEmpty()) {
      failed = min_;
      range.Min = StrToFloat(TextBytes(min_->text()));
    }
    if (!max_->text().trimmed().isEmpty()) {
      failed = max_;
      range.Max = StrToFloat(TextBytes(max_->text()));
    }
    failed = min_;  // an empty range is mended at its first end, as in the main window
    ValueToColor(range.Min, range.Max, range.Min);  // what the scale refuses, refused now
    failed = nullptr;
    fixedRange_ = fixed;
    view_->SetRange(range);
    bar_->SetRange(range);
    announcer_->Say(QStringLiteral("Colours from %1 to %2%3")
                        .arg(Number(range.Min), Number(range.Max),
                             fixed ? QString() : QStringLiteral(", the grid's own")));
  });
  if (failed) {
    failed->setFocus(Qt::OtherFocusReason);
    failed->selectAll();
  }
}

TColourBar::TColourBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void TColourBar::SetRange(GridRange range) {
  range_ = range;
  const QString words = QStringLiteral("From %1 in blue at the bottom to %2 in red at the top")
                            .arg(Number(range.Min), Number(range.Max));
  setProperty(kReading, words);
  update();
}

QRect TColourBar::Bar() const {
  const int margin = fontMetrics().height() / 2 + 2;
  return QRect(6, margin, 20, std::max(2, height() - 2 * margin));
}

double TColourBar::ValueAtRow(int y) const {
  const QRect bar = Bar();
  // The top row is Max, the bottom row Min, the rows between evenly spaced.
  return Interpolate(range_.Min, range_.Max, bar.top(), bar.bottom(), y - bar.top());
}

void TColourBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = Bar();
  for (int y = bar.top(); y <= bar.bottom(); ++y) {
    QColor colour = palette().color(QPalette::Window);
    try {
      colour = QColor::fromRgb(ToQRgb(ValueToColor(range_.Min, range_.Max, ValueAtRow(y))));
    } catch (...) {
      // A range the scale refuses is never applied; nothing to draw then.
    }
    painter.fillRect(QRect(bar.left(), y, bar.width(), 1), colour);
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawRect(bar.adjusted(-1, -1, 0, 0));
  if (!(range_.Min < range_.Max) && !(range_.Min > range_.Max)) return;
  const QFontMetrics metrics = fontMetrics();
  const std::vector<PlacedTick> ticks = FitTicks(
      range_.Max, range_.Min, bar.height() - 1,
      [&metrics](const std::string&) { return double(metrics.height()); }, 2,
      LocaleDecimalSeparator());
  for (const PlacedTick& tick : ticks) {
    const int y = bar.top() + int(std::lround(tick.position));
    painter.drawLine(bar.right() + 1, y, bar.right() + 4, y);
    painter.drawText(QRect(bar.right() + 7, y - metrics.height() / 2, width() - bar.right() - 7,
                           metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(tick.tick.text));
  }
}
