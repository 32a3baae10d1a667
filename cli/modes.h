#pragma once
// The modes of the command line, on descriptors 0, 1 and 2. Each throws what fails (an
// Exception with the message the user sees); the caller reports it.
#include <optional>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "colour/field.h"
#include "figure/figure.h"
#include "io/geo.h"
#include "io/grid_file.h"
#include "io/grid_survey.h"
#include "io/node_source.h"
#include "io/output_file.h"
#include "io/stream_picture.h"
#include "picture/stream_write.h"

// --colour MIN MAX VALUE, or MIN MAX - for a colour for each value on standard input (text or
// .npy), in the format the request asks for.
void RunColour(const ColourRequest& request);

// --render GRID --output FILE: the field picture of any grid, streamed where the format lets,
// written by pictures.
void RunRender(const RenderRequest& request, const PictureWriter& pictures);

// RunCommandLine with pictures written by pictures, and --help's text from help (none: --help
// is not answered here).
int RunCommandLineWith(const CommandLine& command, const PictureWriter& pictures,
                       std::string (*help)(bool withQt));

// --join PART... --output FILE: the picture the parts make, joined byte for byte.
void RunJoin(const JoinRequest& request);

// For --render --part K/N (cli/join_mode.cpp): the final picture's format ("png", "ppm",
// "bmp") as the part file's name gives it, and part K of N of the field's picture written
// into file as a part file (nodes as drawn, flipped or not, x and y placing the pixels).
// Throws as WritePicture does.
std::string PartPictureFormat(const std::string& partPath);
void WriteFieldPart(const NodeSource& nodes, FieldAxis x, FieldAxis y, bool flipped,
                    const GridSurvey& survey, double Min, double Max, const RenderRequest& request,
                    const StreamOptions& options, OutputFile& file);

// What the request draws around the field (--legend, --label, --title, --axes; the tick
// labels in the locale's notation); the field's size and range are left for the render.
// Throws Exception for --axes without coordinates.
FigureRequest FigureOf(const RenderRequest& request);

// The picture's sides for a grid of columns x rows nodes (rows 0: not known yet, and then the
// height 0) as the request asks: --cell, --size, or the default spacing. Throws Exception where
// a side kept to the aspect would be beyond 2^31 - 1 pixels.
std::pair<long long, long long> FieldSides(long long columns, long long rows,
                                           const RenderRequest& request);

// How the request reads its grid: the file, --array, --band and --nodata (read in the locale's
// notation: throws Exception for a value that is no number). The limits are left as they are.
GridRequest GridRequestOf(const RenderRequest& request);
// --origin as the placing of rows takes it, and --extent read (none where not given; throws as
// ParseExtent throws).
RowOrigin RowOriginOf(const RenderRequest& request);
std::optional<Extent> ExtentOf(const RenderRequest& request);
