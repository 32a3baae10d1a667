#pragma once
// Table rows by their names: in GoogleTest's output and in the names of the tests.
#include <ostream>
#include <string>

// Lets GoogleTest print a table row by its name rather than as raw bytes. Bring it into
// the namespace of the rows with `using ::operator<<;` so that GoogleTest finds it.
template <typename Case>
requires requires(const Case& c) { c.name; }
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Names each instance of a parameterised test after its row:
// INSTANTIATE_TEST_SUITE_P(Rows, Test, testing::Values(...), CaseName()).
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string(info.param.name);
  }
};
