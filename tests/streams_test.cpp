// The command line's input stream and the atomic output file, used chunk by chunk as a
// streaming writer uses them, and the escaping of what messages quote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>

#include "io/input.h"
#include "io/output_file.h"
#include "picture/messages.h"
#include "runtime/errors.h"
#include "tests/named_case.h"

namespace {

using ::operator<<;

std::string Contents(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "(unreadable)";
}

void Put(const std::string& path, const std::string& bytes) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Bytes that tell where a misplaced chunk came from.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

class OutputFileTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
  QStringList Files() const {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  QTemporaryDir dir;
};

TEST_F(OutputFileTest, ChunksBecomeTheFileOnlyAtCommit) {
  const std::string target = Path("x.png");
  Put(target, "old");
  const std::string bytes = Pattern(3 << 20);
  {
    OutputFile file(target);
    EXPECT_FALSE(file.IsStream());
    for (std::size_t done = 0; done < bytes.size(); done += 4096) {
      file.Write(bytes.data() + done, std::min<std::size_t>(4096, bytes.size() - done));
      if (done == 1 << 20) {
        EXPECT_EQ(Contents(target), "old") << "the target changed part-way";
      }
    }
    EXPECT_EQ(Contents(target), "old");
    file.Commit();
  }
  EXPECT_EQ(Contents(target), bytes);
  EXPECT_EQ(Files(), QStringList{"x.png"});
}

TEST_F(OutputFileTest, WithoutCommitNothingChangesAndNothingIsLeft) {
  const std::string target = Path("x.png");
  Put(target, "old");
  {
    OutputFile file(target);
    file.Write("new", 3);
  }
  {
    OutputFile file(Path("new.png"));
    file.Write("new", 3);
  }
  EXPECT_EQ(Contents(target), "old");
  EXPECT_EQ(Files(), QStringList{"x.png"});
}

TEST_F(OutputFileTest, OpenDescriptorsAreWrittenIntoAsStreams) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  for (const std::string& path :
       {"/dev/fd/" + std::to_string(pipe[1]), "/proc/self/fd/" + std::to_string(pipe[1])}) {
    OutputFile file(path);
    EXPECT_TRUE(file.IsStream()) << path;
    file.Write("ab", 2);
    file.Write("c", 1);
    file.Commit();
    char got[4] = {};
    ASSERT_EQ(::read(pipe[0], got, sizeof got), 3);
    EXPECT_STREQ(got, "abc") << path;
  }
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_TRUE(Files().isEmpty());
}

TEST_F(OutputFileTest, ReplacingKeepsTheMode) {
  const std::string target = Path("x.png");
  Put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  OutputFile file(target);
  file.Write("new", 3);
  file.Commit();
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);
  EXPECT_EQ(Contents(target), "new");
}

