#include "controls.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <limits>

#include "colour/field.h"
#include "colour/words.h"
#include "picture/picture.h"
#include "window/words.h"

namespace {

bool IsMenuKey(const QKeyEvent& key) {
  return key.key() == Qt::Key_Menu ||
         (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

// A control's actions as a menu at a point of the control. The menu is the control's own and
// outlives each showing, so that a screen reader that still holds one of its items after it
// closes holds a live one, and goes on with the focus event that follows.
// From the keyboard its first item is active, so that a screen reader says the menu and
// the item at once.
void PopUpMenu(QWidget* control, QPoint at, const std::function<void()>& openedByKey = {}) {
  auto* menu = control->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
  if (!menu) {
    menu = new QMenu(control);
    menu->addActions(control->actions());
  }
  menu->setAccessibleName(control->accessibleName());
  if (openedByKey) {
    QTimer::singleShot(0, menu, [menu, openedByKey] {
      openedByKey();
      for (QAction* action : menu->actions()) {
        if (action->isEnabled()) {
          menu->setActiveAction(action);
          break;
        }
      }
    });
  }
  menu->exec(control->mapToGlobal(at));
}

// An action of a control's menu, with its shortcut while the control has the focus.
QAction* AddAction(QWidget* control, const QString& text, QKeySequence::StandardKey shortcut) {
  auto* action = new QAction(text, control);
  action->setShortcut(shortcut);
  action->setShortcutContext(Qt::WidgetShortcut);
  control->addAction(action);
  return action;
}

// The tip follows the mouse; an empty one hides it.
void ShowTip(QWidget* control, QPoint at, const QString& tip) {
  QToolTip::showText(control->mapToGlobal(at), tip, control);
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Enabled before the first picture too, so that a screen reader does not skip them, and
  // says why there is nothing to copy or save.
  auto* copy = AddAction(this, QStringLiteral("Copy Image"), QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, [this] {
    if (picture_.isNull()) {
      emit Says(QStringLiteral("No field drawn yet"));
      return;
    }
    QGuiApplication::clipboard()->setImage(picture_);
    emit Says(QStringLiteral("Copied the field image"));
  });
  auto* save = AddAction(this, QStringLiteral("Save Image\u2026"), QKeySequence::Save);
  connect(save, &QAction::triggered, this, [this] {
    if (picture_.isNull()) {
      emit Says(QStringLiteral("No field drawn yet"));
      return;
    }
    emit SaveRequested();
  });
}

void TImage::SetPicture(QImage picture, Grid grid, int spacing) {
  picture_ = std::move(picture);
  grid_ = std::move(grid);
  spacing_ = spacing;
  HideCursor();
  update();
}

QString TImage::Readout(QPoint at) const {
  if (picture_.isNull()) return {};  // no picture, no grid to read
  return FieldReadout(Field(), picture_, at.x(), at.y());
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  // No smoothing: at any scale factor each image pixel stays a sharp square.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(rect(), picture_);
}

void TImage::keyPressEvent(QKeyEvent* event) {
  if (IsMenuKey(*event)) {
    PopUpMenu(this, cursorShown_ ? cursor_ : rect().center(), [this] { emit MenuOpened(); });
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: MoveCursor(*event); return;
    default: QWidget::keyPressEvent(event);
  }
}

void TImage::MoveCursor(const QKeyEvent& key) {
  const int step = key.modifiers() & Qt::ShiftModifier ? 10 : 1;
  // Over the picture; over the image's own area while there is none.
  const QSize bounds = picture_.isNull() ? size() : picture_.size();
  if (bounds.isEmpty()) return;
  QPoint& p = cursor_;
  switch (key.key()) {
    case Qt::Key_Left: p.rx() -= step; break;
    case Qt::Key_Right: p.rx() += step; break;
    case Qt::Key_Up: p.ry() -= step; break;
    case Qt::Key_Down: p.ry() += step; break;
    case Qt::Key_Home: p.rx() = 0; break;
    case Qt::Key_End: p.rx() = bounds.width() - 1; break;
  }
  p = QPoint(std::clamp(p.x(), 0, bounds.width() - 1), std::clamp(p.y(), 0, bounds.height() - 1));
  const QString readout = Readout(p);
  if (readout.isEmpty()) {  // no picture yet: nothing to read
    emit Says(QStringLiteral("No field drawn yet"));
    return;
  }
  cursorShown_ = true;
  // The tip stays while the image has the focus; the focus leaving hides it.
  QToolTip::showText(mapToGlobal(p), readout, this, {}, std::numeric_limits<int>::max());
  // The whole reading for "where am I"; the short one for each step.
  setProperty(kReading, QString(readout).replace('\n', QLatin1String("; ")));
  emit CursorMoved(p,
                   QString::fromStdString(CursorWords(SampleField(Field(), p.x(), p.y()),
                                                      NeighbourResolution(Field(), p.x(), p.y()),
                                                      FromQRgb(picture_.pixel(p)), p.x(), p.y())));
}

void TImage::HideCursor() {
  const bool wasShown = cursorShown_;
  cursorShown_ = false;
  if (!picture_.isNull()) {
    setProperty(kReading,
                QStringLiteral(
                    "Field of the nine grid values, blue at the lowest and red at the highest: ") +
                    QString::fromStdString(FieldExtremes(grid_.View())));
  }
  if (wasShown) {
    QToolTip::hideText();
    emit CursorHidden();
  }
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  ShowTip(this, at, Readout(at));
  QWidget::mouseMoveEvent(event);
}

void TImage::leaveEvent(QEvent* event) {
  if (!cursorShown_) QToolTip::hideText();
  QWidget::leaveEvent(event);
}

void TImage::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  emit FocusChanged(true);
}

void TImage::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // A menu opened from here keeps the cursor; anything else ends it.
  if (event->reason() != Qt::PopupFocusReason) HideCursor();
  emit FocusChanged(false);
}

void TImage::contextMenuEvent(QContextMenuEvent* event) {
  // The menu key is answered where the keyboard is (keyPressEvent), not at the pointer.
  if (event->reason() == QContextMenuEvent::Keyboard) return;
  PopUpMenu(this, event->pos());
}

TShape::TShape(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  auto* copy = AddAction(this, QStringLiteral("Copy Colour"), QKeySequence::Copy);
  connect(copy, &QAction::triggered, this, [this] {
    // The white at start is no colour of the scale: nothing to copy.
    if (!probe_) {
      emit Says(QStringLiteral("No colour yet"));
      return;
    }
    const QString hex = QString::fromStdString(HexColour(brush_));
    QGuiApplication::clipboard()->setText(hex);
    emit Says(QStringLiteral("Copied ") + hex);
  });
}

void TShape::SetBrushColor(TColor colour) {
  brush_ = colour;
  update();
}

void TShape::ShowProbe(TColor colour, const Probe& probe) {
  SetBrushColor(colour);
  probe_ = probe;
  setProperty(kReading, Readout().replace('\n', QLatin1String("; ")));
}

void TShape::keyPressEvent(QKeyEvent* event) {
  if (IsMenuKey(*event)) {
    PopUpMenu(this, rect().center(), [this] { emit MenuOpened(); });
    return;
  }
  QWidget::keyPressEvent(event);
}

void TShape::mouseMoveEvent(QMouseEvent* event) {
  ShowTip(this, event->position().toPoint(), Readout());
  QWidget::mouseMoveEvent(event);
}

void TShape::leaveEvent(QEvent* event) {
  QToolTip::hideText();
  QWidget::leaveEvent(event);
}

void TShape::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard) return;
  PopUpMenu(this, event->pos());
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor::fromRgb(ToQRgb(brush_)));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (hasFocus()) {
    // Black and white dots: seen on every colour of the scale.
    const QRect inner = rect().adjusted(3, 3, -4, -4);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(inner);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(inner);
  }
}

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  if (!focusFrame_.isEmpty()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(focusFrame_);
  }
  if (marks_) {
    // Ticks three pixels long at the bevel's outer edges, clear of the focus frame.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    const int x = marks_->x(), y = marks_->y();
    painter.drawLine(x, 1, x, 3);
    painter.drawLine(x, r.bottom() - 3, x, r.bottom() - 1);
    painter.drawLine(1, y, 3, y);
    painter.drawLine(r.right() - 3, y, r.right() - 1, y);
  }
}

