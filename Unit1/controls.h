#pragma once
// The few controls the window needs that Qt has no direct counterpart for: a picture that
// can be drawn on pixel by pixel, a filled swatch, a bevelled frame and an edit with a label.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "picture.h"

// Shows a picture at one logical pixel per image pixel, never smoothed; empty at start.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent);
  const QImage& Picture() const { return picture_; }
  void SetPicture(QImage picture);

 signals:
  void PictureChanged();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
};

// A rectangle filled with the brush colour, with a one-pixel black outline.
class TShape : public QWidget {
  Q_OBJECT
 public:
  explicit TShape(QWidget* parent);
  TColor BrushColor() const { return brush_; }
  void SetBrushColor(TColor colour);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TColor brush_ = 0x00FFFFFF;  // white
};

// A lowered box: shadow on the top and left edges, light on the bottom and right.
// Draws its edges only, and lets the mouse through to what it frames.
class TBevel : public QWidget {
  Q_OBJECT
 public:
  explicit TBevel(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// An edit with its caption standing to its left, 3 pixels away, centred on it.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  TLabeledEdit(QWidget* parent, const QString& caption, int captionWidth);
  QLabel* EditLabel() const { return label_; }

 protected:
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void PlaceLabel();
  QLabel* label_;
  int captionWidth_;
};
