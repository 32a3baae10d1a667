#pragma once
// The main window: the colour probe (Min, Max, Value, "Color", swatch) beside the field view
// (a 3 x 3 grid, "Button1", the 200 x 200 field image in its bevel).
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "controls.h"
#include "window/readout.h"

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
  void showEvent(QShowEvent* event) override;
  // Grid files dropped on the window open in field windows.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void Connect();
  // Runs a handler; after an error box the focus goes to the text that failed.
  void Run(void (TForm1::*handler)());
  // Asks for a path and saves; a failed save shows its error and asks again at that path.
  void SaveImage();
  // Where the window stands: at its place where it fits on the screen, moved onto the
  // screen where it does not (a large scale factor on a small screen).
  void KeepOnScreen();

  // Says results where the user is, for the screen reader.
  TAnnouncer* Announcer;
  // The text that failed in the handler running, if any: an edit, a grid cell, or the grid.
  QLineEdit* faultEdit_ = nullptr;
  std::optional<QPoint> faultCell_;  // (column, row)
  bool faultGrid_ = false;
  bool placed_ = false;
  // Where the save dialog opens: the last path typed into it, saved or not.
  QString savePath_ = QStringLiteral("field.png");
};

// Asks where to save a picture, in a dialog of that title starting at suggested, and returns
// the path, empty when the user cancels. By default the desktop's save dialog; tests put an
// answer here instead.
using SaveFileDialog =
    std::function<QString(QWidget* parent, const QString& title, const QString& suggested)>;
void SetSaveFileDialog(SaveFileDialog dialog);
QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested);
// Asks as AskSavePath does (at path, which then holds the path given) and saves there with
// save, until it is saved or the user gives up: after a failure, the error box, then the
// dialog again at the path typed, to be mended. Whether it was saved.
bool SaveAsked(QWidget* parent, const QString& title, QString& path,
               const std::function<void(const QString& path)>& save);

// Asks which grids to open; empty when the user cancels. Tests put an answer here instead.
using OpenFileDialog = std::function<QStringList(QWidget* parent)>;
void SetOpenFileDialog(OpenFileDialog dialog);
QStringList AskOpenPaths(QWidget* parent);

// The one main window, set when it is created.
extern TForm1* Form1;