void TBevel::SetMarks(std::optional<QPoint> at) {
  marks_ = at;
  update();
}

void TBevel::SetFocusFrame(const QRect& frame) {
  focusFrame_ = frame;
  update();
}

namespace {

// Frames the current cell while the grid has the focus, however the focus came: the
// style draws its focus frame only after a keyboard focus change.
class CellFocusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (!(option.state & QStyle::State_HasFocus)) return;
    painter->save();
    painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
    painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    painter->restore();
  }
  // The editor is named after its cell, so a screen reader says which one is edited.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) {
      editor->setAccessibleName(QStringLiteral("Edit ") +
                                QString::fromStdString(CellPlace(index.row(), index.column())));
    }
    return editor;
  }
};

}  // namespace

TStringGrid::TStringGrid(int rows, int columns, QWidget* parent)
    : QTableWidget(rows, columns, parent) {
  setItemDelegate(new CellFocusDelegate(this));
}

QString TStringGrid::SelectedText() const {
  const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
  if (ranges.isEmpty()) return currentItem() ? currentItem()->text() : QString();
  const QTableWidgetSelectionRange& range = ranges.first();  // the selection is contiguous
  QStringList rows;
  for (int r = range.topRow(); r <= range.bottomRow(); ++r) {
    QStringList cells;
    for (int c = range.leftColumn(); c <= range.rightColumn(); ++c)
      cells << (item(r, c) ? item(r, c)->text() : QString());
    rows << cells.join('\t');
  }
  return rows.join('\n');
}