TEST_F(OutputFileTest, FailuresNameThePathAndTheReason) {
  const std::string missing = Path("none/x.png");
  try {
    OutputFile file(missing);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot save " + missing + ": No such file or directory");
  }
  OutputFile full("/dev/full");
  EXPECT_TRUE(full.IsStream());
  try {
    full.Write("x", 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot save /dev/full: No space left on device");
  }
}

TEST(Input, ReadsChunkByChunkToTheEnd) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("grid.txt").toStdString();
  const std::string bytes = Pattern(100000);
  Put(path, bytes);
  Input input(path);
  EXPECT_EQ(input.Name(), path);
  std::string got;
  char buffer[999];
  for (std::size_t n; (n = input.Read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(input.Read(buffer, sizeof buffer), 0u) << "the end stays the end";
}

// A non-blocking pipe whose writer is slow: waited for, never taken as the end.
TEST(Input, WaitsForASlowNonBlockingWriter) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ASSERT_EQ(::fcntl(pipe[0], F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    ASSERT_EQ(::write(pipe[1], "442 ", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::write(pipe[1], "440\n", 4), 4);
    ::close(pipe[1]);
  });
  // Standard input, as a script's pipe would be: descriptor 0 for the time of the read.
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(pipe[0], STDIN_FILENO);
  std::string got;
  {
    Input input("-");
    EXPECT_EQ(input.Name(), "standard input");
    char buffer[64];
    for (std::size_t n; (n = input.Read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  writer.join();
  ::close(pipe[0]);
  EXPECT_EQ(got, "442 440\n");
}

struct ReadErrorCase {
  const char* name;
  std::string path;
  std::string message;
};

class InputErrors : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(InputErrors, AreReportedNeverTakenForTheEnd) {
  const ReadErrorCase& c = GetParam();
  try {
    Input input(c.path);
    char buffer[4096];
    while (input.Read(buffer, sizeof buffer) > 0) {
    }
    FAIL() << "read to the end without an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InputErrors,
    testing::Values(ReadErrorCase{"IoError", "/proc/self/mem",
                                  "Cannot read /proc/self/mem: Input/output error"},
                    ReadErrorCase{"Folder", "/", "Cannot read /: Is a directory"},
                    ReadErrorCase{"Missing", "/nonexistent/grid.txt",
                                  "Cannot read /nonexistent/grid.txt: No such file or directory"},
                    ReadErrorCase{"NameShownByteForByte", "/nonexistent/\xff.txt",
                                  "Cannot read /nonexistent/\\xFF.txt: No such file or directory"}),
    CaseName());

struct EscapeCase {
  const char* name;
  QString text;
  QString shown;
};

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, ControlAndFormatCharactersAreShownAsEscapes) {
  EXPECT_EQ(DisplayText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, Escapes,
    testing::Values(EscapeCase{"Escape", "a\x1b[2Jb", "a\\x1B[2Jb"},
                    EscapeCase{"Bell", "\x07", "\\x07"},
                    EscapeCase{"NextLineC1", QString(QChar(0x85)), "\\x85"},
                    EscapeCase{"CsiC1", QString(QChar(0x9B)) + "2J", "\\x9B2J"},
                    EscapeCase{"RightToLeftOverride", "x" + QString(QChar(0x202E)) + "gnp.exe",
                               "x\\u202Egnp.exe"},
                    EscapeCase{"ByteOrderMark", QString(QChar(0xFEFF)) + "1", "\\uFEFF1"},
                    EscapeCase{"ZeroWidthSpace", "1" + QString(QChar(0x200B)) + "2", "1\\u200B2"},
                    EscapeCase{"SoftHyphen", "a" + QString(QChar(0xAD)) + "b", "a\\xADb"},
                    EscapeCase{"TagCharacter", QString::fromUcs4(U"\U000E0041x"), "\\U000E0041x"},
                    EscapeCase{"LettersAndEmojiStay", QString::fromUcs4(U"é ∑ \U0001F600"),
                               QString::fromUcs4(U"é ∑ \U0001F600")}),
    CaseName());

struct BytesCase {
  const char* name;
  std::string bytes;
  QString shown;
};

class Bytes : public testing::TestWithParam<BytesCase> {};

TEST_P(Bytes, EveryNameReadsAsItIs) {
  EXPECT_EQ(FromUtf8(BytesText(GetParam().bytes)), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Bytes,
    testing::Values(BytesCase{"Utf8", "caf\xc3\xa9.png", QString::fromUcs4(U"café.png")},
                    BytesCase{"Latin1Byte", "caf\xe9.png", "caf\\xE9.png"},
                    BytesCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                    BytesCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
                    BytesCase{"Truncated", "a\xe2\x82", "a\\xE2\\x82"},
                    BytesCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                    BytesCase{"LeadingByteOrderMarkKept", "\xef\xbb\xbfx",
                              QString(QChar(0xFEFF)) + "x"},
                    BytesCase{"FourBytes", "\xf0\x9f\x98\x80", QString::fromUcs4(U"\U0001F600")}),
    CaseName());

}  // namespace
