#include "Unit1.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "accessibility.h"
#include "colour/colour_scale.h"
#include "colour/field.h"
#include "error_display.h"
#include "field_window.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "runtime/conversion.h"
#include "window/words.h"

TForm1* Form1 = nullptr;

namespace {

QString AskInDialog(QWidget* parent, const QString& title, const QString& suggested) {
  // The dialog opens in the nearest folder of the path that exists, the rest of the path as
  // the name: a path typed into a folder that is missing comes back whole, to be mended.
  QString folder = QFileInfo(suggested).absolutePath(), name = QFileInfo(suggested).fileName();
  while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder) {
    name = QFileInfo(folder).fileName() + '/' + name;
    folder = QFileInfo(folder).absolutePath();
  }
  QFileDialog dialog(parent, title, folder, SaveDialogFilters());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile(name);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

SaveFileDialog& CurrentSaveFileDialog() {
  static SaveFileDialog dialog = AskInDialog;
  return dialog;
}

QStringList AskOpenInDialog(QWidget* parent) {
  return QFileDialog::getOpenFileNames(
      parent, "Open Grid", QString(),
      "Grids (*.txt *.csv *.npy *.npz *.tif *.tiff *.nc *.h5 *.hdf5 *.asc *.xyz *.grd *.img);;"
      "All files (*)");
}

OpenFileDialog& CurrentOpenFileDialog() {
  static OpenFileDialog dialog = AskOpenInDialog;
  return dialog;
}

}  // namespace

void SetSaveFileDialog(SaveFileDialog dialog) {
  CurrentSaveFileDialog() = dialog ? std::move(dialog) : SaveFileDialog(AskInDialog);
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested) {
  return CurrentSaveFileDialog()(parent, title, suggested);
}

void SetOpenFileDialog(OpenFileDialog dialog) {
  CurrentOpenFileDialog() = dialog ? std::move(dialog) : OpenFileDialog(AskOpenInDialog);
}

QStringList AskOpenPaths(QWidget* parent) { return CurrentOpenFileDialog()(parent); }

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  if (!Form1) Form1 = this;
  InstallAccessibility();
  CreateControls();
  Connect();
  FormCreate();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
  // The controls outlive this part of the window: what they signal while they are torn
  // down (a focus lost, a current cell cleared) must not reach handlers of a form that is
  // no more.
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    control->blockSignals(true);
}

// The whole layout: window properties, then every control in creation order.
void TForm1::CreateControls() {
  setWindowTitle("Form1");
  move(205, 207);
  setFixedSize(459, 349);  // single border: not resizable
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);  // falls back to the desktop's sans where missing
  font.setPixelSize(11);
  setFont(font);

  Image1 = new TImage(this);
  Image1->setGeometry(34, 136, 200, 200);
  Shape1 = new TShape(this);
  Shape1->setGeometry(168, 16, 65, 65);
  Bevel1 = new TBevel(this);
  Bevel1->setGeometry(24, 128, 217, 217);
  Button1 = new QPushButton("Button1", this);
  Button1->setGeometry(248, 224, 193, 33);
  BitBtn1 = new QPushButton("Color", this);
  BitBtn1->setGeometry(40, 96, 75, 25);
  Edit_Min = new TLabeledEdit(this, "Min  ", 23);
  Edit_Min->setGeometry(40, 16, 121, 21);
  Edit_Min->setText("0");
  Edit_Max = new TLabeledEdit(this, "Max  ", 26);
  Edit_Max->setGeometry(40, 40, 121, 21);
  Edit_Max->setText("100");
  Edit_Value = new TLabeledEdit(this, "Value  ", 33);
  Edit_Value->setGeometry(40, 64, 121, 21);
  Edit_Value->setText("50");

  StringGrid1 = new TStringGrid(3, 3, this);
  StringGrid1->setGeometry(248, 136, 196, 76);
  StringGrid1->horizontalHeader()->hide();
  StringGrid1->verticalHeader()->hide();
  StringGrid1->horizontalHeader()->setDefaultSectionSize(64);
  StringGrid1->verticalHeader()->setDefaultSectionSize(24);
  StringGrid1->setFrameStyle(QFrame::Box | QFrame::Plain);  // flat one-pixel border
  StringGrid1->setLineWidth(1);
  StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  StringGrid1->setTabKeyNavigation(false);  // Tab leaves the grid, as with the other controls

  // Not a control: the voice of the results, for the screen reader alone.
  Announcer = new TAnnouncer(this);

  setTabOrder(Button1, BitBtn1);
  setTabOrder(BitBtn1, Edit_Min);
  setTabOrder(Edit_Min, Edit_Max);
  setTabOrder(Edit_Max, Edit_Value);
  setTabOrder(Edit_Value, StringGrid1);
  // Then the two pictures, so that the keyboard reaches what they tell and their menus.
  setTabOrder(StringGrid1, Image1);
  setTabOrder(Image1, Shape1);
  // The window opens with the first control of the tab order focused, not the first created.
  Button1->setFocus();

  // What a screen reader says of each control.
  const struct {
    QWidget* control;
    const char* name;
    const char* description;
  } accessible[] = {
      {Image1, "Field", "The field of the nine grid values as colours"},
      {Button1, "Button1", "Draws the field of the nine grid values"},
      {Shape1, "Colour swatch",
       "No colour yet: Color gives it the colour of Value on the scale from Min to Max"},
      {BitBtn1, "Color", "Colours the swatch with the colour of Value"},
      {Edit_Min, "Min", "Lower end of the colour scale"},
      {Edit_Max, "Max", "Upper end of the colour scale"},
      {Edit_Value, "Value", "The number to colour"},
      {StringGrid1, "Field values", "Three by three grid of the field's node values"},
      {Bevel1, "Field frame", "Frame around the field image"},
  };
  for (const auto& a : accessible) {
    a.control->setAccessibleName(a.name);
    a.control->setAccessibleDescription(a.description);
  }
}

