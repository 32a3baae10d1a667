#pragma once
// One pass over a grid before it is drawn: its range, its no-data, its infinities, and a
// check of its values that tells one render's grid from another's.
#include <cstdint>
#include <functional>
#include <string>

#include "colour/words.h"
#include "io/node_source.h"

struct GridSurvey {
  // The smallest and largest value that is not no-data, as RangeOf finds them (compared
  // column by column, so that of 0 and -0 the first in that order stands). Unset (0, 0)
  // where every node is no-data.
  GridRange range{0, 0};
  long long values = 0;       // nodes that hold a value
  long long noData = 0;       // nodes that are no-data
  long long innerNoData = 0;  // of those, the ones outside the last row and the last column
  std::uint64_t check = 0;    // of every node's bits and place, in any order of reading
  // The extremes' values (as range has them), how many nodes hold each, and the first of
  // them in reading order.
  Extreme lowest, highest;
};

// Told after each band read: the nodes surveyed so far and all of them. What it throws stops
// the survey there (a window's reader, closed meanwhile, stops a survey of minutes so).
using SurveyProgress = std::function<void(long long surveyed, long long nodes)>;

// Reads every node of source once, in bands of rows within a few MiB, and surveys them.
// Throws Exception for the first infinite node in column order ("row 3, column 2: inf is not
// a finite number", counted from 1), and what source and progress throw.
GridSurvey SurveyGrid(const NodeSource& source, const SurveyProgress& progress = {});
