/*
 * Gathers the texts and resolution that the PNG encoder turns into chunks ahead of the image data,
 * the size text being made beforehand by one of the two helpers below.
 */
#include "io/picture_metadata.h"

#include "runtime/conversion.h"
#include "runtime/messages.h"

PictureMetadata RenderMetadata(const std::string& version, const std::string& grid, double Min,
                               double Max, const std::string& size, int dpi) {
  PictureMetadata metadata;
  metadata.text = {
      {"Software", "colourfield " + version},
      {"Source", grid == "-" ? std::string("standard input") : BytesText(grid)},
      {"Range", FloatToStr(Min, ".") + " " + FloatToStr(Max, ".")},
      {"Size", size},
  };
  // Not checked here: MetadataChunks throws for a value below 0 or above kMaxDpi.
  metadata.dpi = dpi;
  return metadata;
}

std::string CellSizeText(long long cellX, long long cellY) {
  // 4 and 4 give "cell 4"; 4 and 2 give "cell 4,2".
  return cellX == cellY ? "cell " + std::to_string(cellX)
                        : "cell " + std::to_string(cellX) + "," + std::to_string(cellY);
}

std::string PixelSizeText(long long width, long long height) {
  return "size " + std::to_string(width) + "x" + std::to_string(height);
}