// What each control tells the others and the screen reader.
void TForm1::Connect() {
  connect(Button1, &QPushButton::clicked, this, [this] { Run(&TForm1::Button1Click); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { Run(&TForm1::BitBtn1Click); });
  // Return presses a focused button, as Space does; in Min, Max and Value it presses "Color".
  Button1->installEventFilter(new PressOnReturn(Button1));
  auto* colour = new PressOnReturn(BitBtn1);
  for (QWidget* control : {static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(Edit_Min),
                           static_cast<QWidget*>(Edit_Max), static_cast<QWidget*>(Edit_Value)})
    control->installEventFilter(colour);

  connect(Image1, &TImage::SaveRequested, this, [this] { Run(&TForm1::SaveImage); });
  // The bevel shows where the keyboard is, on its margin, so the picture keeps every pixel.
  connect(Image1, &TImage::FocusChanged, Bevel1, [this](bool focused) {
    Bevel1->SetFocusFrame(
        focused ? Image1->geometry().adjusted(-3, -3, 2, 2).translated(-Bevel1->pos()) : QRect());
  });
  connect(Image1, &TImage::CursorMoved, this, [this](QPoint at, const QString& reading) {
    Bevel1->SetMarks(Image1->pos() + at - Bevel1->pos());
    Announcer->Say(reading);
  });
  connect(Image1, &TImage::CursorHidden, Bevel1, [this] { Bevel1->SetMarks(std::nullopt); });
  connect(StringGrid1, &TStringGrid::CellsChanged, Announcer, &TAnnouncer::Say);
  // A block larger than the grid: offered whole in a field window of its own.
  connect(StringGrid1, &TStringGrid::PastedBeyond, this,
          [this](const QString& text, qsizetype leftOut) {
            const QList<QStringList> rows = PastedRows(text);
            qsizetype columns = 0;
            for (const QStringList& row : rows) columns = std::max(columns, row.size());
            if (!Ask(QStringLiteral("%1 pasted %2 left out, beyond the 3 x 3 grid. Open the whole "
                                    "block, %3 rows by %4 columns, in a field window?")
                         .arg(leftOut)
                         .arg(leftOut == 1 ? QStringLiteral("value was")
                                           : QStringLiteral("values were"))
                         .arg(rows.size())
                         .arg(columns)))
              return;
            HandleEvent([&] {
              auto* window = new TFieldWindow(PastedGrid(text), "the pasted block");
              window->show();
            });
          });
  connect(StringGrid1, &TStringGrid::Says, Announcer, &TAnnouncer::Say);
  connect(Image1, &TImage::Says, Announcer, &TAnnouncer::Say);
  connect(Shape1, &TShape::Says, Announcer, &TAnnouncer::Say);
  // A screen reader reads a new row's cells and a new column's header, never the row's
  // number: say it where the keyboard moves to another row.
  connect(StringGrid1, &QTableWidget::currentCellChanged, Announcer,
          [this](int row, int, int previousRow, int) {
            if (previousRow >= 0 && row >= 0 && row != previousRow && StringGrid1->hasFocus())
              Announcer->Say(QStringLiteral("Row %1").arg(row + 1));
          });
  // Grids of any size open in field windows of their own: from the image's menu, Ctrl+O
  // anywhere in the window, or dropped onto it.
  auto* open = new QAction(QStringLiteral("Open Grid\u2026"), Image1);
  open->setShortcut(QKeySequence::Open);
  open->setShortcutContext(Qt::WindowShortcut);
  Image1->addAction(open);
  connect(open, &QAction::triggered, this, [this] { OpenGrids(AskOpenPaths(this)); });
  setAcceptDrops(true);
  for (QWidget* control : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Shape1)}) {
    auto said = [this, control] { Announcer->Say(control->accessibleName() + " menu"); };
    if (control == Image1) connect(Image1, &TImage::MenuOpened, Announcer, said);
    if (control == Shape1) connect(Shape1, &TShape::MenuOpened, Announcer, said);
  }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) { AcceptGrids(event); }

