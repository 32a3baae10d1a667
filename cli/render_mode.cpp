// --render: the field picture of a grid file, streamed in pieces for PNG, PPM and BMP, made
// whole for the formats only Qt writes. The grid is read where it lies, as the pieces need it,
// after one pass that finds its range, its no-data and its infinities.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "cli/modes.h"
#include "cli/progress.h"
#include "colour/field.h"
#include "figure/figure_picture.h"
#include "io/geo.h"
#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/output_file.h"
#include "io/picture_metadata.h"
#include "io/raster.h"
#include "io/stream_picture.h"
#include "picture/stream_write.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "runtime/messages.h"

GridRequest GridRequestOf(const RenderRequest& request) {
  GridRequest grid;
  grid.path = request.grid;
  grid.array = request.array;
  grid.band = request.band;
  grid.allowVrt = request.allowVrt;
  if (request.noData == "none") {
    grid.rasterNoData = false;
  } else if (!request.noData.empty()) {
    grid.noData = StrToFloat(request.noData);
  }
  return grid;
}

RowOrigin RowOriginOf(const RenderRequest& request) {
  return request.origin == RenderRequest::Origin::kLower   ? RowOrigin::kLower
         : request.origin == RenderRequest::Origin::kUpper ? RowOrigin::kUpper
                                                           : RowOrigin::kAuto;
}

std::optional<Extent> ExtentOf(const RenderRequest& request) {
  if (!request.extentGiven) return std::nullopt;
  return ParseExtent({request.extent[0], request.extent[1], request.extent[2], request.extent[3]});
}

std::pair<long long, long long> FieldSides(long long columns, long long rows,
                                           const RenderRequest& request) {
  return PictureSides(columns, rows, {request.cellX, request.cellY, request.sizeX, request.sizeY});
}

FigureRequest FigureOf(const RenderRequest& request) {
  FigureRequest figure;
  using Place = RenderRequest::LegendPlace;
  figure.bar = request.legend == Place::kBelow   ? BarPlace::kBelow
               : request.legend == Place::kRight ? BarPlace::kRight
                                                 : BarPlace::kNone;
  figure.title = request.title;
  figure.label = request.label;
  figure.decimalSeparator = LocaleDecimalSeparator();
  // The axes' coordinates come from a georeferenced raster or --extent, read elsewhere.
  if (request.axes)
    throw Exception("--axes needs coordinates: a georeferenced raster or --extent X0 X1 Y0 Y1");
  return figure;
}

