// Saving the picture: from the window (Ctrl+S, the context menu) and SavePicture's failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <csignal>

#include "io/output_file.h"
#include "picture/write_picture.h"
#include "tests/form_fixture.h"

namespace {

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SaveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Each answer once, then a cancel: a failed save asks again.
    SetSaveFileDialog([this](QWidget*, const QString&, const QString& offered) {
      suggested << offered;
      return answers.isEmpty() ? QString() : answers.takeFirst();
    });
  }
  void TearDown() override {
    SetSaveFileDialog(nullptr);
    FormTest::TearDown();
  }
  QAction* SaveAction() const {
    for (QAction* action : form->Image1->actions())
      if (action->text() == QStringLiteral("Save Image\u2026")) return action;
    return nullptr;
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
  // Files in the folder: a failed save leaves no temporary file behind.
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files); }

  QString Said() const { return form->findChild<TAnnouncer*>()->Said(); }

  QTemporaryDir dir;
  QStringList answers;
  QStringList suggested;  // what the dialog opened at, each time it was asked
};

// The picture as shown, and byte for byte the file the command line writes for the same
// grid: one encoder for each format.
TEST_F(SaveTest, CtrlSWritesThePictureAsShown) {
  ASSERT_NE(SaveAction(), nullptr);
  // Before a picture: said, and no dialog.
  form->Image1->setFocus();
  QTest::keyClick(form->Image1, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Said(), "No field drawn yet");
  EXPECT_TRUE(suggested.isEmpty());
  Click(form->Button1);
  const struct {
    const char* name;
    const char* format;
  } files[] = {{"field.png", "PNG"}, {"field.bmp", "BMP"}, {"field.ppm", "PPM"}};
  QFile grid(Path("start.txt"));
  ASSERT_TRUE(grid.open(QIODevice::WriteOnly));
  grid.write(kStartLines.c_str());
  grid.close();
  for (const auto& f : files) {
    const QString answer = Path(f.name);
    answers = {answer};
    form->Image1->setFocus();
    QTest::keyClick(form->Image1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Said(), QStringLiteral("Saved ") + f.name);
    const QByteArray bytes = Contents(answer);
    const QImage saved = QImage::fromData(bytes, f.format);
    ASSERT_FALSE(saved.isNull()) << f.name;
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), form->Image1->Picture()) << f.name;
    // The command line draws every node: its 201 x 201 picture at 100 pixels a node holds the
    // window's as its top-left 200 x 200.
    const QString rendered = Path(QStringLiteral("command_line_") + f.name);
    ASSERT_EQ(RunWith({"--render", grid.fileName(), "--cell", "100", "--output", rendered}).code,
              0);
    const QImage whole = QImage::fromData(Contents(rendered), f.format);
    ASSERT_EQ(whole.size(), QSize(201, 201)) << f.name;
    EXPECT_EQ(whole.copy(0, 0, 200, 200).convertToFormat(QImage::Format_RGB32),
              form->Image1->Picture())
        << f.name;
    QFile::remove(rendered);
  }
  // Each dialog opens at the path saved last.
  EXPECT_EQ(suggested, QStringList({"field.png", Path("field.png"), Path("field.bmp")}));
  EXPECT_TRUE(shown.empty());
}

TEST_F(SaveTest, CancelledDialogWritesNothing) {
  Click(form->Button1);
  answers.clear();
  SaveAction()->trigger();
  EXPECT_EQ(suggested.size(), 1);
  EXPECT_TRUE(Files().isEmpty());
  EXPECT_TRUE(shown.empty());
}

// Limits the size of files this process writes, so that a write fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_;
  void (*previous_)(int);
};

