// --join: the parts --render --part made, checked and joined into the one picture; and the
// part's side of --render.
#include <optional>
#include <string>

#include "cli/modes.h"
#include "figure/figure_picture.h"
#include "io/part_file.h"
#include "picture/stream_write.h"
#include "runtime/errors.h"

namespace {

const char* FormatName(StreamFormat format) {
  switch (format) {
    case StreamFormat::Png: return "png";
    case StreamFormat::Ppm: return "ppm";
    case StreamFormat::Bmp: break;
  }
  return "bmp";
}

}  // namespace

std::string PartPictureFormat(const std::string& partPath) {
  StreamFormat format;
  std::string extension;
  if (!PartFormatFor(partPath, format, extension))
    throw Exception("--part makes PNG, PPM or BMP pictures, not '" + extension + "'");
  return FormatName(format);
}

void WriteFieldPart(const NodeSource& nodes, FieldAxis x, FieldAxis y, bool flipped,
                    const GridSurvey& survey, double Min, double Max, const RenderRequest& request,
                    const StreamOptions& options, OutputFile& file) {
  StreamFormat format;
  std::string extension;
  if (!PartFormatFor(request.output, format, extension))
    throw Exception("--part makes PNG, PPM or BMP pictures, not '" + extension + "'");
  const FieldPicture drawn(nodes, x, y, Min, Max);
  const PixelNamedPicture field(drawn);  // an overflow told at its pixel
  // The figure around the field, as the whole render draws it.
  // The axes' coordinates are worked out for the whole picture only.
  if (request.axes)
    throw Exception("--axes is drawn in whole pictures only; render the figure without --part");
  FigureRequest figure = FigureOf(request);
  figure.fieldWidth = field.Width();
  figure.fieldHeight = field.Height();
  figure.min = Min;
  figure.max = Max;
  std::optional<FigurePicture> decorated;
  if (Decorated(figure)) decorated.emplace(field, FigureLayout(figure));
  const PictureSource& source = decorated ? static_cast<const PictureSource&>(*decorated) : field;
  RenderInputs inputs;
  inputs.gridCheck = survey.check;
  inputs.columns = nodes.Columns();
  inputs.rows = nodes.Rows();
  inputs.min = Min;
  inputs.max = Max;
  inputs.fieldWidth = x.Pixels();
  inputs.fieldHeight = y.Pixels();
  inputs.flipped = flipped;
  inputs.figure = DescribeDecorations(figure);
  // The no-data as the grid is read with it: the value, not the text that gave it.
  const GridRequest grid = GridRequestOf(request);
  inputs.rasterNoData = grid.rasterNoData;
  inputs.noData = grid.noData;
  inputs.noDataColour = options.noDataAlpha ? kNoDataColour : options.noDataColour;
  inputs.format = format;
  inputs.width = source.Width();
  inputs.height = source.Height();
  WritePart(
      source, format, request.part, request.parts, RenderIdentity(inputs),
      [&](const char* data, std::size_t size) { file.Write(data, size); }, options);
}

void RunJoin(const JoinRequest& request) {
  OutputFile file(request.output);
  const PartJoin join(request.parts);
  // The picture's format is the parts'; a name that says another would mislead.
  StreamFormat named;
  std::string extension;
  const bool known = PartFormatFor(request.output, named, extension);
  if (!extension.empty() && (!known || named != join.Format())) {
    throw Exception("Cannot save " + request.output + ": the parts make a " +
                    FormatName(join.Format()) + " picture, not '" + extension + "'");
  }
  // A stream keeps what it is given: there the picture is held back until it is complete, as
  // a render's is, so that a join that fails part way writes nothing; one larger than what
  // is held back has its parts read through once beforehand, so that a damaged one stops it
  // before its first byte.
  if (file.IsStream() && join.Size() > static_cast<long long>(kHeldBackBytes)) join.Verify();
  HeldBack out(file);
  join.Write([&](const char* data, std::size_t size) { out.Write(data, size); });
  out.Release();
  file.Commit();
}
