#pragma once
// The command-line modes: colours and fields computed exactly as the window computes them,
// with no window and no display.
//   colourfield --colour MIN MAX VALUE        prints #RRGGBB
//   colourfield --render GRID --output FILE   writes the 200 x 200 picture (GRID or FILE "-")
// Needs a QCoreApplication (it sets the locale whose decimal separator numbers are read with).
#include <QIODevice>
#include <QStringList>
#include <optional>

// The usage lines, as --help and wrong usage show them.
extern const char* const kCommandLineUsage;

// Runs the mode that arguments (argv, program name first) ask for and returns the exit code:
// 0 done, 1 failed (the error's message on err, nothing written), 2 wrong usage. nullopt
// when they ask for neither mode.
std::optional<int> RunCommandLine(const QStringList& arguments, QIODevice& in, QIODevice& out,
                                  QIODevice& err);
