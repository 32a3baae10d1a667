// --render: the field picture of a grid file, streamed in pieces for PNG, PPM and BMP, made
// whole for the formats only Qt writes. The grid is read where it lies, as the pieces need it,
// after one pass that finds its range, its no-data and its infinities.
#include <unistd.h>

#include <string>
#include <thread>

#include "cli/modes.h"
#include "cli/progress.h"
#include "colour/field.h"
#include "io/geo.h"
#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/output_file.h"
#include "io/raster.h"
#include "io/stream_picture.h"
#include "picture/picture.h"
#include "picture/write_picture.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

void RunRender(const RenderRequest& request) {
  // An unknown format is told before anything is read or made, and a target that cannot be
  // replaced before the grid is read: both in a moment, whatever the grid's size. The file
  // is opened once, here, and the picture goes into it.
  // A .tif is a GeoTIFF where the grid has a place, whatever Qt's plugins offer; Qt's
  // otherwise, asked once the grid is open. Standard input holds no raster: asked at once.
  const std::string tiff =
      request.parts > 0 || request.grid == "-" ? "" : TiffFormatOf(request.output);
  const std::string format = request.parts > 0 ? PartPictureFormat(request.output)
                             : !tiff.empty()   ? tiff
                                               : SaveFormatOf(request.output);
  OutputFile file(request.output);
  GridRequest grid;
  grid.path = request.grid;
  grid.array = request.array;
  grid.band = request.band;
  if (request.noData == "none") {
    grid.rasterNoData = false;
  } else if (!request.noData.empty()) {
    grid.noData = StrToFloat(request.noData);
  }
  // A picture too large for the format is refused as soon as the grid's shape shows it:
  // after an .npy header, after a text grid's first row.
  grid.limits.maxValues = std::size_t{1} << 36;  // read where they lie or kept in a file
  bool sizeRefused = false;
  grid.limits.onShape = [&](long long columns, long long rows) {
    // A raster's or an .npy file's .tif may be a GeoTIFF, of any size: checked once opened.
    if (rows > 0 && (format == "tif" || format == "tiff")) return;
    sizeRefused = true;  // what it throws is the picture's, not the grid's
    CheckPictureSize(request.output, format, (columns - 1) * request.cell,
                     rows > 0 ? (rows - 1) * request.cell : 0, request.legend);
    sizeRefused = false;
  };
  const std::string name = request.grid == "-" ? "standard input" : BytesText(request.grid);
  // What is wrong with the grid names it, wherever the reader's words do not already.
  const auto namingTheGrid = [&](const auto& read) {
    try {
      return read();
    } catch (const Exception& e) {
      const std::string message = e.what();
      if (sizeRefused || message.find(name) != std::string::npos) throw;
      throw Exception(name + ": " + message);
    }
  };
  const std::unique_ptr<NodeSource> nodes = namingTheGrid([&] { return OpenGrid(grid); });
  // Drawn as stored until rows can be flipped: a south-up raster's place says so.
  const GridPlacement placement = PlaceGrid(*nodes, RowOrigin::kUpper, std::nullopt);
  const bool geoTiff = request.parts == 0 && WritesGeoTiff(format, placement.place);
  const long long width = (long long)(nodes->Columns() - 1) * request.cell;
  const long long height = (long long)(nodes->Rows() - 1) * request.cell;
  if (geoTiff) {
    CheckGeoTiff(file, request.output, width, height);
  } else {
    if (!tiff.empty()) SaveFormatOf(request.output);
    CheckPictureSize(request.output, format, width, height, request.legend);
  }
  // Beside a picture on the map, its world file, checked now as the picture's file was.
  std::optional<WorldFile> world;
  if (placement.place && !geoTiff && request.parts == 0)
    world.emplace(request.output, format, file, !placement.place->crs.empty());
  const GridSurvey survey = namingTheGrid([&] { return SurveyGrid(*nodes); });
  if (survey.values == 0) throw Exception(name + " holds no values: every node is no-data");
  GridRange range = survey.range;
  if (request.fixedRange) {
    range = {StrToFloat(request.min), StrToFloat(request.max)};
  } else if (range.Min == range.Max) {
    throw Exception("every value is " + FloatToStr(range.Min, LocaleDecimalSeparator()) +
                    "; give --range MIN MAX");
  }

  StreamOptions options;
  options.threads = request.threads > 0
                        ? request.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.legend = request.legend;
  options.decimalSeparator = LocaleDecimalSeparator();
  ProgressLine progress(STDERR_FILENO, (long long)(nodes->Columns() - 1) * request.cell);
  if (request.noDataColour >= 0) {
    options.noDataColour = static_cast<TColor>(request.noDataColour);
  } else {
    // Transparent, where some pixel shows no value; otherwise the file is as it always was.
    options.noDataAlpha = HasNoDataPixels(survey.noData, survey.innerNoData, request.cell);
  }
  if (!request.quiet) {
    options.progress = [&](long long done, long long total) { progress.Report(done, total); };
  }
  if (request.parts > 0) {
    WriteFieldPart(*nodes, survey, range.Min, range.Max, request, options, file);
  } else if (!placement.place) {
    WritePicture(*nodes, request.cell, range.Min, range.Max, request.output, format, options, file);
  } else {
    // The pixels lie as on a picture one pixel wider and higher, of which this is the top left.
    const GeoTransform transform =
        FieldTransform(placement.place->transform, nodes->Columns(), nodes->Rows(), width + 1,
                       height + 1, placement.flipped);
    if (geoTiff) {
      const FieldPicture picture(*nodes, request.cell, range.Min, range.Max, request.legend,
                                 options.decimalSeparator);
      WriteGeoTiff(picture, transform, placement.place->crs, options, file, request.output);
    } else {
      WritePicture(*nodes, request.cell, range.Min, range.Max, request.output, format, options,
                   file);
      world->Commit(transform, placement.place->crs);
    }
  }
  file.Commit();
}
