#pragma once
// The command line run in this process, as the executable runs it: the arguments parsed,
// the mode answered with descriptors 0, 1 and 2 on files, and what it wrote read back.
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/modes.h"
#include "tests/support.h"

// Texts print as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// The start grid as --render reads it.
inline const std::string kStartLines = GridLines(kStartGrid);

struct Outcome {
  std::optional<int> code;  // none when the window is to start
  QByteArray out, err;
};

inline QByteArray ReadBack(std::FILE* file) {
  std::rewind(file);
  QByteArray bytes;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.append(buffer, static_cast<qsizetype>(got));
  std::fclose(file);
  return bytes;
}

// Parses the arguments and runs the mode they ask for with descriptors 0, 1 and 2 on files,
// as the executable would (its pictures written by pictures where given).
inline Outcome RunWith(const QStringList& arguments, const QByteArray& input = {},
                       const PictureWriter* pictures = nullptr) {
  std::vector<std::string> argv{"colourfield"};
  for (const QString& argument : arguments) argv.push_back(argument.toStdString());
  const CommandLine command = ParseCommandLine(argv);
  Outcome run;
  if (command.mode == CommandLine::Mode::kWindow) return run;
  std::FILE* files[3] = {std::tmpfile(), std::tmpfile(), std::tmpfile()};
  std::fwrite(input.constData(), 1, static_cast<std::size_t>(input.size()), files[0]);
  std::rewind(files[0]);
  std::fflush(stdout);
  std::fflush(stderr);
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = dup(fd);
    dup2(fileno(files[fd]), fd);
  }
  run.code = pictures ? RunCommandLineWith(command, *pictures, nullptr) : RunCommandLine(command);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  std::fclose(files[0]);
  run.out = ReadBack(files[1]);
  run.err = ReadBack(files[2]);
  return run;
}
