#pragma once
// A figure as SVG or PDF, through Qt's QSvgGenerator and QPdfWriter: the ground, the frame,
// ticks and marks as filled rectangles, the text as the outlines of DejaVu Sans's glyphs
// (shaped by HarfBuzz, read from the font's file: the same on every machine and in every
// viewer), and the field and the colour bar embedded as their exact pixels, drawn without
// smoothing (SVG: image-rendering="optimizeSpeed"; PDF: lossless, no /Interpolate). One
// picture pixel is one unit of the page: the page is the figure's pixel size at the chosen
// dpi (96 by default). The field's pixels are held whole, so its size is bounded.
#include <string>

#include "figure/figure.h"
#include "io/output_file.h"
#include "io/picture_metadata.h"
#include "io/picture_source.h"

enum class VectorFormat { kSvg, kPdf };

// The vector format a format name (SaveFormatOf's, lower case) names: "svg", "pdf"; false for
// any other.
bool VectorFormatFor(const std::string& format, VectorFormat& vector);

// The most field pixels a vector picture embeds: the field is drawn whole into memory (4
// bytes a pixel) and encoded there.
inline constexpr long long kMaxVectorFieldPixels = 25'000'000;

// The longest side of an SVG's field: Qt's SVG writer embeds the field as a PNG through
// libpng, whose writer refuses a side over a million pixels (its default limit).
inline constexpr long long kMaxSvgSide = 1'000'000;

// Throws Exception "Cannot save PATH: SVG holds at most 25000000 pixels of field; this field
// is W x H (PNG, PPM, BMP: any size)" (PDF alike) where the field is larger, and for SVG
// "Cannot save PATH: SVG holds at most 1000000 pixels a side of field; this field is W x H
// (PNG, PPM, BMP: any size)" where a side is longer. height 0: not known yet (then only what
// the width decides is refused, "this field is W pixels wide").
void CheckVectorSize(const std::string& path, VectorFormat format, long long fieldWidth,
                     long long fieldHeight);

struct VectorOptions {
  int dpi = 96;              // picture pixels an inch: the page's size
  PictureMetadata metadata;  // SVG: <desc>, one "Keyword: value" line each; PDF: the creator
  std::string title;         // SVG <title>, PDF /Title; empty: none
  // No-data pixels (kNoDataColour): transparent, showing the white page, as PNG leaves them,
  // or, without noDataAlpha, noDataColour (--nodata-colour).
  bool noDataAlpha = true;
  TColor noDataColour = 0x00FFFFFF;
};

// The display list of a field alone, width x height, nothing around it.
DisplayList FieldAlone(long long width, long long height);

// Writes the figure list describes into file as format: picture is the figure as a raster
// (list.width x list.height), from which the field's and the bar's pixels are taken, exactly.
// path names the file in messages. Throws what CheckVectorSize throws (before any byte), what
// drawing the field throws, Exception for a font that cannot be read (naming its file and
// package) and "Cannot save PATH: ..." for what Qt's writers refuse, an SVG's image that
// libpng did not make whole among them. Nothing is written before the whole file is made.
// The caller commits the file.
void WriteVectorPicture(const DisplayList& list, const PictureSource& picture, VectorFormat format,
                        const VectorOptions& options, const std::string& path, OutputFile& file);
