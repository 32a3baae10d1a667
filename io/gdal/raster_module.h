#pragma once
// What the GDAL module offers the program, as plain C: a table of functions reached through
// one symbol, colourfield_raster_module(). Nothing is thrown across it: each failure returns
// non-zero and hands its message to the caller's report function. Included by the module
// and by its loader (io/raster.cpp); no GDAL header here.
#include <cstddef>

extern "C" {

// Told once per failure, with the message the user is to see; the text lives only for the call.
typedef void (*RasterReport)(void* context, const char* message);

// Asked for rows firstRow to firstRow + rows - 1 of a picture being written: their pixels,
// row by row, each pixel's bands (bytes) together. 0, or non-zero to stop the writing (the
// caller keeps its own reason).
typedef int (*RasterDraw)(void* context, int firstRow, int rows, unsigned char* pixels);

// What open returns.
enum RasterOpenResult {
  kRasterOpened = 0,   // *raster is set
  kRasterNotRead = 1,  // GDAL reads no raster from the file (it may be no raster at all)
  kRasterRefused = 2,  // a raster that cannot be a grid, or that failed to read: reported
};

struct RasterModule {
  int version;  // kRasterModuleVersion, for a module from another build
  // Opens band `band` (from 1) of the file at path, read-only. name is the file as messages
  // name it. variable: the variable (subdataset) of a netCDF or HDF5 file, "" for the only
  // one. useBandNoData: nodes equal to the band's no-data value read as NaN. flags:
  // kRasterAllowVrt or 0.
  int (*open)(const char* path, const char* name, const char* variable, int band, int useBandNoData,
              int flags, void** raster, RasterReport report, void* context);
  int (*columns)(const void* raster);
  int (*rows)(const void* raster);
  // NodeSource::Read: a block of nodes as doubles, row by row; safe on several threads at
  // once. 0, or non-zero with the failure reported.
  int (*read)(const void* raster, int firstRow, int rows, int firstColumn, int columns, double* out,
              RasterReport report, void* context);
  std::size_t (*heldBytes)(const void* raster);
  void (*close)(void* raster);
  // The raster's place: GDAL's geotransform into transform[0..5] and its coordinate system
  // as WKT into *crs ("" where none; the text lives as long as the raster). 1 where the file
  // gives a geotransform, 0 where it gives none (transform and *crs then untouched).
  int (*place)(const void* raster, double* transform, const char** crs);
  // Writes a width x height GeoTIFF of bands bytes a pixel (3: RGB, 4: RGB and alpha) into the
  // open file descriptor (a new, empty regular file, read and written at offsets; never
  // closed here), placed by transform with coordinate system crs ("": none), DEFLATE
  // compressed; its pixels are asked of draw a band of rows at a time, top to bottom. 0, or
  // non-zero with the failure reported (nothing reported where draw stopped it).
  int (*writeGeoTiff)(int descriptor, int width, int height, int bands, const double* transform,
                      const char* crs, RasterDraw draw, void* drawContext, RasterReport report,
                      void* context);
};

// The module's one entry.
const RasterModule* colourfield_raster_module(void);
typedef const RasterModule* (*RasterModuleEntry)(void);

}  // extern "C"

inline constexpr int kRasterModuleVersion = 4;
// open's flags: a GDAL virtual raster (VRT) may be opened, its sources files on disk only.
inline constexpr int kRasterAllowVrt = 1;
inline constexpr const char* kRasterModuleEntry = "colourfield_raster_module";
