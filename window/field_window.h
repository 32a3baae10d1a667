#pragma once
// A window of its own for a grid of any size and any format the command line reads: the field
// drawn exactly as --render draws it, at whole pixels per node, read where the pointer or the
// keyboard cursor stands. Beside the main window, which stays as it is.
#include <QAbstractScrollArea>
#include <QCache>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "colour/field.h"
#include "colour/words.h"
#include "io/geo.h"
#include "io/grid_survey.h"
#include "io/node_source.h"
#include "window/controls.h"

class QAction;
// What a thread reading a field window's grid and the window share.
struct FieldReading;

// The zoom levels of a field view: pixels from one node to the next, or, negative, nodes a
// pixel across and down (-4: a pixel for 4 x 4 nodes), shown as the mean of the exact
// pixels at one pixel a node that it covers, each channel rounded half up.
inline constexpr int kZoomLevels[] = {-64, -32, -16, -8, -4, -2, 1, 2, 4, 8, 16, 32, 64, 100};

// The field of a grid against a range, nodes spacing Zoom() pixels apart: the pixels of
// `colourfield --render FILE --cell ZOOM --range MIN MAX`, drawn in tiles as they come into
// view and kept while they fit in a bounded cache. Scroll bars, dragging and the arrow and
// Page keys pan; Ctrl+wheel zooms about the pointer, Ctrl++ and Ctrl+- about the middle, Ctrl+0
// fits the field to the view. The arrow keys move a keyboard cursor over the field (a pixel,
// ten with Shift, a node with Ctrl; Page Up and Down a view's height; Home and End to the
// row's ends), and the view follows it; H and L jump to the highest and the lowest node.
class TFieldView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TFieldView(QWidget* parent = nullptr);
  ~TFieldView() override;
  // Colours the field against range (Min = Max or a reversed range as ValueToColor takes them).
  void SetRange(GridRange range);
  GridRange Range() const { return range_; }
  // What a screen reader says of the field where it shows none yet (a grid still being read).
  void Describe(const QString& described);
  // Shows nodes (no-data as NaN) against range, fitted to the view; extremes (lowest and
  // highest) are where H and L jump, described what a screen reader says of the field.
  // fit false: nodes of the shape shown before, kept at its zoom and place (a file read again).
  void SetField(std::shared_ptr<const NodeSource> nodes, GridRange range,
                std::pair<Extreme, Extreme> extremes, const QString& described, bool fit = true);
  int Rows() const { return nodes_ ? nodes_->Rows() : 0; }
  int Columns() const { return nodes_ ? nodes_->Columns() : 0; }
  // The colour of pixels that show no value (white unless set), and where the grid lies on the
  // map (its cells' geotransform, rows as stored; flipped: drawn last row first), so that
  // readings give coordinates. Set before SetField.
  void SetNoDataColour(QRgb colour) { noData_ = colour; }
  // The grid's name as messages give it: what drawing a pixel throws names it, as --render's.
  void SetGridName(std::string name) { grid_ = std::move(name); }
  void SetPlace(const std::optional<GeoTransform>& place, bool flipped) {
    place_ = place;
    placeFlipped_ = flipped;
  }
  int Zoom() const { return zoom_; }
  // The zoom level nearest zoom, the field's point under anchor (in the viewport) kept there.
  void SetZoom(int zoom, QPoint anchor);
  void SetZoom(int zoom) { SetZoom(zoom, viewport()->rect().center()); }
  // The largest zoom level at which the whole field fits the view (1 where none does).
  void Fit();
  long long PictureWidth() const;
  long long PictureHeight() const;
  // The picture's pixels in rect (picture coordinates, inside the picture), as drawn.
  QImage Pixels(const QRect& rect);
  // The reading at a pixel of the picture: row and column (fractional between nodes), the
  // exact blended value, its colour as #RRGGBB and in words. Empty off the picture.
  QString ReadingAt(long long x, long long y) const;
  // The map coordinates a pixel of the picture stands at, ", x X, y Y" (empty where the grid
  // has no place).
  QString CoordinatesAt(long long x, long long y) const;
  // The picture's pixel under a viewport point (it may lie off the picture).
  QPoint PixelAt(QPoint viewportPoint) const;
  // Whether every tile in sight is drawn (they are drawn on worker threads as they come
  // into view; PictureDrawn tells when the last arrives).
  bool Drawn() const { return TilesInSight(true); }
  // Whether every tile in sight shows, a reduced one perhaps as its sketch (each pixel the exact
  // one at its top-left) while its means are drawn.
  bool Shown() const { return TilesInSight(false); }
  QRect Visible() const;  // the part of the picture in sight
  // The keyboard cursor, in picture pixels; none until a key moves it.
  std::optional<QPoint> Cursor() const { return cursor_; }

 signals:
  void ReadingChanged(const QString& reading);
  void ZoomChanged(int zoom);
  void Failed(const QString& message);  // a tile could not be drawn (an overflow, a read error)
  void PictureDrawn();
  // A step of the keyboard cursor, a jump or a zoom, in a few words for a screen reader.
  void Says(const QString& words);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  static constexpr int kTile = 256;
  // The exact picture the view shows, or reduces: zoom_ pixels a node, or one.
  int Spacing() const { return zoom_ > 0 ? zoom_ : 1; }
  int Reduction() const { return zoom_ > 0 ? 1 : -zoom_; }
  double Scale() const { return zoom_ > 0 ? zoom_ : 1.0 / -zoom_; }  // pixels a node
  FieldAxis AxisX() const { return FieldAxis::Spaced(nodes_->Columns(), Spacing()); }
  FieldAxis AxisY() const { return FieldAxis::Spaced(nodes_->Rows(), Spacing()); }
  // What the view and its threads share: which zoom's tiles are wanted, and where.
  struct Shared {
    std::atomic<int> generation{0};
    std::mutex mutex;
    QRect wanted;  // in picture pixels
  };
  QRect TileRect(int column, int row) const;
  // Whether every tile in sight is there (finished: no sketch among them).
  bool TilesInSight(bool finished) const;
  // A tile drawn here and now (for Pixels), or asked of the threads (for painting).
  const QImage& Tile(int column, int row);
  void RequestTile(int column, int row);
  void TileDrawn(int generation, quint64 key, const QImage& image, const QString& error,
                 bool sketch);
  void NewGeneration();  // another field or zoom: what was drawn or asked for is dropped
  void TellFailure(const QString& error);
  void UpdateScrollBars();

  void MoveCursor(QPoint to);
  double ValueAt(long long x, long long y) const;  // throws what blending throws
  // "469.5, between yellow and red, row 3.5, column 7": a step's reading, to the digits that
  // tell it from its neighbours.
  QString StepWordsAt(long long x, long long y) const;
  void JumpTo(const Extreme& extreme, const QString& which);
  void ShowAt(QPoint pixel);  // scrolls so that pixel is in view

  std::shared_ptr<const NodeSource> nodes_;
  QRgb noData_ = 0xFFFFFFFFu;
  std::string grid_;
  std::optional<GeoTransform> place_;
  bool placeFlipped_ = false;
  GridRange range_{0, 1};
  std::pair<Extreme, Extreme> extremes_;
  QString described_;
  int zoom_ = 1;
  QCache<quint64, QImage> tiles_;
  QSet<quint64> pending_;
  QSet<quint64> sketches_;  // tiles shown as sketches while their means are drawn
  std::shared_ptr<Shared> shared_;
  QThreadPool pool_;
  std::optional<QPoint> cursor_;
  std::optional<QPoint> dragFrom_;
  bool failed_ = false;      // told once per field and zoom
  bool fitPending_ = false;  // fitted again when first shown
};

