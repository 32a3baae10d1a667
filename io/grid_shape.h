#pragma once
// What every grid reader asks of a grid's size, and the words it fails with.
#include <cstddef>
#include <string>

#include "io/grid_file.h"

// "1 row", "3 rows".
std::string Counted(std::size_t n, const char* one, const char* many);

// The most values a grid may hold under limits (an int counts them).
std::size_t MaxGridValues(const GridLimits& limits);

// Throws Exception "a grid needs at least 2 rows and 2 columns; this one has 1 row and 3
// columns", or "no numbers: ..." where either is 0.
[[noreturn]] void FailTooSmall(std::size_t rows, std::size_t columns);

// Throws Exception "too many numbers: a grid holds at most N".
[[noreturn]] void FailTooMany(std::size_t maxValues);
