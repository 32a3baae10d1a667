#include "controls.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>

#include "picture/picture.h"

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture) {
  picture_ = std::move(picture);
  update();
  emit PictureChanged();
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  // No smoothing: at any scale factor each image pixel stays a sharp square.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(rect(), picture_);
}

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrushColor(TColor colour) {
  brush_ = colour;
  update();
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

void TStringGrid::Paste(const QString& text) {
  const QModelIndex start = currentIndex();
  if (!start.isValid()) return;
  static const QRegularExpression kLineBreak("\r\n|\r|\n"), kBlanks("[\t ]+");
  QStringList lines = text.split(kLineBreak);
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // a closing line break
  for (int i = 0; i < lines.size() && start.row() + i < rowCount(); ++i) {
    const QStringList cells = lines[i].split(kBlanks, Qt::SkipEmptyParts);
    for (int j = 0; j < cells.size() && start.column() + j < columnCount(); ++j) {
      const int r = start.row() + i, c = start.column() + j;
      if (item(r, c)) {
        item(r, c)->setText(cells[j]);
      } else {
        setItem(r, c, new QTableWidgetItem(cells[j]));
      }
    }
  }
}

void TStringGrid::ClearSelected() {
  for (QTableWidgetItem* cell : selectedItems()) cell->setText(QString());
  if (selectedItems().isEmpty() && currentItem()) currentItem()->setText(QString());
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QApplication::clipboard()->setText(SelectedText());
  } else if (event->matches(QKeySequence::Paste)) {
    Paste(QApplication::clipboard()->text());
  } else if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    ClearSelected();
  } else {
    QTableWidget::keyPressEvent(event);
  }
}

void TStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableWidget::closeEditor(editor, hint);
  // The focus is back on the grid: tell the screen reader it is on the edited cell, so that
  // its new text is spoken. The cells are the grid's children row by row.
  if (QAccessible::isActive() && currentIndex().isValid() && hasFocus()) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(currentIndex().row() * columnCount() + currentIndex().column());
    QAccessible::updateAccessibility(&focus);
  }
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
