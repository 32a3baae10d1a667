/*
 * Does the affine arithmetic that carries a grid's place to its picture and the text of the small
 * files that hold it. PlaceGrid settles the row order and the place first, since its flipped flag
 * has to reach FieldTransform and AxesCoordinates unchanged. FieldTransform then gives the
 * picture's transform, ShiftedTransform moves it for a larger canvas, and WorldFile::Commit writes
 * the result. Sums are worked in Extended and rounded by Store once per result, so that rounding
 * errors don't build up between steps.
 */
#include "io/geo.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "io/node_source.h"
#include "io/output_file.h"
#include "runtime/checked.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

Extended Ext(long long n) { return Extended(static_cast<double>(n)); }

// Shortest round-trip text, '.' always; no "-0".
std::string Shortest(double value) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the conversion cannot run out of room and its error code is not looked at.
  char text[32];
  // Negative zero compares equal to 0, so it is replaced by plain 0.0 here.
  const auto end = std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value).ptr;
  return std::string(text, end);
}

}  // namespace

bool DrawnFlipped(const Georeference* grid, RowOrigin origin) {
  switch (origin) {
    case RowOrigin::kUpper: return false;
    case RowOrigin::kLower: return true;
    case RowOrigin::kAuto: break;
  }
  if (grid == nullptr) return false;
  const GeoTransform& t = grid->transform;
  // A positive t[5] means y grows with the row number, so row 0 is the southernmost. With a
  // rotation term neither row order puts north straight up, and the stored order stands.
  return t[5] > 0 && t[2] == 0 && t[4] == 0;
}

Extent ParseExtent(const std::array<std::string, 4>& text) {
  double value[4];
  for (int i = 0; i < 4; ++i) {
    try {
      value[i] = StrToFloat(text[i]);
    } catch (const EConvertError& e) {
      // The conversion's own message names only the text, so the option is put before it.
      throw Exception(std::string("--extent: ") + e.what());
    }
  }
  const Extent extent{value[0], value[1], value[2], value[3]};
  for (const double v : value) {
    // The order test below would let an infinite edge through (0 < inf holds), and the cell size
    // would then be infinite.
    if (!std::isfinite(v)) throw Exception("--extent needs X0 < X1 and Y0 < Y1");
  }
  if (!(extent.x0 < extent.x1) || !(extent.y0 < extent.y1))
    throw Exception("--extent needs X0 < X1 and Y0 < Y1");
  return extent;
}

Georeference ExtentGeoreference(const Extent& extent, int columns, int rows, bool flipped) {
  const double width = Store(Divide(Extended(extent.x1) - Extended(extent.x0), Ext(columns)));
  const double height = Store(Divide(Extended(extent.y1) - Extended(extent.y0), Ext(rows)));
  Georeference place;
  // With extent 0 10 0 4 and 5 x 2 cells, both sizes are 2: unflipped gives {0, 2, 0, 4, 0, -2},
  // flipped {0, 2, 0, 0, 0, 2}. Either way Y1 ends up at the top of the drawn picture.
  place.transform = flipped ? GeoTransform{extent.x0, width, 0, extent.y0, 0, height}
                            : GeoTransform{extent.x0, width, 0, extent.y1, 0, -height};
  return place;
}

GridPlacement PlaceGrid(const NodeSource& nodes, RowOrigin origin,
                        const std::optional<Extent>& extent) {
  GridPlacement placement;
  if (extent) {
    // The grid's own place is deliberately not passed: the extent replaces it, so kAuto means
    // unflipped here even for a south-up raster.
    placement.flipped = DrawnFlipped(nullptr, origin);
    placement.place = ExtentGeoreference(*extent, nodes.Columns(), nodes.Rows(), placement.flipped);
    return placement;
  }
  placement.flipped = DrawnFlipped(nodes.Place(), origin);
  if (nodes.Place() != nullptr) placement.place = *nodes.Place();
  return placement;
}

std::pair<double, double> MapPoint(const GeoTransform& grid, Extended column, Extended row) {
  return {Store(Extended(grid[0]) + column * Extended(grid[1]) + row * Extended(grid[2])),
          Store(Extended(grid[3]) + column * Extended(grid[4]) + row * Extended(grid[5]))};
}

GeoTransform FieldTransform(const GeoTransform& grid, int columns, int rows, long long width,
                            long long height, bool flipped) {
  // Node positions a pixel apart, across and down the picture.
  const Extended across = Divide(Ext(columns - 1), Ext(width - 1));
  const Extended down = Divide(Ext(rows - 1), Ext(height - 1));
  const Extended half(0.5);
  // The top-left pixel's corner, half a pixel before its centre, as a node position; the
  // node's cell centre is half a cell past the cell's corner.
  const Extended column = half - half * across;
  // For 3 rows drawn 5 pixels high, down is 0.5. Unflipped, the top edge is at row 0.5 - 0.25 =
  // 0.25; flipped, it is at 2 + 0.25 + 0.5 = 2.75, and half a pixel step back from there is 2.5,
  // the centre of the last stored row.
  const Extended row = flipped ? Ext(rows - 1) + half * down + half : half - half * down;
  const Extended rowStep = flipped ? Extended(0) - down : down;
  GeoTransform picture{};
  // Index 0 starts the three x terms and index 3 the three y terms; the same column and row
  // offsets serve both.
  for (const int axis : {0, 3}) {
    const Extended alongColumns(grid[axis + 1]), alongRows(grid[axis + 2]);
    picture[axis] = Store(Extended(grid[axis]) + column * alongColumns + row * alongRows);
    picture[axis + 1] = Store(across * alongColumns);
    picture[axis + 2] = Store(rowStep * alongRows);
  }
  return picture;
}