QList<QStringList> PastedRows(const QString& text) {
  static const QRegularExpression kLineBreak("\r\n|\r|\n"), kBlanks("[\t ]+");
  QList<QStringList> rows;
  for (const QString& line : text.split(kLineBreak))
    rows << line.split(kBlanks, Qt::SkipEmptyParts);
  while (!rows.isEmpty() && rows.back().isEmpty()) rows.removeLast();
  return rows;
}

QRect TStringGrid::Paste(const QString& text, qsizetype* leftOut) {
  if (leftOut) *leftOut = 0;
  const QModelIndex start = currentIndex();
  if (!start.isValid()) return {};
  const QList<QStringList> rows = PastedRows(text);
  qsizetype width = 0, written = 0, values = 0;
  for (int i = 0; i < rows.size(); ++i) {
    values += rows[i].size();
    if (start.row() + i >= rowCount()) continue;
    width = std::max(width, rows[i].size());
    for (int j = 0; j < rows[i].size() && start.column() + j < columnCount(); ++j) {
      const int r = start.row() + i, c = start.column() + j;
      if (item(r, c)) {
        item(r, c)->setText(rows[i][j]);
      } else {
        setItem(r, c, new QTableWidgetItem(rows[i][j]));
      }
      ++written;
    }
  }
  if (leftOut) *leftOut = values - written;
  if (width == 0) return {};
  const QPoint from(start.column(), start.row());
  const QPoint to(std::min<qsizetype>(columnCount(), from.x() + width) - 1,
                  std::min<qsizetype>(rowCount(), from.y() + rows.size()) - 1);
  return QRect(from, to);
}

void TStringGrid::ClearSelected() {
  for (QTableWidgetItem* cell : selectedItems()) cell->setText(QString());
  if (selectedItems().isEmpty() && currentItem()) currentItem()->setText(QString());
}

void TStringGrid::GoToCell(int row, int column) {
  setFocus(Qt::OtherFocusReason);
  setCurrentCell(row, column, QItemSelectionModel::ClearAndSelect);
  TellCurrentCell();
}

void TStringGrid::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  // After the grid's own focus event, so that a screen reader goes on to the cell.
  QTimer::singleShot(0, this, [this] {
    if (hasFocus()) TellCurrentCell();
  });
}

// The texts of the cells (x columns, y rows), in words.
QString TStringGrid::CellsInWords(const QRect& cells) const {
  std::vector<std::vector<std::string>> rows;
  for (int r = cells.top(); r <= cells.bottom(); ++r) {
    rows.emplace_back();
    for (int c = cells.left(); c <= cells.right(); ++c)
      rows.back().push_back(item(r, c) ? item(r, c)->text().toStdString() : std::string());
  }
  return QString::fromStdString(CellsWords(cells.top(), cells.left(), rows));
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QApplication::clipboard()->setText(SelectedText());
  } else if (event->matches(QKeySequence::Paste)) {
    // What was written, as the grid now holds it.
    qsizetype leftOut = 0;
    const QRect pasted = Paste(QApplication::clipboard()->text(), &leftOut);
    if (!pasted.isEmpty()) {
      QString words = QStringLiteral("Pasted ") + CellsInWords(pasted);
      if (leftOut > 0) {
        words += QStringLiteral("; %1 %2 left out, beyond the grid")
                     .arg(leftOut)
                     .arg(leftOut == 1 ? QStringLiteral("value") : QStringLiteral("values"));
      }
      emit CellsChanged(words);
      if (leftOut > 0) emit PastedBeyond(QApplication::clipboard()->text(), leftOut);
    }
  } else if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    ClearSelected();
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    QPoint from(currentColumn(), currentRow()), to = from;
    if (!ranges.isEmpty()) {
      from = {ranges.first().leftColumn(), ranges.first().topRow()};
      to = {ranges.first().rightColumn(), ranges.first().bottomRow()};
    }
    if (from.x() >= 0 && from.y() >= 0) {
      emit CellsChanged(QStringLiteral("Deleted ") +
                        QString::fromStdString(RangeWords(from.y(), from.x(), to.y(), to.x())));
    }
  } else {
    QTableWidget::keyPressEvent(event);
  }
}

void TStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Tab and Shift+Tab in an editor (committed by now) leave the grid, as they do outside one,
  // rather than open the next cell's editor and wrap around the grid.
  if (hint == QAbstractItemDelegate::EditNextItem ||
      hint == QAbstractItemDelegate::EditPreviousItem) {
    QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
    focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
    return;
  }
  QTableWidget::closeEditor(editor, hint);
  // The focus is back on the grid: tell the screen reader it is on the edited cell, so that
  // its new text is spoken.
  if (hasFocus()) TellCurrentCell();
}

bool TStringGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  const bool wasEditing = state() == QAbstractItemView::EditingState;
  const bool editing = QTableWidget::edit(index, trigger, event);
  // A screen reader says the editor's text, not its name: say which cell is edited.
  if (editing && !wasEditing && index.isValid() && state() == QAbstractItemView::EditingState)
    emit Says(QStringLiteral("Edit ") +
              QString::fromStdString(CellPlace(index.row(), index.column())));
  return editing;
}

// Qt's own table view numbers its cells for the screen reader as if its hidden header row
// and column were there; the grid's interface counts its cells alone, row by row, so the
// grid tells of its current cell and its selection itself, in that numbering.
void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);  // not QTableView's: see above
  if (hasFocus()) TellCurrentCell();
}

void TStringGrid::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);  // not QTableView's: see above
  // A range of more than one cell is said as a range, after the current cell.
  if (hasFocus()) {
    QTimer::singleShot(0, this, [this] {
      const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
      QString words;
      if (ranges.size() == 1 && ranges.first().rowCount() * ranges.first().columnCount() > 1) {
        const QTableWidgetSelectionRange& r = ranges.first();
        words = QString::fromStdString(
            SelectionWords(r.topRow(), r.leftColumn(), r.bottomRow(), r.rightColumn()));
      }
      if (hasFocus() && !words.isEmpty() && words != lastSelectionWords_) emit Says(words);
      lastSelectionWords_ = words;
    });
  }
  if (!QAccessible::isActive()) return;
  for (const QModelIndex& index : selected.indexes()) {
    QAccessibleEvent event(this, QAccessible::SelectionAdd);
    event.setChild(index.row() * columnCount() + index.column());
    QAccessible::updateAccessibility(&event);
  }
  for (const QModelIndex& index : deselected.indexes()) {
    QAccessibleEvent event(this, QAccessible::SelectionRemove);
    event.setChild(index.row() * columnCount() + index.column());
    QAccessible::updateAccessibility(&event);
  }
}

void TStringGrid::TellCurrentCell() {
  if (!QAccessible::isActive() || !currentIndex().isValid()) return;
  QAccessibleEvent focus(this, QAccessible::Focus);
  focus.setChild(currentIndex().row() * columnCount() + currentIndex().column());
  QAccessible::updateAccessibility(&focus);
}

PressOnReturn::PressOnReturn(QAbstractButton* button) : QObject(button), button_(button) {}

bool PressOnReturn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      button_->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

TAnnouncer::TAnnouncer(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 1, 1);  // paints nothing: nothing to see
  hide();
}

void TAnnouncer::Say(const QString& text) {
  // A screen reader speaks a notification as it becomes showing: hide it, name it, show it.
  hide();
  setAccessibleName(text);
  show();
}

TLabeledEdit::TLabeledEdit(QWidget* parent, const QString& caption, int captionWidth)
    : QLineEdit(parent), label_(new QLabel(caption, parent)), captionWidth_(captionWidth) {
  label_->setBuddy(this);
  PlaceLabel();
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
  constexpr int kSpacing = 3, kLabelHeight = 13;
  label_->setGeometry(x() - kSpacing - captionWidth_, y() + (height() - kLabelHeight) / 2,
                      captionWidth_, kLabelHeight);
}
