#pragma once
// Where a grid and its pictures lie on the map. A grid's cells are placed as GDAL places them
// (an affine geotransform of cell corners, and a coordinate system), from its raster or from
// --extent; from that come the picture's own geotransform at any size, the data coordinates
// the axes need, and the world file that sits beside a picture GIS software reads. Arithmetic
// and text only: nothing here reads or writes a file. Errors are Exception, with the message
// the user sees.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/extended.h"

class NodeSource;
class OutputFile;

// GDAL's six numbers: the point (column, row), counted in cells (or pixels) from the top-left
// corner of the first one, lies at x = t[0] + column t[1] + row t[2], y = t[3] + column t[4] +
// row t[5]. A cell's value sits at its centre (column + 0.5, row + 0.5).
using GeoTransform = std::array<double, 6>;

// A grid's place: the transform of its cells, first stored row as row 0, and its coordinate
// system as WKT ("" where none is known).
struct Georeference {
  GeoTransform transform{};
  std::string crs;
};

// --origin: which way up the stored rows are drawn. kAuto: as the grid's place says.
enum class RowOrigin { kAuto, kUpper, kLower };

// Whether the picture shows the last stored row at the top. kUpper: no; kLower: yes; kAuto:
// exactly when grid is placed south up (t[5] > 0, no rotation), so that north is up. grid may be
// nullptr (a grid with no place, or one whose place --extent replaces).
bool DrawnFlipped(const Georeference* grid, RowOrigin origin);

// --extent X0 X1 Y0 Y1, as matplotlib's imshow reads it: the outer edges of the grid's cells,
// left, right, bottom, top.
struct Extent {
  double x0, x1, y0, y1;
};

// The four numbers as typed, read with the locale's decimal separator. Throws Exception
// "--extent: 'TEXT' is not a valid floating point value" for a text that is no number, and
// "--extent needs X0 < X1 and Y0 < Y1" where the edges are not finite or not in that order.
Extent ParseExtent(const std::array<std::string, 4>& text);

// The place of a grid of columns x rows cells spread evenly over extent: the first stored row
// at the top edge (Y1), or, when flipped, at the bottom edge (Y0). No coordinate system.
Georeference ExtentGeoreference(const Extent& extent, int columns, int rows, bool flipped);

// How a grid is drawn and where it lies: its rows flipped or not, and its place, if any.
struct GridPlacement {
  bool flipped = false;
  std::optional<Georeference> place;
};

// The placement of nodes drawn with origin: extent, where given, replaces the grid's own
// place (the first stored row at its top edge, or its bottom edge when flipped; no coordinate
// system); otherwise the place is the grid's (NodeSource::Place()), if any.
GridPlacement PlaceGrid(const NodeSource& nodes, RowOrigin origin,
                        const std::optional<Extent>& extent);

// The map coordinates (x, y) of the point (column, row) of a grid placed by grid, counted in
// cells from the top-left corner of the first stored one (a node's centre is at its column and
// row + 0.5), worked in extended precision and rounded once to double.
std::pair<double, double> MapPoint(const GeoTransform& grid, Extended column, Extended row);

// The geotransform of a width x height field picture of a grid of columns x rows nodes placed
// by grid: pixel (i, j) shows node position (i (columns - 1) / (width - 1), j (rows - 1) /
// (height - 1)), the rows counted from the bottom when flipped, and GDAL's pixel corners lie
// half a pixel before the centres. Rotation is carried through. width, height >= 2.
GeoTransform FieldTransform(const GeoTransform& grid, int columns, int rows, long long width,
                            long long height, bool flipped);

// The same transform for a picture in which the field's top-left pixel stands at (left, top)
// (a legend, a title or axes around it).
GeoTransform ShiftedTransform(const GeoTransform& field, long long left, long long top);

// The data coordinates of the centres of the field's first and last pixel columns and of its
// top and bottom pixel rows: what the axes are labelled in.
struct EdgeCentres {
  double left, right, top, bottom;
};

// Those coordinates for a grid of columns x rows nodes placed by grid, drawn flipped or not,
// at any size (the first and last pixels lie on the first and last nodes). None where the
// grid is rotated: no axis then runs along the picture's edges.
std::optional<EdgeCentres> AxesCoordinates(const GeoTransform& grid, int columns, int rows,
                                           bool flipped);

// The world file's six lines for a picture with this transform: the pixel's size and rotation
// terms (A, D, B, E), then the centre of the top-left pixel (C, F), each number the shortest
// text that reads back as the same double, with a full stop whatever the locale.
std::string WorldFileText(const GeoTransform& picture);

// Where the world file of a picture saved at path as format goes: the same name with the
// extension's first and last letters and a "w" (.pgw for .png, .jgw for .jpg and .jpeg, .tfw
// for .tif and .tiff, .bpw for .bmp, .gfw for .gif), in the extension's own case. "" where
// no world file is written: standard output ("-"), and the formats GIS software reads none for.
std::string WorldFilePath(const std::string& path, const std::string& format);

// "tif" or "tiff" where path names a TIFF (its extension in any case), "" otherwise: such a
// picture may be a GeoTIFF, which needs none of Qt's image plugins.
std::string TiffFormatOf(const std::string& path);

// Whether a picture in format with a place is written as a GeoTIFF through GDAL (.tif and
// .tiff); without a place a .tif is Qt's, as any other format.
bool WritesGeoTiff(const std::string& format, const std::optional<Georeference>& place);

// The world file beside a picture, and, where the picture's place has a coordinate system,
// GDAL's PATH.aux.xml holding it (a world file holds none), each made whole or not at all as
// the picture is (OutputFiles: their names checked and their folders pinned like the picture's).
class WorldFile {
 public:
  // For the picture saved at path as format into picture: opens the file WorldFilePath
  // names for the picture's own file (picture.Path(): path's links followed), if any, and
  // the .aux.xml beside it where withCrs, in picture's folder, unless picture is a stream
  // (standard output, a pipe, a device: nothing is beside it); otherwise does nothing. Throws
  // Exception "Cannot save NAME: REASON" where one cannot be replaced, before any byte.
  WorldFile(const std::string& path, const std::string& format, const OutputFile& picture,
            bool withCrs);
  ~WorldFile();
  WorldFile(const WorldFile&) = delete;
  WorldFile& operator=(const WorldFile&) = delete;
  // Writes the six lines for a picture placed by transform (and crs, WKT, into the .aux.xml)
  // and puts the files in place; nothing where there are none. Throws as OutputFile does.
  void Commit(const GeoTransform& picture, const std::string& crs);

 private:
  std::unique_ptr<OutputFile> world_, crs_;
};

// GDAL's side file of a picture (PATH.aux.xml) that holds only its coordinate system crs.
std::string CrsSideFileText(const std::string& crs);
