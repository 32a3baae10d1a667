#pragma once
// The few controls the window needs that Qt has no direct counterpart for: a picture that
// can be drawn on pixel by pixel, a filled swatch, a bevelled frame and an edit with a label.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <optional>

#include "colour/colour_scale.h"
#include "colour/field.h"
#include "window/readout.h"

// The dynamic property in which the image and the swatch keep what they show in words: their
// description for a screen reader. Not the accessible description itself, whose every change
// Qt 6.4 reports with an event that Orca 43 fails on (an IndexError in its log).
inline constexpr char kReading[] = "colourfield-reading";

// Shows a picture at one logical pixel per image pixel, never smoothed; empty at start. It
// keeps the grid the picture was drawn from, so that what it tells of a pixel is what the
// pixel shows. A keyboard cursor moves over it with the arrow keys (one pixel, ten with
// Shift; Home and End to the row's ends) and shows the reading there as a tip while the
// image has the focus. Its menu (the menu key, Shift+F10 or the mouse) holds "Copy Image"
// (also Ctrl+C) and "Save Image…" (also Ctrl+S), which it asks for through SaveRequested.
class TImage : public QWidget {
  Q_OBJECT
 public:
  explicit TImage(QWidget* parent);
  const QImage& Picture() const { return picture_; }
  // A picture and the grid it was drawn from, its nodes spacing pixels apart.
  void SetPicture(QImage picture, Grid grid, int spacing = kNodeSpacing);
  // The field of the picture on screen; no nodes before the first.
  FieldLayout Field() const { return {grid_.View(), spacing_}; }
  // The tip for a pixel of the picture; empty while there is none.
  QString Readout(QPoint at) const;
  // Where the keyboard cursor stands, and whether it is shown (from the first arrow key
  // until the focus leaves or a new picture comes).
  QPoint Cursor() const { return cursor_; }
  bool CursorShown() const { return cursorShown_; }

 signals:
  // The keyboard cursor moved to at; reading is what it stands on, in a few words.
  void CursorMoved(QPoint at, const QString& reading);
  void CursorHidden();
  void FocusChanged(bool focused);
  void SaveRequested();
  // Its menu opened from the keyboard (a screen reader does not say a popup menu itself).
  void MenuOpened();
  // The result of a command for a screen reader: copied, or why there is nothing to read.
  void Says(const QString& words);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void MoveCursor(const QKeyEvent& key);
  void HideCursor();
  QImage picture_;
  Grid grid_;
  int spacing_ = kNodeSpacing;
  QPoint cursor_;
  bool cursorShown_ = false;
};

// A rectangle filled with the brush colour, with a one-pixel black outline; while it has
// the focus, a dotted frame inside the outline shows it. It tells its colour, and the
// probe's numbers it came from, as a tip and as its description; its menu (the menu key,
// Shift+F10 or the mouse) holds "Copy Colour" (also Ctrl+C).
class TShape : public QWidget {
  Q_OBJECT
 public:
  explicit TShape(QWidget* parent);
  TColor BrushColor() const { return brush_; }
  void SetBrushColor(TColor colour);
  // The colour of the probe's Value on its scale from Min to Max.
  void ShowProbe(TColor colour, const Probe& probe);
  QString Readout() const { return SwatchReadout(brush_, probe_); }

 signals:
  // Its menu opened from the keyboard (a screen reader does not say a popup menu itself).
  void MenuOpened();
  // The result of a copy for a screen reader: "Copied #0000FF", or "No colour yet".
  void Says(const QString& words);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  TColor brush_ = 0x00FFFFFF;  // white
  std::optional<Probe> probe_;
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
  // Short ticks on the margin at a column and a row (in the bevel's coordinates), so that a
  // sighted keyboard user sees where the framed picture's cursor stands; nullopt for none.
  void SetMarks(std::optional<QPoint> at);
  std::optional<QPoint> Marks() const { return marks_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRect focusFrame_;
  std::optional<QPoint> marks_;
};

// Text pasted into a grid as rows of cell texts: rows split at line breaks (\r\n, \r or \n),
// cells at runs of tabs and blanks. An empty line is a row with no cells, whose grid cells
// keep their texts; the empty lines at the end are no rows.
QList<QStringList> PastedRows(const QString& text);

// The grid of cell texts, with a spreadsheet's keys: Delete clears the selected cells,
// Ctrl+C copies the selected range as tab-separated rows, Ctrl+V pastes rows from the
// current cell on. The current cell always shows the focus, and keeps it after an edit.
class TStringGrid : public QTableWidget {
  Q_OBJECT
 public:
  TStringGrid(int rows, int columns, QWidget* parent);
  // The selected range (its bounding rectangle) as rows of tab-separated texts.
  QString SelectedText() const;
  // The rows of text (PastedRows) written from the current cell rightwards and down; what
  // lies beyond the grid's edge is dropped, and counted in leftOut. Returns the cells the
  // rows cover, from the current cell to the far edge of the longest row and the last, cut at
  // the grid's edge (x columns, y rows); empty where nothing was written.
  QRect Paste(const QString& text, qsizetype* leftOut = nullptr);
  // Makes a cell current and selects it alone, with the focus on the grid.
  void GoToCell(int row, int column);

 signals:
  // Cells changed from the keyboard (Delete, paste, a finished edit), in words.
  void CellsChanged(const QString& words);
  // A paste of rows wider or longer than the grid from where it went: the text, whole, and how
  // many of its values were left out.
  void PastedBeyond(const QString& text, qsizetype leftOut);
  // What the grid tells a screen reader beyond its focus: the cell an editor opens on, a
  // selected range.
  void Says(const QString& words);

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void focusInEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  void ClearSelected();
  void TellCurrentCell();
  QString CellsInWords(const QRect& cells) const;
  QString lastSelectionWords_;  // said once while the same range stays selected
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

// Return and Enter (without modifiers) press a button: installed on the button itself, or
// on an edit whose button it is.
class PressOnReturn : public QObject {
  Q_OBJECT
 public:
  explicit PressOnReturn(QAbstractButton* button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton* button_;
};

// Tells a screen reader a result where the user is, without moving the focus: an object of
// the notification kind, shown anew with each text (Orca speaks it as it is shown). It
// paints nothing and takes no space a sighted user would see.
class TAnnouncer : public QWidget {
  Q_OBJECT
 public:
  explicit TAnnouncer(QWidget* parent);
  void Say(const QString& text);
  QString Said() const { return accessibleName(); }
};