TEST_F(SaveTest, FailuresAreShownAndKeepTheExistingFile) {
  Click(form->Button1);
  const QString existing = Path("field.png");
  {
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the old picture");
  }
  // A failed save shows its error, then asks again at the path typed (here cancelled).
  const auto Save = [&](const QString& path) {
    shown.clear();
    suggested.clear();
    answers = {path};
    SaveAction()->trigger();
    EXPECT_EQ(suggested.size(), 2);
    EXPECT_EQ(suggested.value(1), path) << "asked again at the path typed";
    return shown.size() == 1 ? shown[0].text : QString("(no error shown)");
  };

  // Whole, however long the path and the list: the box cuts only a long quoted value.
  EXPECT_EQ(Save(Path("field.xyz")), "Cannot save " + Path("field.xyz") +
                                         ": unknown image format 'xyz' (" +
                                         SaveFormats().join(", ") + ")");
  EXPECT_EQ(Save(Path("none/field.png")),
            "Cannot save " + Path("none/field.png") + ": No such file or directory.");
  {
    FileSizeLimit full(64);  // the PNG needs more than this
    EXPECT_TRUE(Save(existing).startsWith("Cannot save " + existing + ": ")) << shown.size();
  }
  if (geteuid() != 0) {  // permissions do not stop root
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(Save(existing).startsWith("Cannot save " + existing + ": "));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  EXPECT_EQ(Contents(existing), "the old picture");
  EXPECT_EQ(Files(), QStringList{"field.png"});
}

// The real box with a message longer than a line, its path with no blank: all of it shown
// (the reason, the path, the missing folder's name), wrapped within the screen.
TEST_F(SaveTest, LongMessageShownWholeWithinTheScreen) {
  Click(form->Button1);
  const QString path =
      Path(QString("measurementsfromthenorthfieldstation/december2026/rawgrids/").repeated(4) +
           "heat-map.png");
  SetErrorDisplay(nullptr);
  QString text;
  QRect box, screen;
  QTimer::singleShot(0, [&] {
    auto* shownBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(shownBox, nullptr);
    text = shownBox->text();
    box = shownBox->frameGeometry();
    screen = shownBox->screen()->availableGeometry();
    shownBox->accept();
  });
  answers = {path};
  SaveAction()->trigger();
  EXPECT_EQ(text, "Cannot save " + path + ": No such file or directory.");
  EXPECT_TRUE(screen.contains(box)) << box.width() << " x " << box.height();
}

}  // namespace

// The Save dialog offers every format the save writes, PNG first, each by its extension.
TEST(SaveDialog, OffersOneFilterPerFormat) {
  const QStringList filters = SaveDialogFilters().split(";;");
  ASSERT_EQ(filters.size(), SaveFormats().size() + 1);
  EXPECT_EQ(filters.front(), "PNG image (*.png)");
  EXPECT_EQ(filters.back(), "All files (*)");
  for (const QString& format : SaveFormats())
    EXPECT_TRUE(filters.contains(QStringLiteral("%1 image (*.%2)").arg(format.toUpper(), format)) ||
                format == "png")
        << format.toStdString();
  EXPECT_TRUE(filters.contains("BMP image (*.bmp)"));
}

// ---- The field as a picture: RenderPicture and ImageTarget --------------------------------

