#pragma once
// The field's picture written to a file in any format SaveFormats offers: PNG, PPM and BMP
// through colourfield's own encoders, in pieces, at any size and within a fixed memory
// budget; the formats only Qt writes made whole, up to a size, through Qt's writers. Sizes a
// format cannot hold are refused with its limit before any byte is written.
#include <QImage>
#include <cstddef>
#include <string>

#include "figure/figure.h"
#include "io/node_source.h"
#include "io/output_file.h"
#include "io/stream_picture.h"
#include "picture/stream_write.h"

// The formats only Qt writes are made whole in memory: up to this many pixels, and this many
// a side (what Qt's readers take back); icons (.ico, .cur) up to kIconSide a side.
inline constexpr long long kWholePixels = 1 << 22;
inline constexpr long long kWholeSide = 32767;
inline constexpr long long kIconSide = 256;

// Throws Exception "Cannot save PATH: REASON", REASON naming the format's limit, when a
// picture width pixels wide and height high (0: not known yet; then only what the width
// decides is checked) cannot be written as format (a format SaveFormatOf names). Reads and writes
// nothing: call it as soon as the width is known, and again with the height.
void CheckPictureSize(const std::string& path, const std::string& format, long long width,
                      long long height);

// Writes the field coloured against Min..Max (pixel for pixel as RenderField) into file, as
// format (SaveFormatOf(path)); path names it in
// messages. No-data pixels are transparent with options.noDataAlpha where the format keeps
// transparency (PNG; of Qt's, those that give it back when read, as ico and xpm), and
// options.noDataColour elsewhere. The caller commits the file. Throws what CheckPictureSize throws
// (before any byte), the first error in pixel order that the render meets, and the file's and the
// encoders' errors ("Cannot save PATH: ..."). Into a stream, the first kHeldBackBytes are
// held back until the picture is complete.
void WritePicture(const FieldLayout& field, double Min, double Max, const std::string& path,
                  const std::string& format, const StreamOptions& options, OutputFile& file);

// The same, the grid's nodes read from nodes as each piece of the picture needs them, its
// pixels placed among them by x and y: a grid of any size, in a bounded memory for PNG, PPM and
// BMP; inside the figure that figure asks for (its fieldWidth, fieldHeight, min and max are
// filled in here), where it asks for any.
void WritePicture(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max,
                  const std::string& path, const std::string& format, const StreamOptions& options,
                  OutputFile& file, const FigureRequest& figure = {});

// All these formats as the command line's render writes them.
const PictureWriter& AnyPictureWriter();

// Writes image into file as format, PNG, PPM and BMP through the same encoders as
// WritePicture (the same bytes for the same pixels), SVG and PDF as the field alone; metadata
// where the format keeps it (PNG's chunks, the SVG's description). Throws as WritePicture does.
void WriteImage(const QImage& image, const std::string& path, const std::string& format,
                OutputFile& file, const PictureMetadata& metadata = {});
