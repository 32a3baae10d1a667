#include "Unit1.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>

#include "accessibility.h"
#include "colour/colour_scale.h"
#include "colour/field.h"
#include "colour/words.h"
#include "error_display.h"
#include "picture/picture.h"
#include "runtime/conversion.h"

TForm1* Form1 = nullptr;

namespace {

QString AskInDialog(QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, "Save Image", "field.png",
                                      "PNG image (*.png);;All files (*)");
}

SaveFileDialog& CurrentSaveFileDialog() {
  static SaveFileDialog dialog = AskInDialog;
  return dialog;
}

}  // namespace

void SetSaveFileDialog(SaveFileDialog dialog) {
  CurrentSaveFileDialog() = dialog ? std::move(dialog) : SaveFileDialog(AskInDialog);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  if (!Form1) Form1 = this;
  InstallAccessibility();
  CreateControls();
  connect(Button1, &QPushButton::clicked, this,
          [this] { HandleEvent([this] { Button1Click(); }); });
  connect(BitBtn1, &QPushButton::clicked, this,
          [this] { HandleEvent([this] { BitBtn1Click(); }); });
  CreateCopyActions();
  FormCreate();
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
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
      {Image1, "Field image", "The field of the nine grid values as colours"},
      {Button1, "Button1", "Draws the field of the nine grid values"},
      {Shape1, "Colour swatch", "The colour of Value on the scale from Min to Max"},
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

// "Copy Image" and "Copy Colour": in each one's context menu, and Ctrl+C while it has the
// focus (a click or Tab gives it).
void TForm1::CreateCopyActions() {
  auto* copyImage = new QAction("Copy Image", Image1);
  connect(copyImage, &QAction::triggered, this,
          [this] { QGuiApplication::clipboard()->setImage(Image1->Picture()); });
  auto* copyColour = new QAction("Copy Colour", Shape1);
  connect(copyColour, &QAction::triggered, this, [this] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(HexColour(Shape1->BrushColor())));
  });
  for (auto [control, action] :
       {std::pair<QWidget*, QAction*>{Image1, copyImage}, {Shape1, copyColour}}) {
    action->setShortcut(QKeySequence::Copy);
    action->setShortcutContext(Qt::WidgetShortcut);
    control->addAction(action);
    control->setContextMenuPolicy(Qt::ActionsContextMenu);
    control->setFocusPolicy(Qt::StrongFocus);
    control->setMouseTracking(true);
    control->installEventFilter(this);
  }
  // "Save Image…": Ctrl+S on the image, or its context menu.
  auto* saveImage = new QAction(QStringLiteral("Save Image\u2026"), Image1);
  saveImage->setShortcut(QKeySequence::Save);
  saveImage->setShortcutContext(Qt::WidgetShortcut);
  connect(saveImage, &QAction::triggered, this, [this] { HandleEvent([this] { SaveImage(); }); });
  Image1->addAction(saveImage);
  // Return and Enter press a focused button, as Space does.
  Button1->installEventFilter(this);
  BitBtn1->installEventFilter(this);
  for (QAction* needsPicture : {copyImage, saveImage}) {
    needsPicture->setEnabled(false);  // until there is a picture
    connect(Image1, &TImage::PictureChanged, needsPicture,
            [needsPicture] { needsPicture->setEnabled(true); });
  }
}

