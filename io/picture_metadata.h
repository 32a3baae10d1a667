#pragma once
// What a picture file says of itself besides its pixels: named texts and the resolution.
// PNG writes them as text chunks (tEXt where the value is Latin-1, iTXt where it needs UTF-8)
// and pHYs; the other streamed formats leave them out. No metadata: the file's bytes are
// exactly as they were without it.
#include <string>
#include <utility>
#include <vector>

struct PictureMetadata {
  // Keyword (1 to 79 printable ASCII characters) and value (UTF-8), in the file's order.
  std::vector<std::pair<std::string, std::string>> text;
  int dpi = 0;  // pixels an inch (1 to kMaxDpi); 0: no resolution recorded
};

// The finest resolution recorded: its pixels a metre still fit PNG's 31 bits.
inline constexpr int kMaxDpi = 50'000'000;

// Pixels a metre for dpi pixels an inch: dpi / 0.0254 rounded to the nearest (never a tie,
// as 0.0254 m is 127/5000).
constexpr long long PixelsPerMetre(int dpi) { return (dpi * 10000LL + 127) / 254; }

// What the command line records of a render: "Software" = "colourfield VERSION", "Source" =
// the grid's name as given (standard input for "-"; bytes that are not UTF-8 as \xHH),
// "Range" = "MIN MAX" (each the shortest text that reads back as the double, full stop for
// the decimal separator), "Size" = size (CellSizeText or PixelSizeText), and dpi.
PictureMetadata RenderMetadata(const std::string& version, const std::string& grid, double Min,
                               double Max, const std::string& size, int dpi);

// How the picture's size was chosen: "cell N" (N pixels from node to node both ways) or "cell
// NX,NY" (spacings that differ); "size WxH" (the field's pixels, where a size was asked for).
std::string CellSizeText(long long cellX, long long cellY);
std::string PixelSizeText(long long width, long long height);
