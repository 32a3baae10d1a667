#include "controls.h"

#include <QPainter>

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
