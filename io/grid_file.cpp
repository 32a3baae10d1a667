#include "io/grid_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "io/input.h"
#include "io/npy_reader.h"
#include "io/npy_source.h"
#include "io/npz_reader.h"
#include "io/raster.h"
#include "io/text_grid.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

constexpr std::string_view kNpyMagic("\x93NUMPY", 6);
constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF", 3);

// Nodes equal to a value the user names as "no data" read as NaN.
class NoDataValue : public NodeSource {
 public:
  NoDataValue(std::unique_ptr<NodeSource> source, double value)
      : source_(std::move(source)), value_(value) {}
  int Columns() const override { return source_->Columns(); }
  int Rows() const override { return source_->Rows(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override {
    source_->Read(firstRow, rows, firstColumn, columns, out);
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    for (std::size_t i = 0; i < count; ++i) {
      if (out[i] == value_) out[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  std::size_t HeldBytes() const override { return source_->HeldBytes(); }
  const Georeference* Place() const override { return source_->Place(); }

 private:
  std::unique_ptr<NodeSource> source_;
  double value_;
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - end.size(),
                    [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// What the start of a file says of it as text.
enum class TextLook {
  kNone,     // not text (a NUL byte), or a first row without a number: a header, a raster
  kSome,     // text whose first row has numbers and more: a header (ESRI ASCII's "ncols 3")
  kTypo,     // the same, its next row numbers alone, as many: a grid with a typo in its first
  kNumbers,  // a text grid: its first row all numbers or "nan"
};

// The cells of a row between blanks or CSV delimiters, and how many of them are numbers; a
// row that runs past the held bytes (cut) counts its whole cells.
struct RowCells {
  int cells = 0, numbers = 0;
};

RowCells CellsOf(std::string_view line, bool csv, char delimiter, const std::string& separator,
                 bool cut) {
  RowCells row;
  while (!line.empty()) {
    const std::size_t stop = csv ? line.find(delimiter) : line.find_first_of(" \t");
    if (stop == std::string_view::npos && cut) break;  // a cell the held bytes cut
    std::string_view cell = line.substr(0, stop);
    line.remove_prefix(stop == std::string_view::npos ? line.size() : stop + 1);
    if (!csv) line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    const std::size_t from = cell.find_first_not_of(" \t\""), to = cell.find_last_not_of(" \t\"");
    cell = from == std::string_view::npos ? std::string_view() : cell.substr(from, to - from + 1);
    double value;
    const bool nan = cell.size() >= 3 && cell.size() <= 4 && EndsWithNoCase(cell, "nan");
    ++row.cells;
    if (nan || TryStrToFloat(cell, separator, value)) ++row.numbers;
  }
  return row;
}

// How held, the start of a file, looks: its first row (the first line that is neither blank
// nor a comment), between blanks or CSV delimiters, and where that has numbers and more, the
// row after it. A row that runs past held is judged by its whole cells.
TextLook LookOf(std::string_view held, bool complete) {
  if (held.find('\0') != std::string_view::npos) return TextLook::kNone;
  if (held.starts_with(kByteOrderMark)) held.remove_prefix(kByteOrderMark.size());
  const std::string separator = LocaleDecimalSeparator();
  const char delimiter = separator == "," ? ';' : ',';
  std::optional<RowCells> first;
  bool csv = false;
  while (!held.empty()) {
    const std::size_t end = held.find('\n');
    std::string_view line = held.substr(0, end);
    const bool cut = end == std::string_view::npos && !complete;
    held.remove_prefix(end == std::string_view::npos ? held.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') {
      if (cut) return first ? TextLook::kSome : TextLook::kNone;
      continue;
    }
    line.remove_prefix(start);
    if (!first) {
      // The first row tells CSV from numbers between blanks, as the text reader tells it.
      csv = line.find(delimiter) != std::string_view::npos ||
            line.find('"') != std::string_view::npos;
      first = CellsOf(line, csv, delimiter, separator, cut);
      if (first->numbers == 0) return TextLook::kNone;
      if (first->numbers == first->cells) return TextLook::kNumbers;
      if (cut) return TextLook::kSome;
      continue;
    }
    // A header's next line is more header ("nrows 3"); a grid's is numbers, as many.
    if (cut) return TextLook::kSome;
    const RowCells next = CellsOf(line, csv, delimiter, separator, false);
    return next.cells == first->cells && next.numbers == next.cells ? TextLook::kTypo
                                                                    : TextLook::kSome;
  }
  if (first) return TextLook::kSome;
  // Nothing but blanks and comments: the text reader says what is missing.
  return complete ? TextLook::kNumbers : TextLook::kNone;
}

std::string Named(const std::string& path) {
  return path == "-" ? std::string("standard input") : BytesText(path);
}

[[noreturn]] void NotAnArchive(const std::string& path, const std::string& array) {
  throw GridError(GridError::Worded{}, Named(path),
                  "--array " + BytesText(array) + ": " + Named(path) + " is not an .npz archive");
}

// Only a raster has bands: elsewhere --band other than 1 names a band there is not.
// what: the file as it was told, and its bands.
void OneBand(const GridRequest& request, const std::string& path, const char* what) {
  if (request.band != 1)
    throw GridError(GridError::Worded{}, Named(path),
                    "--band " + std::to_string(request.band) + ": " + Named(path) + " is " + what);
}

std::unique_ptr<NodeSource> OpenRasterFile(const GridRequest& request, const std::string& path,
                                           const std::string& array) {
  RasterRequest raster;
  raster.band = request.band;
  raster.subdataset = array;  // a variable of a netCDF or HDF5 file
  raster.useBandNoData = request.rasterNoData;
  raster.allowVrt = request.allowVrt;
  std::unique_ptr<NodeSource> source = OpenRaster(path, raster);
  if (source && request.limits.onShape) request.limits.onShape(source->Columns(), source->Rows());
  return source;
}

[[noreturn]] void NotAGrid(const std::string& path) {
  throw GridError(GridError::Worded{}, Named(path),
                  Named(path) + " is not a grid: not text, .npy, .npz or a raster GDAL reads");
}

std::unique_ptr<NodeSource> OpenInput(const GridRequest& request, Input& input,
                                      const std::string& path, const std::string& array) {
  const ReadChunk read = [&](char* buffer, std::size_t size) { return input.Read(buffer, size); };
  ChunkReader bytes(read);
  bytes.Want(ChunkReader::kChunkBytes);
  const std::string_view head(bytes.Data(), bytes.Size());
  // Text never starts with 0x93 (no UTF-8 character does): a shorter start is a cut .npy.
  if (!head.empty() && kNpyMagic.starts_with(head.substr(0, kNpyMagic.size()))) {
    if (!array.empty()) NotAnArchive(path, array);
    OneBand(request, path, "an .npy array, which has one band");
    // A file is read where its values lie; a stream is kept as it comes.
    if (input.IsFile()) return OpenNpyFile(input.Descriptor(), Named(path), 0, request.limits);
    return ReadNpyStream(bytes, request.limits);
  }
  if (head.starts_with(kZipMagic)) {
    OneBand(request, path, "an .npz archive, whose arrays have one band");
    if (!input.IsFile()) {
      throw GridError(
          GridError::Worded{}, Named(path),
          Named(path) + " is an .npz archive, which is read from a file: give its name");
    }
    return OpenNpz(input.Descriptor(), Named(path), array, request.limits);
  }
  const bool complete = bytes.Size() < ChunkReader::kChunkBytes;
  const TextLook look = LookOf(head, complete);
  const auto text = [&] {
    if (!array.empty()) NotAnArchive(path, array);  // text holds no named arrays
    OneBand(request, path, "text, which has one band");
    if (head.starts_with(kByteOrderMark)) bytes.Consume(kByteOrderMark.size());
    return ReadTextNodes(bytes, request.limits);
  };
  // GDAL's XYZ files are three numbers a line, like a grid three nodes wide: the name tells.
  // A grid with a typo in its first row is text too: GDAL's XYZ driver would take that row
  // for its header, and fail ("Couldn't determine X spacing") or read the rest as points.
  if ((look == TextLook::kNumbers || look == TextLook::kTypo) && !EndsWithNoCase(path, ".xyz"))
    return text();
  // The rest is offered to GDAL, where it can read the file by name: standard input has none
  // (GDAL would read a file called "-").
  if (input.IsFile() && path != "-") {
    if (std::unique_ptr<NodeSource> raster = OpenRasterFile(request, path, array)) return raster;
  }
  // Text that no raster driver reads: the text reader says what is wrong with it.
  if (look != TextLook::kNone) return text();
  NotAGrid(path);
}

std::unique_ptr<NodeSource> OpenBytes(const GridRequest& request, const std::string& path,
                                      const std::string& array) {
  Input input(path, request.streams);
  std::unique_ptr<NodeSource> source = OpenInput(request, input, path, array);
  // What was read in opening (a text grid, a compressed .npz member, a header) is of the file
  // as it was opened; what is read later checks itself as it reads.
  if (input.IsFile()) CheckUnchanged(input.Descriptor(), input.State(), Named(path));
  return source;
}

}  // namespace

Grid ReadGridFile(const ReadChunk& read) { return ReadGridFile(read, GridLimits()); }

Grid ReadGridFile(const ReadChunk& read, const GridLimits& limits) {
  ChunkReader bytes(read);
  bytes.Want(kNpyMagic.size());
  const std::string_view head(bytes.Data(), std::min(bytes.Size(), kNpyMagic.size()));
  // Text never starts with 0x93 (no UTF-8 character does): a shorter start is a cut .npy.
  if (!head.empty() && kNpyMagic.starts_with(head)) return ReadNpy(bytes, limits);
  if (head.starts_with(kByteOrderMark)) bytes.Consume(kByteOrderMark.size());
  return ReadTextGrid(bytes, limits);
}

std::unique_ptr<NodeSource> OpenGrid(const GridRequest& request) {
  std::string path = request.path, array = request.array;
  // FILE.npz:NAME, where no file is called that.
  struct stat status;
  if (path != "-" && ::stat(path.c_str(), &status) != 0) {
    const std::size_t colon = path.rfind(':');
    if (colon != std::string::npos && colon > 0 &&
        ::stat(path.substr(0, colon).c_str(), &status) == 0) {
      array = path.substr(colon + 1);
      path.resize(colon);
    }
  }
  std::unique_ptr<NodeSource> source = OpenBytes(request, path, array);
  if (request.noData) source = std::make_unique<NoDataValue>(std::move(source), *request.noData);
  return source;
}
