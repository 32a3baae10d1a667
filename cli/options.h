#pragma once
// The command line's options, a row each: how each is spelt, what it takes, what the parser
// does with it and what the help says of it; and Qt's own options beside them, which start
// the window. One table for the parser and the help, so that they cannot disagree.
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"

// The modes an option goes with, as bits of Option::modes. The parser refuses an option in
// a mode it does nothing in (wrong usage), from these alone.
enum OptionMode : unsigned {
  kColourMode = 1,       // --colour
  kRenderMode = 2,       // --render
  kJoinMode = 4,         // --join
  kWindowFilesMode = 8,  // the window with grids named: how they are read and coloured
  kWindowMode = 16,      // the window alone
  kEveryMode = 31,       // --help, --help-all and --version, answered whatever else is given
};

// One row per option: how it is spelt, what it takes, the modes it goes with and what it
// does with what it takes.
// --option=value gives the first value in the same argument, as with every option here.
struct Option {
  const char* name;   // the long name, without "--"
  const char* alias;  // another spelling of it, or nullptr
  char letter;        // the short form, or 0
  int count;          // values it takes; -1: one, optional (the next argument, unless an option)
  const char* values;
  const char* missing;  // the usage message when values are missing, or nullptr for the usual
  unsigned modes;       // OptionMode bits: the modes it does something in
  const char* help;
  // Puts the values into the command line; throws std::string, the usage message, for a
  // value it cannot take. nullptr for --help, --help-all and --version.
  void (*take)(CommandLine&, const std::vector<std::string>&);
};

// Qt's own options, which start the window as they always have: Qt reads them there. Taken
// with one dash or two, their value next or after "=".
struct QtOption {
  const char* name;
  bool value;
  const char* help;
};

// Both tables, in the order the help lists them.
std::span<const Option> Options();
std::span<const QtOption> QtOptions();
