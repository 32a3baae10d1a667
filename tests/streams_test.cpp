// The command line's input stream and the atomic output file, used chunk by chunk as a
// streaming writer uses them, and the escaping of what messages quote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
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
  QStringList Files(const char* folder = ".") const {
    return QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  // Whether the folder's file system makes unnamed files (O_TMPFILE): else the writer names
  // its temporary from the start (vfat, NFS, CIFS, or this suite run with the writer's
  // no_tmpfile_preload library).
  bool UnnamedFiles() const {
    const int fd = ::open(dir.path().toLocal8Bit().constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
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

struct ModeCase {
  const char* name;
  mode_t mode;
};

class ReplacingKeeps : public OutputFileTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ReplacingKeeps, TheMode) {
  const std::string target = Path("x.png");
  Put(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), GetParam().mode), 0);
  OutputFile file(target);
  file.Write("new", 3);
  file.Commit();
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, GetParam().mode);
  EXPECT_EQ(Contents(target), "new");
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacingKeeps,
                         testing::Values(ModeCase{"ReadOnly", 0444}, ModeCase{"Private", 0600},
                                         ModeCase{"Executable", 0751}),
                         CaseName());

// The folder is opened once: a folder swapped for a link to another during the render does
// not send the file there. It lands in the folder that was opened, now under its new name.
TEST_F(OutputFileTest, FolderSwappedForALinkKeepsTheFileInTheFolderOpened) {
  ASSERT_TRUE(QDir(dir.path()).mkpath("out") && QDir(dir.path()).mkpath("elsewhere"));
  OutputFile file(Path("out/x.png"));
  file.Write("new", 3);
  ASSERT_EQ(::rename(Path("out").c_str(), Path("moved").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", Path("out").c_str()), 0);
  file.Commit();
  EXPECT_EQ(Contents(Path("moved/x.png")), "new");
  EXPECT_EQ(Files("moved"), QStringList{"x.png"});
  EXPECT_TRUE(Files("elsewhere").isEmpty()) << Files("elsewhere").join(' ').toStdString();
}

// A file beside another (a picture's world file) goes where the picture's links led, in the
// folder its write opened, and is named by that path; Path() is where the links lead.
TEST_F(OutputFileTest, FilesBesideGoWhereThePicturesLinksLed) {
  ASSERT_TRUE(QDir(dir.path()).mkpath("out/real"));
  Put(Path("out/real/map.png"), "old");
  ASSERT_EQ(::symlink("real/map.png", Path("out/b.png").c_str()), 0);
  ASSERT_EQ(::symlink("out/b.png", Path("a.png").c_str()), 0);
  {
    OutputFile picture(Path("a.png"));
    EXPECT_EQ(picture.Path(), Path("out/real/map.png"));
    OutputFile beside(picture, "map.pgw");
    EXPECT_EQ(beside.Path(), Path("out/real/map.pgw"));
    // Moved away during the render: the file still goes beside the picture.
    ASSERT_EQ(::rename(Path("out/real").c_str(), Path("out/moved").c_str()), 0);
    beside.Write("world", 5);
    beside.Commit();
  }
  EXPECT_EQ(Contents(Path("out/moved/map.pgw")), "world");
  EXPECT_EQ(Files(), QStringList{"a.png"});
  EXPECT_EQ(Files("out"), QStringList{"b.png"});
  EXPECT_EQ(Files("out/moved"), (QStringList{"map.pgw", "map.png"}));
}

// A folder removed during the render (it is empty while the new file has no name) and put
// back as a link: the render fails, nothing goes through the link.
TEST_F(OutputFileTest, FolderRemovedFailsTheCommit) {
  if (!UnnamedFiles()) GTEST_SKIP() << "a named temporary keeps the folder from being removed";
  ASSERT_TRUE(QDir(dir.path()).mkpath("out") && QDir(dir.path()).mkpath("elsewhere"));
  const std::string target = Path("out/x.png");
  OutputFile file(target);
  file.Write("new", 3);
  ASSERT_EQ(::rmdir(Path("out").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", Path("out").c_str()), 0);
  try {
    file.Commit();
    FAIL() << "committed into a removed folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot save " + target + ": No such file or directory");
  }
  EXPECT_TRUE(Files("elsewhere").isEmpty()) << Files("elsewhere").join(' ').toStdString();
}

// Where there are no unnamed files, the temporary has a short name beside the target while
// it is written, and is gone after the commit or without it; elsewhere nothing is seen.
TEST_F(OutputFileTest, NamedTemporaryOnlyWithoutUnnamedFiles) {
  const std::string target = Path("x.png");
  Put(target, "old");
  const bool unnamed = UnnamedFiles();
  for (const bool commit : {false, true}) {
    {
      OutputFile file(target);
      file.Write("new", 3);
      const QStringList during = Files();
      if (unnamed) {
        EXPECT_EQ(during, QStringList{"x.png"});
      } else {
        ASSERT_EQ(during.size(), 2) << during.join(' ').toStdString();
        const QString temporary = during[0] == "x.png" ? during[1] : during[0];
        EXPECT_TRUE(QRegularExpression("^\\.cf[a-z0-9]{6}$").match(temporary).hasMatch())
            << temporary.toStdString();
      }
      if (commit) file.Commit();
    }
    EXPECT_EQ(Files(), QStringList{"x.png"});
    EXPECT_EQ(Contents(target), commit ? "new" : "old");
  }
}

struct SignalCase {
  const char* name;
  int signal;
};

class SignalDuringTheWrite : public OutputFileTest,
                             public testing::WithParamInterface<SignalCase> {};

// In a child process: the writer part-way, then the signal. The process ends by the signal,
// as it would have without the writer, and leaves the old file and nothing else.
TEST_P(SignalDuringTheWrite, LeavesNoTemporary) {
  const std::string target = Path("x.png");
  Put(target, "old");
  const bool unnamed = UnnamedFiles();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputFile file(target);
    file.Write("new", 3);
    // Exit 3 if the temporary that the signal is to remove is not there to be removed.
    if (!unnamed && Files().size() != 2) ::_exit(3);
    ::raise(GetParam().signal);
    ::_exit(4);  // not reached: the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_EQ(Files(), QStringList{"x.png"});
  EXPECT_EQ(Contents(target), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheWrite,
                         testing::Values(SignalCase{"Term", SIGTERM},
                                         SignalCase{"Interrupt", SIGINT},
                                         SignalCase{"HangUp", SIGHUP}),
                         CaseName());

// A signal the program ignores (SIGHUP under nohup) stays ignored: the write goes on.
TEST_F(OutputFileTest, IgnoredSignalStaysIgnored) {
  const std::string target = Path("x.png");
  Put(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGHUP, SIG_IGN);
    int code = 0;
    try {
      OutputFile file(target);
      file.Write("new", 3);
      ::raise(SIGHUP);
      file.Commit();
    } catch (...) {
      code = 5;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents(target), "new");
  EXPECT_EQ(Files(), QStringList{"x.png"});
}

// A pipe or device behind a link: written into, the link kept, no file made.
TEST_F(OutputFileTest, LinksToStreamsAreFollowedAndKept) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", Path("x.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", Path("null.png").c_str()), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = ::open(Path("pipe").c_str(), O_RDONLY);
    char buffer[16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      got.append(buffer, std::size_t(n));
    ::close(fd);
  });
  for (const char* name : {"x.png", "null.png"}) {
    OutputFile file(Path(name));
    EXPECT_TRUE(file.IsStream()) << name;
    file.Write("abc", 3);
    file.Commit();
  }
  reader.join();
  EXPECT_EQ(got, "abc");
  struct stat status;
  ASSERT_EQ(::lstat(Path("x.png").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(::lstat(Path("pipe").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(Files(), (QStringList{"null.png", "pipe", "x.png"}));
}

struct RefusalCase {
  const char* name;
  const char* path;  // in the test's folder, or absolute
  const char* reason;
  void (*setup)(const std::string& folder);
};

class Refused : public OutputFileTest, public testing::WithParamInterface<RefusalCase> {};

// Told when the file is opened, before any byte is written, naming the path as given; the
// folder is left as it was.
TEST_P(Refused, WhenOpenedWithThePathAndTheReason) {
  const RefusalCase& c = GetParam();
  const std::string folder = dir.path().toStdString();
  if (c.setup) c.setup(folder);
  const QStringList before = Files();
  const std::string path = c.path[0] == '/' ? c.path : folder + '/' + c.path;
  try {
    OutputFile file(path);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot save " + path + ": " + c.reason);
  }
  EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Refused,
    testing::Values(
        RefusalCase{"MissingFolder", "none/x.png", "No such file or directory", nullptr},
        RefusalCase{"Folder", "sub", "Is a directory",
                    [](const std::string& d) { ::mkdir((d + "/sub").c_str(), 0700); }},
        RefusalCase{"FolderWithSlash", "sub/", "Is a directory",
                    [](const std::string& d) { ::mkdir((d + "/sub").c_str(), 0700); }},
        RefusalCase{"FileWithSlash", "x.png/", "Not a directory",
                    [](const std::string& d) { Put(d + "/x.png", "old"); }},
        RefusalCase{
            "DanglingLink", "x.png", "not writing through dangling symbolic link",
            [](const std::string& d) { ::symlink("nowhere/x.png", (d + "/x.png").c_str()); }},
        RefusalCase{"LinkLoop", "a.png", "Too many levels of symbolic links",
                    [](const std::string& d) {
                      ::symlink("b.png", (d + "/a.png").c_str());
                      ::symlink("a.png", (d + "/b.png").c_str());
                    }},
        RefusalCase{"DescriptorNotOpen", "/dev/fd/987", "No such file or directory", nullptr}),
    CaseName());

TEST_F(OutputFileTest, WriteFailuresNameThePathAndTheReason) {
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
