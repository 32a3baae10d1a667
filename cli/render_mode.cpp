// --render: the field picture of a grid file, streamed in pieces for PNG, PPM and BMP, made
// whole for the formats only Qt writes.
#include <unistd.h>

#include <string>
#include <thread>

#include "cli/modes.h"
#include "cli/progress.h"
#include "colour/field.h"
#include "io/grid_file.h"
#include "io/input.h"
#include "io/output_file.h"
#include "io/stream_picture.h"
#include "picture/picture.h"
#include "picture/write_picture.h"
#include "runtime/conversion.h"

void RunRender(const RenderRequest& request) {
  // An unknown format is told before anything is read or made, and a target that cannot be
  // replaced before the grid is read: both in a moment, whatever the grid's size. The file
  // is opened once, here, and the picture goes into it.
  const std::string format = SaveFormatOf(request.output);
  OutputFile file(request.output);
  // A picture too large for the format is refused as soon as the grid's shape shows it:
  // after an .npy header, after a text grid's first row.
  GridLimits limits;
  limits.onShape = [&](long long columns, long long rows) {
    CheckPictureSize(request.output, format, (columns - 1) * request.cell,
                     rows > 0 ? (rows - 1) * request.cell : 0, request.legend);
  };
  Input input(request.grid);
  const Grid nodes = ReadGridFile(
      [&](char* buffer, std::size_t size) { return input.Read(buffer, size); }, limits);
  const GridRange range = request.fixedRange
                              ? GridRange{StrToFloat(request.min), StrToFloat(request.max)}
                              : RangeOf(nodes.View());
  const FieldLayout field{nodes.View(), request.cell};
  CheckPictureSize(request.output, format, field.Width(), field.Height(), request.legend);

  StreamOptions options;
  options.threads = request.threads > 0
                        ? request.threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.legend = request.legend;
  options.decimalSeparator = LocaleDecimalSeparator();
  if (request.noDataColour >= 0) options.noDataColour = static_cast<TColor>(request.noDataColour);
  ProgressLine progress(STDERR_FILENO, field.Width());
  if (!request.quiet) {
    options.progress = [&](long long done, long long total) { progress.Report(done, total); };
  }
  WritePicture(field, range.Min, range.Max, request.output, format, options, file);
  file.Commit();
}