void TForm1::SaveImage() {
  const QString path = CurrentSaveFileDialog()(this);
  if (!path.isEmpty()) SavePicture(Image1->Picture(), path);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  auto* control = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::KeyPress:
      if (KeyPressed(control, static_cast<const QKeyEvent&>(*event))) return true;
      break;
    case QEvent::ContextMenu:
      // The menu key's own menu would stand at the mouse pointer; the key is answered
      // where the keyboard is (KeyPressed).
      if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
        return true;
      break;
    case QEvent::MouseMove: {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      const QString tip = watched == Image1
                              ? FieldReadout(renderedGrid_, Image1->Picture(), at.x(), at.y())
                              : SwatchReadout(Shape1->BrushColor(), probe_);
      // Follows the cursor; an empty tip hides it.
      QToolTip::showText(control->mapToGlobal(at), tip, control);
      break;
    }
    case QEvent::Leave: QToolTip::hideText(); break;
    case QEvent::FocusIn:
      if (watched == Image1) {
        Bevel1->SetFocusFrame(Image1->geometry().adjusted(-3, -3, 2, 2).translated(-Bevel1->pos()));
      }
      break;
    case QEvent::FocusOut:
      if (watched == Image1) {
        Bevel1->SetFocusFrame({});
        if (probing_) {
          probing_ = false;
          QToolTip::hideText();
          DescribePicture();
        }
      }
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// The keys the image, the swatch and the buttons answer; true when one was answered.
bool TForm1::KeyPressed(QWidget* control, const QKeyEvent& key) {
  const bool plainReturn = (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
                           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (control == Button1 || control == BitBtn1) {
    if (plainReturn) static_cast<QPushButton*>(control)->click();
    return plainReturn;
  }
  const bool menuKey = key.key() == Qt::Key_Menu ||
                       (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
  if (menuKey) {
    PopUpMenu(control);
    return true;
  }
  if (control != Image1) return false;
  switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: MoveProbe(key); return true;
    default: return false;
  }
}

// One pixel a press, ten with Shift; Home and End to the row's ends.
void TForm1::MoveProbe(const QKeyEvent& key) {
  const int step = key.modifiers() & Qt::ShiftModifier ? 10 : 1;
  QPoint& p = probePoint_;
  switch (key.key()) {
    case Qt::Key_Left: p.rx() -= step; break;
    case Qt::Key_Right: p.rx() += step; break;
    case Qt::Key_Up: p.ry() -= step; break;
    case Qt::Key_Down: p.ry() += step; break;
    case Qt::Key_Home: p.rx() = 0; break;
    case Qt::Key_End: p.rx() = kFieldSize - 1; break;
  }
  p = QPoint(std::clamp(p.x(), 0, kFieldSize - 1), std::clamp(p.y(), 0, kFieldSize - 1));
  probing_ = true;
  ShowProbe();
}

// The readout at the probe point: as a tip there, and as the image's description, which a
// screen reader announces.
void TForm1::ShowProbe() {
  const QString readout =
      FieldReadout(renderedGrid_, Image1->Picture(), probePoint_.x(), probePoint_.y());
  if (readout.isEmpty()) return;  // no picture yet: nothing to read
  QToolTip::showText(Image1->mapToGlobal(probePoint_), readout, Image1);
  Image1->setAccessibleDescription(QString(readout).replace('\n', QLatin1String("; ")));
}

void TForm1::PopUpMenu(QWidget* control) {
  const QPoint at = control == Image1 && probing_ ? probePoint_ : control->rect().center();
  QMenu::exec(control->actions(), control->mapToGlobal(at), nullptr, control);
}

// What the picture shows, for the screen reader: where the field's extremes stand.
void TForm1::DescribePicture() {
  if (Image1->Picture().isNull()) return;
  Image1->setAccessibleDescription(
      QStringLiteral("Field of the nine grid values, blue at the lowest and red at the highest: ") +
      QString::fromStdString(FieldExtremes(renderedGrid_)));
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
      cells[c][r] = item ? item->text().toStdString() : std::string();
    }
  }
  // Drawn aside and shown only when whole: a failed render leaves the picture as it was.
  Image1->SetPicture(RenderPicture(LoadGrid(cells)));
  std::copy(&GridValues[0][0], &GridValues[0][0] + 9, &renderedGrid_[0][0]);
  probing_ = false;
  DescribePicture();
}

void TForm1::BitBtn1Click() {
  const double Min = StrToFloat(Edit_Min->text().toStdString());
  const double Max = StrToFloat(Edit_Max->text().toStdString());
  const double Value = StrToFloat(Edit_Value->text().toStdString());
  Shape1->SetBrushColor(ValueToColor(Min, Max, Value));
  probe_ = Probe{Min, Max, Value};
  // Said by a screen reader as the description changes.
  Shape1->setAccessibleDescription(
      SwatchReadout(Shape1->BrushColor(), probe_).replace('\n', QLatin1String("; ")));
}