void TForm1::dropEvent(QDropEvent* event) { OpenDropped(event); }

void TForm1::Run(void (TForm1::*handler)()) {
  faultEdit_ = nullptr;
  faultCell_.reset();
  faultGrid_ = false;
  bool done = false;
  HandleEvent([&] {
    (this->*handler)();
    done = true;
  });
  if (done) return;
  // The error box has closed: back to what failed, its text selected for mending.
  if (faultEdit_) {
    faultEdit_->setFocus(Qt::OtherFocusReason);
    faultEdit_->selectAll();
  } else if (faultCell_) {
    StringGrid1->GoToCell(faultCell_->y(), faultCell_->x());
    // Which cell, said even where it is empty (a screen reader says nothing of one).
    const QTableWidgetItem* cell = StringGrid1->item(faultCell_->y(), faultCell_->x());
    const QString text = cell ? cell->text() : QString();
    Announcer->Say(QString::fromStdString(CellPlace(faultCell_->y(), faultCell_->x())) + ", " +
                   (text.isEmpty() ? QStringLiteral("empty") : text));
  } else if (faultGrid_) {
    StringGrid1->setFocus(Qt::OtherFocusReason);
  }
}

bool SaveAsked(QWidget* parent, const QString& title, QString& path,
               const std::function<void(const QString& path)>& save) {
  for (QString asked = AskSavePath(parent, title, path); !asked.isEmpty();
       asked = AskSavePath(parent, title, path)) {
    path = asked;
    bool saved = false;
    HandleEvent([&] {
      save(asked);
      saved = true;
    });
    if (saved) return true;
  }
  return false;
}

void TForm1::SaveImage() {
  if (SaveAsked(this, "Save Image", savePath_,
                [this](const QString& path) { SavePicture(Image1->Picture(), path); }))
    Announcer->Say(QStringLiteral("Saved ") + QFileInfo(savePath_).fileName());
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!placed_) {
    placed_ = true;
    KeepOnScreen();
    // Once more when the window system has framed it, with the frame's true size.
    QTimer::singleShot(0, this, &TForm1::KeepOnScreen);
  }
}

void TForm1::KeepOnScreen() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // Before the window manager has framed the window, its frame is the window itself.
  const QRect frame = frameGeometry();
  if (room.contains(frame)) return;
  // Moved the least: the top left corner stays on the screen even when nothing else can.
  const int x = std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
  const int y = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
  move(pos() + QPoint(x - frame.left(), y - frame.top()));
}

void TForm1::FormCreate() {
  static constexpr int kStart[3][3] = {{442, 452, 463}, {440, 470, 448}, {440, 440, 440}};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      StringGrid1->setItem(r, c, new QTableWidgetItem(QString::number(kStart[c][r])));
    }
  }
}

void TForm1::Button1Click() {
  GridTexts cells;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      const QTableWidgetItem* item = StringGrid1->item(r, c);
      cells[c][r] = item ? TextBytes(item->text()) : std::string();
    }
  }
  Grid grid;
  try {
    grid = LoadGrid(cells);
  } catch (const ECellConvertError& e) {
    faultCell_ = QPoint(e.column, e.row);
    throw;
  }
  faultGrid_ = true;  // an empty range or an overflow while drawing is the grid's as a whole
  // Drawn aside and shown only when whole: a failed render leaves the picture as it was.
  const FieldLayout field{grid.View(), kNodeSpacing};
  QImage picture = RenderPicture(field, RangeOf(field.grid), kFieldSize, kFieldSize);
  faultGrid_ = false;
  const std::string news = FieldNews(field.grid);
  Image1->SetPicture(std::move(picture), std::move(grid), kNodeSpacing);
  Announcer->Say(QString::fromStdString(news));
}

void TForm1::BitBtn1Click() {
  faultEdit_ = Edit_Min;
  const double Min = StrToFloat(TextBytes(Edit_Min->text()));
  faultEdit_ = Edit_Max;
  const double Max = StrToFloat(TextBytes(Edit_Max->text()));
  faultEdit_ = Edit_Value;
  const double Value = StrToFloat(TextBytes(Edit_Value->text()));
  faultEdit_ = Edit_Min;  // the range (Min = Max) is mended at its first end
  const TColor colour = ValueToColor(Min, Max, Value);
  faultEdit_ = nullptr;
  Shape1->ShowProbe(colour, Probe{Min, Max, Value});
  Announcer->Say(QString::fromStdString(SwatchNews(colour, Min, Max, Value)));
}