GeoTransform ShiftedTransform(const GeoTransform& field, long long left, long long top) {
  GeoTransform picture = field;
  for (const int axis : {0, 3}) {
    // Only the origin moves; pixel size and rotation stay. An origin of x = 100 with pixels 2 wide
    // and left = 10 becomes 80.
    picture[axis] = Store(Extended(field[axis]) - Ext(left) * Extended(field[axis + 1]) -
                          Ext(top) * Extended(field[axis + 2]));
  }
  return picture;
}

std::optional<EdgeCentres> AxesCoordinates(const GeoTransform& grid, int columns, int rows,
                                           bool flipped) {
  if (grid[2] != 0 || grid[4] != 0) return std::nullopt;
  const Extended half(0.5);
  const auto x = [&](Extended column) { return Store(Extended(grid[0]) + column * grid[1]); };
  const auto y = [&](Extended row) { return Store(Extended(grid[3]) + row * grid[5]); };
  // Centres of the first and last stored rows. With {0, 2, 0, 0, 0, 2} and 2 rows these are 1 and
  // 3; flipped, the last row is on top, so top is 3 and bottom 1.
  const double first = y(half), last = y(Ext(rows) - half);
  return EdgeCentres{x(half), x(Ext(columns) - half), flipped ? last : first,
                     flipped ? first : last};
}

std::string WorldFileText(const GeoTransform& picture) {
  const Extended half(0.5);
  // A geotransform starts at the pixel's corner but a world file at its centre, hence half a step
  // along both the column and the row terms.
  const double centreX = Store(Extended(picture[0]) + half * picture[1] + half * picture[2]);
  const double centreY = Store(Extended(picture[3]) + half * picture[4] + half * picture[5]);
  std::string text;
  for (const double value : {picture[1], picture[4], picture[2], picture[5], centreX, centreY})
    text += Shortest(value) + '\n';
  return text;
}

std::string WorldFilePath(const std::string& path, const std::string& format) {
  if (path == "-") return "";
  static constexpr const char* kRead[] = {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "gif"};
  bool read = false;
  for (const char* known : kRead) read = read || format == known;
  if (!read) return "";
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts only within the file's name: one in a folder name, one directly after the last
  // slash (a hidden file) or one ending the path starts no extension.
  const bool hasExtension = dot != std::string::npos &&
                            (slash == std::string::npos || dot > slash + 1) &&
                            dot + 1 < path.size();
  // The format supplies the letters instead: out/v1.2/map saved as png gives out/v1.2/map.pgw.
  if (!hasExtension) return path + '.' + format.front() + format.back() + 'w';
  // The case of the extension's last letter decides that of the added one: MAP.TIF gives MAP.TFW.
  return path.substr(0, dot + 1) + path[dot + 1] + path.back() +
         (std::isupper(static_cast<unsigned char>(path.back())) ? 'W' : 'w');
}

std::string TiffFormatOf(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // A slash after the last dot means the dot is in a folder's name, as in maps.tif/plot.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "tif" || extension == "tiff" ? extension : "";
}

bool WritesGeoTiff(const std::string& format, const std::optional<Georeference>& place) {
  return place && (format == "tif" || format == "tiff");
}

WorldFile::WorldFile(const std::string& path, const std::string& format, const OutputFile& picture,
                     bool withCrs) {
  // Beside the picture itself: where path is a link, where it leads, as the picture's own
  // write followed it (GIS software opens the picture there, and a file beside a link may be
  // in another folder altogether).
  const std::string world =
      picture.IsStream() || path == "-" ? "" : WorldFilePath(picture.Path(), format);
  if (world.empty()) return;
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  const auto name = [](const std::string& file) { return file.substr(file.find_last_of('/') + 1); };
  world_ = std::make_unique<OutputFile>(picture, name(world));
  if (withCrs) crs_ = std::make_unique<OutputFile>(picture, name(picture.Path()) + ".aux.xml");
}

// Defined here because the header only declares OutputFile, and unique_ptr needs the complete type
// to delete it.
WorldFile::~WorldFile() = default;

void WorldFile::Commit(const GeoTransform& picture, const std::string& crs) {
  // The constructor returns before making crs_ when there is no world file, so this test covers
  // both.
  if (!world_) return;
  const std::string text = WorldFileText(picture);
  world_->Write(text.data(), text.size());
  if (crs_) {
    const std::string side = CrsSideFileText(crs);
    crs_->Write(side.data(), side.size());
    crs_->Commit();
  }
  // Put in place last, so that a failure in writing or committing the .aux.xml throws before a new
  // world file appears.
  world_->Commit();
}

std::string CrsSideFileText(const std::string& crs) {
  std::string escaped;
  // Each character is looked at once, so the ampersands the escapes bring in are not escaped
  // again. The quotes WKT is full of may stand as they are in element text.
  for (const char c : crs) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  // Axes in the order GDAL's transform gives them (x, then y), as in the GeoTIFF.
  return "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + escaped +
         "</SRS>\n</PAMDataset>\n";
}
