#pragma once
// The main window: the colour probe (Min, Max, Value, "Color", swatch) beside the field view
// (a 3 x 3 grid, "Button1", the 200 x 200 field image in its bevel).
#include <QAction>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "controls.h"
#include "picture/readout.h"

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TImage* Image1;
  QPushButton* Button1;
  TShape* Shape1;
  QPushButton* BitBtn1;
  TLabeledEdit* Edit_Min;
  TLabeledEdit* Edit_Max;
  TLabeledEdit* Edit_Value;
  TStringGrid* StringGrid1;
  TBevel* Bevel1;

  // Event handlers; each runs to completion and may throw (the error display shows it).
  void FormCreate();
  void Button1Click();
  void BitBtn1Click();

 protected:
  // Hover tips over the field image and the swatch; the keys of the image, the swatch and
  // the buttons.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateCopyActions();
  void SaveImage();
  bool KeyPressed(QWidget* control, const QKeyEvent& key);
  void MoveProbe(const QKeyEvent& key);
  void ShowProbe();
  void PopUpMenu(QWidget* control);
  void DescribePicture();

  // What the pictures on screen were made from, for their tips: the grid of the last
  // complete render (GridValues may since hold the cells of a failed one) and the numbers
  // of the last colour.
  double renderedGrid_[3][3] = {};
  std::optional<Probe> probe_;
  // The point of the field image the arrow keys move over, and whether it is being shown.
  QPoint probePoint_;
  bool probing_ = false;
};

// Asks where to save the picture and returns the path, empty when the user cancels. By
// default the desktop's save dialog; tests put an answer here instead.
using SaveFileDialog = std::function<QString(QWidget* parent)>;
void SetSaveFileDialog(SaveFileDialog dialog);

// The one main window, set when it is created.
extern TForm1* Form1;
