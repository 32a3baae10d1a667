#pragma once
// Rasters GDAL reads (GeoTIFF, ESRI ASCII, ENVI, netCDF, XYZ and the rest) as node sources.
// GDAL is reached through a module loaded on the first call only, so that a program that
// reads no raster never loads it. Rows come top to bottom as GDAL gives them; values as
// stored (no scale or offset applied); no-data nodes NaN.
#include <memory>
#include <string>

#include "io/node_source.h"

struct RasterRequest {
  int band = 1;               // from 1
  bool useBandNoData = true;  // false: the band's no-data value is an ordinary value
  // The variable of a netCDF or HDF5 file of several (GDAL's subdatasets), by the name GDAL
  // lists: "elevation", an HDF5 path "group/var" or its last part "var". Empty: the only one.
  std::string subdataset;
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

// Where the program looks for the module: beside its own executable, at a place fixed when it
// was built (never where the environment or the current folder says). Throws Exception where
// the executable's own path cannot be read.
std::string RasterModulePath();
