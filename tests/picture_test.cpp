// Saving the picture: from the window (Ctrl+S, the context menu) and SavePicture's failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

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
    SetSaveFileDialog([this](QWidget*) {
      ++asked;
      return answer;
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

  QTemporaryDir dir;
  QString answer;
  int asked = 0;
};

// The picture as shown, and byte for byte the file the command line writes for the same
// grid: one encoder for each format.
TEST_F(SaveTest, CtrlSWritesThePictureAsShown) {
  ASSERT_NE(SaveAction(), nullptr);
  EXPECT_FALSE(SaveAction()->isEnabled()) << "nothing to save before a picture";
  Click(form->Button1);
  EXPECT_TRUE(SaveAction()->isEnabled());
  const struct {
    const char* name;
    const char* format;
  } files[] = {{"field.png", "PNG"}, {"field.bmp", "BMP"}, {"field.ppm", "PPM"}};
  QFile grid(Path("start.txt"));
  ASSERT_TRUE(grid.open(QIODevice::WriteOnly));
  grid.write(kStartLines.c_str());
  grid.close();
  for (const auto& f : files) {
    answer = Path(f.name);
    form->Image1->setFocus();
    QTest::keyClick(form->Image1, Qt::Key_S, Qt::ControlModifier);
    const QByteArray bytes = Contents(answer);
    const QImage saved = QImage::fromData(bytes, f.format);
    ASSERT_FALSE(saved.isNull()) << f.name;
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), form->Image1->Picture()) << f.name;
    const QString rendered = Path(QStringLiteral("command_line_") + f.name);
    ASSERT_EQ(RunWith({"--render", grid.fileName(), "--output", rendered}).code, 0);
    EXPECT_TRUE(bytes == Contents(rendered)) << f.name;
    QFile::remove(rendered);
  }
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(shown.empty());
}

TEST_F(SaveTest, CancelledDialogWritesNothing) {
  Click(form->Button1);
  answer.clear();
  SaveAction()->trigger();
  EXPECT_EQ(asked, 1);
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
  const auto Save = [&](const QString& path) {
    shown.clear();
    answer = path;
    SaveAction()->trigger();
    return shown.size() == 1 ? shown[0].text : QString("(no error shown)");
  };

  EXPECT_EQ(Save(Path("field.xyz")), DisplayText("Cannot save " + Path("field.xyz") +
                                                 ": unknown image format 'xyz'; it can be one of " +
                                                 SaveFormats().join(", ") + "."));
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