void RunRender(const RenderRequest& request, const PictureWriter& pictures) {
  // An unknown format is told before anything is read or made, and a target that cannot be
  // replaced before the grid is read: both in a moment, whatever the grid's size. The file
  // is opened once, here, and the picture goes into it.
  const std::optional<Extent> extent = ExtentOf(request);
  // A .tif is a GeoTIFF where the grid has a place, whatever Qt's plugins offer; Qt's
  // otherwise, asked once the grid is open. Standard input holds no raster: without
  // --extent, asked at once.
  const std::string tiff =
      request.parts > 0 || (request.grid == "-" && !extent) ? "" : TiffFormatOf(request.output);
  const std::string format = request.parts > 0 ? PartPictureFormat(request.output)
                             : !tiff.empty()   ? tiff
                                               : pictures.FormatOf(request.output);
  // What goes around the field, told before anything is read.
  // The axes' coordinates are the grid's place: set, or refused, once the grid is open (at
  // once for standard input, which holds no raster).
  RenderRequest withoutAxes = request;
  withoutAxes.axes = request.axes && request.grid == "-" && !extent;
  FigureRequest figure = FigureOf(withoutAxes);
  OutputFile file(request.output);
  GridRequest grid = GridRequestOf(request);
  // A FIFO or a process substitution's pipe named as the grid is read as standard input is.
  grid.streams = true;
  // A picture too large for the format is refused as soon as the grid's shape shows it:
  // after an .npy header, after a text grid's first row.
  grid.limits.maxValues = std::size_t{1} << 36;  // read where they lie or kept in a file
  bool sizeRefused = false;
  grid.limits.onShape = [&](long long columns, long long rows) {
    // A .tif with --extent, or of a raster or an .npy file, may be a GeoTIFF, of any size:
    // checked once the grid is open.
    if (!tiff.empty() && (extent || rows > 0)) return;
    sizeRefused = true;  // what it throws is the picture's, not the grid's
    const auto [width, height] = FieldSides(columns, rows, request);
    if (width > 0) pictures.CheckSize(request.output, format, width, height);
    sizeRefused = false;
  };
  const std::string name = request.grid == "-" ? "standard input" : BytesText(request.grid);
  // What is wrong with the grid names it, wherever the reader's words do not already (a
  // GridError is the reader's naming).
  const auto namingTheGrid = [&](const auto& read) {
    try {
      return read();
    } catch (const GridError&) {
      throw;
    } catch (const Exception& e) {
      if (sizeRefused) throw;
      throw GridError(name, e.what());
    }
  };
  const std::unique_ptr<NodeSource> nodes = namingTheGrid([&] { return OpenGrid(grid); });
  const auto [width, height] = FieldSides(nodes->Columns(), nodes->Rows(), request);
  // Where the grid lies on the map (--extent over the raster's own place), and which way up it
  // is drawn: as --origin says, or north up.
  const GridPlacement placement = PlaceGrid(*nodes, RowOriginOf(request), extent);
  if (request.axes) {
    const std::optional<EdgeCentres> edges =
        placement.place ? AxesCoordinates(placement.place->transform, nodes->Columns(),
                                          nodes->Rows(), placement.flipped)
                        : std::nullopt;
    if (!edges) {
      throw Exception(placement.place
                          ? "--axes needs a grid whose rows and columns run along the map's axes; "
                            "this one's geotransform is rotated"
                          : "--axes needs coordinates: a georeferenced raster or --extent X0 X1 "
                            "Y0 Y1");
    }
    figure.axes = FieldCoordinates{edges->left, edges->right, edges->top, edges->bottom};
  }
  const bool geoTiff = request.parts == 0 && WritesGeoTiff(format, placement.place);
  if (geoTiff) {
    CheckGeoTiff(file, request.output, width, height);
  } else {
    if (!tiff.empty()) pictures.FormatOf(request.output);  // Qt's TIFF, where Qt writes it
    pictures.CheckSize(request.output, format, width, height);
  }
  // Beside a picture on the map, its world file, checked now as the picture's file was.
  std::optional<WorldFile> world;
  if (placement.place && !geoTiff && request.parts == 0)
    world.emplace(request.output, format, file, !placement.place->crs.empty());
  const FieldAxis x(nodes->Columns(), width), y(nodes->Rows(), height);
  const GridSurvey survey = namingTheGrid([&] { return SurveyGrid(*nodes); });
  if (survey.values == 0)
    throw GridError(GridError::Worded{}, name, name + " holds no values: every node is no-data");
  GridRange range = survey.range;
  if (request.fixedRange) {
    range = {StrToFloat(request.min), StrToFloat(request.max)};
  } else if (range.Min == range.Max) {
    throw Exception("every value is " + FloatToStr(range.Min, LocaleDecimalSeparator()) +
                    "; give --range MIN MAX");
  }
  // The first row at the bottom: the rows read last first. The survey above read them as
  // stored, so that what it reports names the rows as the file has them.
  const bool flipped = placement.flipped;
  const FlippedRows flippedNodes(*nodes);
  const NodeSource& drawn = flipped ? static_cast<const NodeSource&>(flippedNodes) : *nodes;

  StreamOptions options;
  options.threads = request.threads > 0
                        ? request.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // What the picture says of itself: the program, the grid, the range, how its size was
  // chosen (the size asked for, or the spacing, given or the default's) and its resolution.
  const bool sized = request.sizeX > 0 || request.sizeY > 0;
  options.metadata = RenderMetadata(COLOURFIELD_VERSION, request.grid, range.Min, range.Max,
                                    sized ? PixelSizeText(width, height)
                                          : CellSizeText((width - 1) / (nodes->Columns() - 1),
                                                         (height - 1) / (nodes->Rows() - 1)),
                                    request.dpi);
  ProgressLine progress(STDERR_FILENO, width);
  if (request.noDataColour >= 0) {
    options.noDataColour = static_cast<TColor>(request.noDataColour);
  } else {
    // Transparent where a node has no data; otherwise the file is as it always was. At a
    // pixel a node or more every node weighs in some pixel; below, the alpha channel may
    // have no transparent pixel.
    options.noDataAlpha = survey.noData > 0;
  }
  if (!request.quiet) {
    options.progress = [&](long long done, long long total) { progress.Report(done, total); };
  }
  // An overflow is told at its pixel, and names the grid.
  try {
    if (request.parts > 0) {
      WriteFieldPart(drawn, x, y, flipped, survey, range.Min, range.Max, request, options, file);
    } else if (!placement.place) {
      pictures.Write(drawn, x, y, range.Min, range.Max, request.output, format, options, file,
                     figure);
    } else {
      // The field's place on the map, moved to where the figure puts the field.
      FigureRequest laid = figure;
      laid.fieldWidth = width;
      laid.fieldHeight = height;
      laid.min = range.Min;
      laid.max = range.Max;
      const std::optional<FigureLayout> layout =
          Decorated(figure) ? std::optional<FigureLayout>(laid) : std::nullopt;
      const GeoTransform transform =
          ShiftedTransform(FieldTransform(placement.place->transform, nodes->Columns(),
                                          nodes->Rows(), width, height, flipped),
                           layout ? layout->FieldLeft() : 0, layout ? layout->FieldTop() : 0);
      if (geoTiff) {
        const FieldPicture exact(drawn, x, y, range.Min, range.Max);
        const PixelNamedPicture field(exact);  // an overflow told at its pixel
        if (layout) {
          WriteGeoTiff(FigurePicture(field, *layout), transform, placement.place->crs, options,
                       file, request.output);
        } else {
          WriteGeoTiff(field, transform, placement.place->crs, options, file, request.output);
        }
      } else {
        pictures.Write(drawn, x, y, range.Min, range.Max, request.output, format, options, file,
                       figure);
        world->Commit(transform, placement.place->crs);
      }
    }
  } catch (const PixelError& e) {
    throw GridError(name, e.what());
  }
  file.Commit();
}
