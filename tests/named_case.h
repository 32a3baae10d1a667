#pragma once
// Lets GoogleTest print a table row by its name rather than as raw bytes. Bring it into
// the namespace of the rows with `using ::operator<<;` so that GoogleTest finds it.
#include <ostream>

template <typename Case>
requires requires(const Case& c) { c.name; }
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }
