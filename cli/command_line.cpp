#include "cli/command_line.h"

#include <QFile>

#include "colour/field.h"
#include "colour/words.h"
#include "picture/messages.h"
#include "picture/picture.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

const char* const kCommandLineUsage =
    "Usage: colourfield --colour MIN MAX VALUE\n"
    "       colourfield --render GRID --output FILE\n";

namespace {

// Wrong usage: what is wrong, then how it is used.
struct UsageError {
  QString reason;
};

// A failure to report with the error's message, exit code 1.
void Fail(const QString& message) { throw Exception(message.toStdString()); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Three lines of three numbers separated by blanks or tabs, rows top to bottom, as the
// cell texts [column][row]. Blank lines and a CR before each line break are ignored.
GridTexts ParseGrid(const QByteArray& bytes) {
  GridTexts cells;
  int row = 0;
  for (QByteArray line : bytes.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    std::vector<std::string> numbers;
    for (qsizetype i = 0; i < line.size();) {
      if (IsBlank(line[i])) {
        ++i;
        continue;
      }
      const qsizetype start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      numbers.emplace_back(line.constData() + start, i - start);
    }
    if (numbers.empty()) continue;
    if (numbers.size() != 3 || row == 3)
      throw UsageError{"GRID must be three lines of three numbers"};
    for (int c = 0; c < 3; ++c) cells[c][row] = std::move(numbers[c]);
    ++row;
  }
  if (row != 3) throw UsageError{"GRID must be three lines of three numbers"};
  return cells;
}

QByteArray ReadGrid(const QString& path, QIODevice& in) {
  if (path == "-") return in.readAll();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    Fail(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  return file.readAll();
}

// Every byte or the reason why not: standard output may be a full disk or a closed pipe.
void Write(QIODevice& out, const QByteArray& bytes) {
  if (!WriteAll(out, bytes))
    Fail(QStringLiteral("Cannot write the output: %1").arg(out.errorString()));
}

// The arguments after the program name: --colour MIN MAX VALUE.
int Colour(const QStringList& arguments, QIODevice& out) {
  if (arguments.size() != 4 || arguments[0] != "--colour")
    throw UsageError{"--colour takes three numbers: MIN MAX VALUE"};
  const double Min = StrToFloat(arguments[1].toStdString());
  const double Max = StrToFloat(arguments[2].toStdString());
  const double Value = StrToFloat(arguments[3].toStdString());
  Write(out, QByteArray::fromStdString(HexColour(ValueToColor(Min, Max, Value)) + '\n'));
  return 0;
}

int Render(const QStringList& arguments, QIODevice& in, QIODevice& out) {
  QString grid, output;
  for (qsizetype i = 0; i < arguments.size(); i += 2) {
    QString* target = arguments[i] == "--render"   ? &grid
                      : arguments[i] == "--output" ? &output
                                                   : nullptr;
    if (!target) throw UsageError{QStringLiteral("unexpected argument '%1'").arg(arguments[i])};
    if (i + 1 == arguments.size()) throw UsageError{arguments[i] + " needs a value"};
    if (!target->isNull()) throw UsageError{arguments[i] + " is given twice"};
    *target = arguments[i + 1];
  }
  if (grid.isNull()) throw UsageError{"--render GRID is missing"};
  if (output.isNull()) throw UsageError{"--output FILE is missing"};

  const GridTexts cells = ParseGrid(ReadGrid(grid, in));
  // Rendered whole before anything is written: a failed render leaves no file.
  const QImage picture = RenderPicture(LoadGrid(cells));
  if (output == "-") {
    Write(out, PngBytes(picture));
  } else {
    SavePicture(picture, output);
  }
  return 0;
}

}  // namespace

std::optional<int> RunCommandLine(const QStringList& arguments, QIODevice& in, QIODevice& out,
                                  QIODevice& err) {
  const QStringList rest = arguments.mid(1);
  const bool colour = rest.contains("--colour");
  if (!colour && !rest.contains("--render") && !rest.contains("--output")) return std::nullopt;
  try {
    return colour ? Colour(rest, out) : Render(rest, in, out);
  } catch (const UsageError& e) {
    err.write(("colourfield: " + e.reason + '\n').toUtf8() + kCommandLineUsage);
    return 2;
  } catch (...) {
    err.write(
        ("colourfield: " + DisplayText(ErrorText(CurrentExceptionMessage())) + '\n').toUtf8());
    return 1;
  }
}
