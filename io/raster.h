#pragma once
// Rasters GDAL reads (GeoTIFF, ESRI ASCII, ENVI, netCDF, XYZ and the rest) as node sources.
// GDAL is reached through a module loaded on the first call only, so that a program that
// reads no raster never loads it. Rows come top to bottom as GDAL gives them; values as
// stored (no scale or offset applied); no-data nodes NaN; the source's Place() is the file's
// geotransform and coordinate system where it has them. GeoTIFF pictures are written through
// the same module.
#include <memory>
#include <string>

#include "io/geo.h"
#include "io/node_source.h"
#include "io/output_file.h"
#include "io/picture_source.h"
#include "io/stream_picture.h"

struct RasterRequest {
  int band = 1;               // from 1
  bool useBandNoData = true;  // false: the band's no-data value is an ordinary value
  // The variable of a netCDF or HDF5 file of several (GDAL's subdatasets), by the name GDAL
  // lists: "elevation", an HDF5 path "group/var" or its last part "var". Empty: the only one.
  std::string subdataset;
  // A GDAL virtual raster (VRT, an XML description of other files) may be read. Off: only
  // drivers that read the bytes of the file named are used.
  bool allowVrt = false;
};

// Band request.band of the file at path (of its variable request.subdataset). nullptr where
// GDAL reads no raster from the file at all. Throws Exception for a raster that opens but
// cannot be a grid, naming the file ("FILE has 2 bands; there is no band 3", complex values,
// fewer than 2 x 2 nodes, no bands, several variables and none chosen, no such variable), and
// "Cannot read rasters: the GDAL module is not installed (PATH)" where the module is missing.
std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request);

// The same through the module at modulePath, for tests.
std::unique_ptr<NodeSource> OpenRaster(const std::string& path, const RasterRequest& request,
                                       const std::string& modulePath);

// The folder of the running executable (from /proc/self/exe), with a final '/'; the program's
// own modules are found from it alone. Throws Exception where it cannot be read.
std::string ProgramFolder();

// Where the program looks for the module: beside its own executable, at a place fixed when it
// was built (never where the environment or the current folder says). Throws Exception where
// the executable's own path cannot be read.
std::string RasterModulePath();

// Throws Exception "Cannot save PATH: REASON" where a width x height picture cannot be written
// as a GeoTIFF into file: a stream (GDAL seeks in what it writes), or a side beyond GDAL's
// int. Writes nothing: call it before the picture is made.
void CheckGeoTiff(const OutputFile& file, const std::string& path, long long width,
                  long long height);

// Writes picture into file as a DEFLATE-compressed GeoTIFF through GDAL, placed by transform
// (its pixels' corners, as GDAL counts them) in the coordinate system crs (WKT, "" for none):
// RGB, or RGB and alpha with options.noDataAlpha, where no-data pixels are clear (and
// options.noDataColour otherwise). The pixels are drawn a band of rows at a time, never the
// whole picture, reported to options.progress. path names the file in messages; the caller
// commits it. Throws what CheckGeoTiff throws, the first error the drawing meets, and
// "Cannot save PATH: REASON" for GDAL's and the file's failures.
void WriteGeoTiff(const PictureSource& picture, const GeoTransform& transform,
                  const std::string& crs, const StreamOptions& options, OutputFile& file,
                  const std::string& path);

// The same through the module at modulePath, for tests.
void WriteGeoTiff(const PictureSource& picture, const GeoTransform& transform,
                  const std::string& crs, const StreamOptions& options, OutputFile& file,
                  const std::string& path, const std::string& modulePath);
