#pragma once
// The few controls the window needs that Qt has no direct counterpart for: a picture that
// can be drawn on pixel by pixel, a filled swatch, a bevelled frame and an edit with a label.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QWidget>

#include "colour/colour_scale.h"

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

// A rectangle filled with the brush colour, with a one-pixel black outline; while it has
// the focus, a dotted frame inside the outline shows it.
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
// Draws its edges only, and lets the mouse through to what it frames. It can draw a focus
// frame on its margin, around what it frames, so that the framed picture keeps every pixel.
class TBevel : public QWidget {
  Q_OBJECT
 public:
  explicit TBevel(QWidget* parent);
  // frame in the bevel's coordinates; an empty one draws none.
  void SetFocusFrame(const QRect& frame);
  QRect FocusFrame() const { return focusFrame_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRect focusFrame_;
};

// The grid of cell texts, with a spreadsheet's keys: Delete clears the selected cells,
// Ctrl+C copies the selected range as tab-separated rows, Ctrl+V pastes rows from the
// current cell on. The current cell always shows the focus, and keeps it after an edit.
class TStringGrid : public QTableWidget {
  Q_OBJECT
 public:
  TStringGrid(int rows, int columns, QWidget* parent);
  // The selected range (its bounding rectangle) as rows of tab-separated texts.
  QString SelectedText() const;
  // Rows split at line breaks, cells at tabs or blanks, written from the current cell
  // rightwards and down; what lies beyond the grid's edge is dropped.
  void Paste(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  void ClearSelected();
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
