#include "io/text_grid.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "colour/words.h"
#include "io/grid_shape.h"
#include "io/node_store.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Each complete row of values, as it is read.
using RowSink = std::function<void(const double* values, std::size_t columns)>;

// "nan" in any case, as numpy, R and spreadsheets write a missing value: a node with no data.
bool IsNanText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' &&
         (text[2] | 0x20) == 'n';
}

class TextGrid {
 public:
  TextGrid(const GridLimits& limits, RowSink sink)
      : limits_(limits),
        sink_(std::move(sink)),
        maxValues_(MaxGridValues(limits)),
        separator_(LocaleDecimalSeparator()),
        delimiter_(separator_ == "," ? ';' : ',') {}

  void Read(ChunkReader& bytes) {
    while (bytes.Size() > 0 || bytes.More()) {
      if (StartsComment(std::string_view(bytes.Data(), bytes.Size()))) {
        // Skipped without being held, however long.
        bytes.SkipUntil('\n');
      } else if (const auto line = bytes.Until('\n', limits_.maxLineBytes, carry_)) {
        Line(*line);
      } else {
        SkipLongComment(bytes);
      }
      if (bytes.Size() == 0 && !bytes.More()) break;
      bytes.Consume(1);  // the line break
      ++line_;
    }
  }

  // Throws what is wrong with the grid as a whole, once every row has been read.
  void Finish() const {
    if (rows_ < 2 || columns_ < 2) FailTooSmall(rows_, columns_);
    if (badRow_ > 0) {
      throw Exception(CellPlace(static_cast<int>(badRow_ - 1), static_cast<int>(badColumn_ - 1)) +
                      ": " + EConvertError(badText_).Message());
    }
  }
  std::size_t Rows() const { return rows_; }
  std::size_t Columns() const { return columns_; }

 private:
  // Whether a line that starts with these bytes is a comment: its first non-blank is '#'.
  // False where they are all blanks (the rest of the line tells).
  static bool StartsComment(std::string_view start) {
    const std::size_t first = start.find_first_not_of(" \t");
    return first != std::string_view::npos && start[first] == '#';
  }

  // After a line longer than the bound, whose first bytes are in carry_: skips the rest if it
  // is a comment, fails otherwise.
  void SkipLongComment(ChunkReader& bytes) {
    bool comment = StartsComment(carry_);
    if (carry_.find_first_not_of(" \t") == std::string::npos) {
      bytes.SkipUntil([](char c) { return !IsBlank(c); });
      comment = (bytes.Size() > 0 || bytes.More()) && bytes.Data()[0] == '#';
    }
    if (!comment) {
      throw Exception("line " + std::to_string(line_) + " is longer than " +
                      std::to_string(limits_.maxLineBytes) + " bytes");
    }
    bytes.SkipUntil('\n');
  }

  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return;
    if (!formatKnown_) {
      // The first row tells CSV from numbers between blanks.
      csv_ = line.find(delimiter_) != std::string_view::npos ||
             line.find('"') != std::string_view::npos;
      formatKnown_ = true;
    }
    ++rows_;
    column_ = 0;
    row_.clear();
    if (csv_) {
      SplitCsv(line);
    } else {
      SplitBlanks(line.substr(i));
    }
    if (rows_ == 1) {
      columns_ = column_;
      if (columns_ >= 2 && limits_.onShape) limits_.onShape(static_cast<long long>(columns_), 0);
    } else if (column_ != columns_) {
      throw Exception("row " + std::to_string(rows_) + " has " +
                      Counted(column_, "number", "numbers") + ", row 1 has " +
                      std::to_string(columns_));
    }
    sink_(row_.data(), row_.size());
  }

  void SplitBlanks(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t start = i;
      while (i < n && !IsBlank(line[i])) ++i;
      Cell(line.substr(start, i - start));
      while (i < n && IsBlank(line[i])) ++i;
    }
  }

  // Fields between delimiters; a field in double quotes may hold the delimiter, and "" for a
  // quote. A quote that is not closed, or text behind the closing one, leaves the field as it
  // stands (and so not a number).
  void SplitCsv(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
      std::size_t j = i;
      while (j < n && IsBlank(line[j])) ++j;
      std::size_t end = std::string_view::npos;
      if (j < n && line[j] == '"') {
        quoted_.clear();
        bool closed = false;
        std::size_t k = j + 1;
        while (k < n) {
          if (line[k] != '"') {
            quoted_ += line[k++];
          } else if (k + 1 < n && line[k + 1] == '"') {
            quoted_ += '"';
            k += 2;
          } else {
            closed = true;
            ++k;
            break;
          }
        }
        while (k < n && IsBlank(line[k])) ++k;
        if (closed && (k == n || line[k] == delimiter_)) {
          Cell(quoted_);
          end = k;
        } else {
          end = std::min(n, line.find(delimiter_, k));
          Cell(line.substr(i, end - i));
        }
      } else {
        end = std::min(n, line.find(delimiter_, i));
        Cell(line.substr(i, end - i));
      }
      if (end >= n) break;
      i = end + 1;
    }
  }

  void Cell(std::string_view text) {
    if (values_ >= maxValues_) FailTooMany(maxValues_);
    ++values_;
    ++column_;
    double value = 0;
    // Behind a bad cell in column order nothing more needs converting.
    if (badRow_ == 0 || column_ < badColumn_) {
      if (TryStrToFloat(text, separator_, value)) {
      } else if (IsNanText(text)) {
        value = std::numeric_limits<double>::quiet_NaN();
      } else {
        badRow_ = rows_;
        badColumn_ = column_;
        badText_.assign(text);
        value = 0;
      }
    }
    row_.push_back(value);
  }

  const GridLimits& limits_;
  const RowSink sink_;
  const std::size_t maxValues_;
  const std::string separator_;
  const char delimiter_;
  std::string carry_;  // a line longer than a chunk
  bool formatKnown_ = false, csv_ = false;
  std::size_t line_ = 1;  // of the input, for the bound on a line
  std::size_t rows_ = 0, columns_ = 0, column_ = 0;
  std::size_t values_ = 0;
  std::vector<double> row_;  // the row being read
  std::string quoted_;
  // The first cell in column order that is not a number (row 0: none yet).
  std::size_t badRow_ = 0, badColumn_ = 0;
  std::string badText_;
};

}  // namespace

Grid ReadTextGrid(ChunkReader& bytes, const GridLimits& limits) {
  std::vector<double> values;  // row by row, as the grid holds them: moved in, held once
  TextGrid text(limits, [&](const double* row, std::size_t columns) {
    values.insert(values.end(), row, row + columns);
  });
  text.Read(bytes);
  text.Finish();
  return Grid(static_cast<int>(text.Columns()), static_cast<int>(text.Rows()), std::move(values));
}

std::unique_ptr<NodeSource> ReadTextNodes(ChunkReader& bytes, const GridLimits& limits) {
  std::unique_ptr<NodeStore> store;
  TextGrid text(limits, [&](const double* row, std::size_t columns) {
    if (!store) store = std::make_unique<NodeStore>(static_cast<int>(columns));
    store->AppendRow(row);
  });
  text.Read(bytes);
  text.Finish();
  return store->Finish();
}