// The colour bar beside a field: the scale from the range's Min (blue, at the bottom) to its Max
// (red, at the top), each row of the bar the exact colour of its value, with round ticks as
// the command line's --legend chooses them, labelled where they clear one another.
class TColourBar : public QWidget {
  Q_OBJECT
 public:
  explicit TColourBar(QWidget* parent = nullptr);
  void SetRange(GridRange range);
  GridRange Range() const { return range_; }
  QSize sizeHint() const override { return {110, 200}; }
  // The bar's rows, top to bottom, and the value each stands for.
  QRect Bar() const;
  double ValueAtRow(int y) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GridRange range_{0, 1};
};

// A field window: the file's grid in a TFieldView, the reading in a status line below, the
// file's name and the grid's shape in the title. A file is read and surveyed on a thread of
// its own (a grid of billions of nodes takes minutes): the window shows at once, "Reading
// NAME… (PERCENT%)" in its status line until the grid shows; Escape or closing it stops the
// reading.
// Its menu (the menu key, Shift+F10 or the mouse) and keys: "Open Grid…" (Ctrl+O), "Copy
// View" (Ctrl+C), "Save View…" (the pixels in sight), "Save Picture…" (Ctrl+S: the whole
// picture at the zoom shown, the bytes `colourfield --render FILE --cell ZOOM --output OUT`
// writes, which the dialog's title and the status line give) and "Copy Command" (that command,
// to script it). Files dropped on it open.
class TFieldWindow : public QWidget {
  Q_OBJECT
 public:
  // Opens the grid at options.grid (bytes, as given) as `--render` opens it (any format it
  // reads), with its options for reading, placing and colouring a grid: --array, --band,
  // --nodata, --origin, --extent, --range and --nodata-colour (the picture's own, such as
  // --cell or --legend, are not used), and surveys it for its range, on a thread. Where it
  // cannot be read, the error box says why, naming the file, once the thread tells, and the
  // window closes (Refused). Throws Exception as --render throws for an option's value, and
  // where the process has too few descriptors left to open another file and still show the
  // error box.
  explicit TFieldWindow(const RenderRequest& options, QWidget* parent = nullptr);
  // The grid at path, with no options.
  explicit TFieldWindow(const std::string& path, QWidget* parent = nullptr);
  // A grid held in memory (a block pasted into the main window), called name.
  TFieldWindow(Grid grid, const std::string& name, QWidget* parent = nullptr);
  ~TFieldWindow() override;
  // Whether the grid is being read (first, or again after a change on disk).
  bool StillReading() const { return reading_ != nullptr; }
  TFieldView* View() const { return view_; }
  QLabel* Status() const { return status_; }
  TColourBar* Bar() const { return bar_; }
  QLineEdit* MinEdit() const { return min_; }
  QLineEdit* MaxEdit() const { return max_; }
  // The command line that writes the whole picture as shown into output.
  QString RenderCommand(const QString& output) const;

 signals:
  // The grid could not be read: the error box has said why, and the window closes.
  void Refused();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // A grid as opened: its nodes as drawn, its place and its survey.
  struct Opened {
    std::shared_ptr<const NodeSource> grid;
    GridPlacement placement;
    GridSurvey survey;
  };
  // The file read and surveyed as options say (on a reading's thread), progress told after
  // each band. Throws Exception naming it, and what progress throws.
  static Opened OpenFile(const RenderRequest& options, const std::string& name,
                         const SurveyProgress& progress);
  // The range to colour grid against: the one given, or its own. Throws where it holds no
  // values, where the scale refuses the range given, or where it has no range and none is given.
  GridRange RangeOf(const Opened& grid, const std::optional<GridRange>& given) const;
  void Build(const std::string& titled);
  // The grid first shown, fitted, against the range given or its own. Throws as RangeOf.
  void ShowFirst(const Opened& opened);
  // grid shown against range: fitted to the view, or (fit false) at the zoom and place shown.
  void ShowGrid(const Opened& grid, GridRange range, bool fit);
  // The file read on a thread (first, or again after a change on disk: a reading under way
  // gives way to it); the status line tells how far it is.
  void StartReading();
  void TellProgress();
  // The thread is done: opened, or failed holds what stopped it. A reading given up since is
  // dropped.
  void ReadingDone(const std::shared_ptr<FieldReading>& reading,
                   const std::optional<Opened>& opened, std::exception_ptr failed);
  // Escape while reading: the reading stops; the window closes where it shows nothing yet.
  void CancelReading();
  // The file read again, after a change on disk: shown, or what stops it said (the field read
  // before stays).
  void ShowReadAgain(const std::optional<Opened>& opened, std::exception_ptr failed);
  // The range typed into Min and Max, or the grid's own with neither: applied, or an error
  // shown with the focus back on the text that failed.
  void ApplyRange();
  // Whether the grid is a file a command can read again (not a pasted block, nor standard
  // input, read once).
  bool FromFile() const { return !path_.empty() && path_ != "-"; }
  void OpenMore();
  void CopyView();
  // The --render command of Save Picture, writing the last name saved to (field.png at first).
  void CopyCommand();
  void SavePicture();
  void SaveView();
  // Save Picture's thread is done: failed holds what stopped it, if anything.
  void Saved(std::exception_ptr failed, const QString& command);
  std::string path_;       // empty for a grid held in memory
  std::string name_;       // the file as named (bytes escaped where not UTF-8), or the grid's name
  std::string titled_;     // in the title: the file's own name
  RenderRequest options_;  // how the file is read, placed and coloured
  TFieldView* view_ = nullptr;
  TColourBar* bar_;
  QLineEdit* min_;
  QLineEdit* max_;
  TAnnouncer* announcer_;
  QLabel* status_;
  GridRange own_{0, 1};  // the grid's range, as surveyed
  bool fixedRange_ = false;
  QString savePath_ = QStringLiteral("field.png");
  std::optional<QFileInfo> saving_;        // the picture being saved, if one is
  std::shared_ptr<FieldReading> reading_;  // the reading under way, if one is
  bool shown_ = false;                     // a grid is shown (a reading since is a reading again)
  QTimer* progress_ = nullptr;
  int toldPercent_ = -1;  // of the reading, in the status line
  QAction* cancel_ = nullptr;
  QString watched_;  // the file watched for changes on disk (empty: none)
  QTimer* settle_ = nullptr;
};

// The readings of field windows' grids under way (their threads' number), for the tests.
int FieldReadingsRunning();

// Opens each of paths in a field window of its own; one that cannot be opened shows its error
// in the error box and the others open. At most kMostGridsAtOnce at a time: more (a folder's
// worth dropped by mistake) are refused with a message, and nothing opens.
inline constexpr int kMostGridsAtOnce = 20;
void OpenGrids(const QStringList& paths);
// The grid in pasted text (rows of numbers between tabs or blanks, or CSV), as a file of it
// reads. Throws Exception "The pasted block: …" where it is no grid.
Grid PastedGrid(const QString& text);

// A window's answers to grid files dragged onto it (accepted where there are any) and dropped
// (opened, as OpenGrids opens them).
void AcceptGrids(QDragEnterEvent* event);
void OpenDropped(QDropEvent* event);

// The local files among what is dragged or dropped (no folder or remote address among them).
QStringList DroppedFiles(const QMimeData* data);