namespace {

using ::operator<<;  // table rows print by name

TEST(RenderPicture, TheWindowsGridIsTheExactModelsPicture) {
  const Grid grid = LoadGrid(kStartGrid);
  const QImage picture = RenderPicture(FieldLayout{grid.View()}, {440, 470}, 200, 200);
  ASSERT_EQ(picture.size(), QSize(200, 200));
  EXPECT_EQ(picture.format(), QImage::Format_RGB32);
  EXPECT_EQ(Digest(picture), kStartGridDigest);
  // The window's is the top-left of the whole, which draws the last row and column too.
  const QImage whole = RenderPicture(FieldLayout{grid.View()}, {440, 470});
  ASSERT_EQ(whole.size(), QSize(201, 201));
  EXPECT_EQ(whole.copy(0, 0, 200, 200), picture);
  EXPECT_EQ(whole.pixel(200, 200), 0xFF0000FFu);  // node [2][2], 440: blue
}

struct PictureShape {
  const char* name;
  Grid grid;
  int spacing;
  QSize size;
};

class RenderPictureOfAnyShape : public testing::TestWithParam<PictureShape> {};

TEST_P(RenderPictureOfAnyShape, IsThePixelByPixelPicture) {
  const PictureShape& c = GetParam();
  const FieldLayout field{c.grid.View(), c.spacing};
  const GridRange range = RangeOf(field.grid);
  const QImage picture = RenderPicture(field, range);
  ASSERT_EQ(picture.size(), c.size);
  EXPECT_EQ(picture, PixelByPixelPicture(field, range));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RenderPictureOfAnyShape,
    testing::Values(
        PictureShape{"OnePixelANode", ColumnsOf({{0, 1}, {2, 3}}), 1, {2, 2}},
        PictureShape{"FourColumnsThreeRowsSpacing7",
                     ColumnsOf({{5, -2, 9}, {0, 0, 0}, {1e-3, 7, -7}, {3, 3, 8}}),
                     7,
                     {22, 15}},
        PictureShape{"TallNarrow", ColumnsOf({{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}}), 3, {4, 16}},
        PictureShape{"WideRowsOfOddLength", ColumnsOf({{1, 9}, {4, 2}, {7, 7}}), 333, {667, 334}}),
    CaseName());

// Lines further apart than a row's pixels (an image over memory of its own): each pixel
// lands in its line, the bytes between lines untouched.
TEST(ImageTarget, KeepsToEachLineWhereverTheLinesLie) {
  const Grid grid = ColumnsOf({{5, -2, 9}, {0, 0, 0}, {1e-3, 7, -7}, {3, 3, 8}});
  const FieldLayout field{grid.View(), 7};
  const GridRange range = RangeOf(field.grid);
  constexpr int kWidth = 22, kHeight = 15, kStride = kWidth * 4 + 12;
  std::vector<uchar> memory(kStride * kHeight, 0xA5);
  QImage picture(memory.data(), kWidth, kHeight, kStride, QImage::Format_RGB32);
  ImageTarget target(picture);
  RenderField(field, range.Min, range.Max, target, 0, kHeight);
  EXPECT_EQ(picture, PixelByPixelPicture(field, range));
  for (int y = 0; y < kHeight; ++y) {
    for (int i = kWidth * 4; i < kStride; ++i) ASSERT_EQ(memory[y * kStride + i], 0xA5) << y;
  }
}

TEST(RenderPicture, ThrowsAndGivesNoPicture) {
  const Grid flat = ColumnsOf({{7, 7}, {7, 7}});
  EXPECT_THROW_MSG(RenderPicture(FieldLayout{flat.View()}, {7, 7}), EInvalidOp,
                   "Invalid floating point operation");
  const Grid steep = ColumnsOf({{0, 1.7976931348623157e308}, {0, -1.7976931348623157e308}});
  EXPECT_THROW_MSG(RenderPicture(FieldLayout{steep.View(), 4}, {0, 1}), EOverflow,
                   "Floating point overflow");
  const Grid wide = ColumnsOf({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  EXPECT_THROW_MSG(RenderPicture(FieldLayout{wide.View(), 1 << 29}, {0, 4}), Exception,
                   "Cannot make a picture of 1610612737 x 536870913 pixels in memory");
}

struct NoDataFormat {
  const char* name;
  const char* format;
  bool transparent;  // whether the format keeps no-data transparent
  bool exact;        // whether it keeps every colour
};

class WrittenByQtWithNoData : public testing::TestWithParam<NoDataFormat> {};

// A format that keeps alpha gets an ARGB image, no-data transparent and every other pixel
// opaque; one that does not, the colour asked for no-data.
TEST_P(WrittenByQtWithNoData, TransparentWhereKeptAndTheColourElsewhere) {
  const NoDataFormat& c = GetParam();
  // The middle node is no-data: at 20 pixels a node a 40 x 40 block around it shows none.
  const Grid grid = ColumnsOf({{0, 1, 2}, {3, NAN, 5}, {6, 7, 8}});
  const FieldLayout field{grid.View(), 20};
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("nodata.") + c.format).toStdString();
  StreamOptions options;
  options.noDataAlpha = true;
  options.noDataColour = 0x00806040;
  {
    OutputFile file(path);
    WritePicture(field, 0, 8, path, c.format, options, file);
    file.Commit();
  }
  const QImage back(QString::fromStdString(path));
  ASSERT_FALSE(back.isNull());
  ASSERT_EQ(back.hasAlphaChannel(), c.transparent);
  const QImage argb = back.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const double value = SampleField(field, x, y);
      const QRgb got = argb.pixel(x, y);
      if (!std::isnan(value)) {
        if (c.exact) {
          ASSERT_EQ(got, ToQRgb(ValueToColor(0, 8, value))) << x << ", " << y;
        }
        continue;
      }
      if (c.transparent) {
        ASSERT_EQ(qAlpha(got), 0) << x << ", " << y;
      } else if (c.exact || (std::abs(x - 20) < 10 && std::abs(y - 20) < 10)) {
        // A lossy format is near the colour away from the block's edges.
        const int tolerance = c.exact ? 0 : 16;
        EXPECT_NEAR(qRed(got), 0x40, tolerance) << x << ", " << y;
        EXPECT_NEAR(qGreen(got), 0x60, tolerance) << x << ", " << y;
        EXPECT_NEAR(qBlue(got), 0x80, tolerance) << x << ", " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenByQtWithNoData,
                         testing::Values(NoDataFormat{"Icon", "ico", true, true},
                                         NoDataFormat{"Xpm", "xpm", true, true},
                                         NoDataFormat{"Jpeg", "jpg", false, false}),
                         CaseName());

}  // namespace
