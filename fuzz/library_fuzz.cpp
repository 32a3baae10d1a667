// The library's entry points with any layout a caller may hand them: any number type and byte
// order, up to 4 dimensions with any strides (negative and zero included) inside the bytes
// given, any range and no-data: Scale::Colours colours each element as Scale::Colour does (or
// stops at the first that fails, with the same error), and a Field renders any part of itself
// as the whole does. Never a crash, a read outside the array or a write outside the buffer.
#include <colourfield/colourfield.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using colourfield::Array;
using colourfield::Error;

struct Reader {
  const unsigned char* data;
  std::size_t size;
  unsigned Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  double Double() {
    double v = 0;
    if (size >= 8) {
      std::memcpy(&v, data, 8);
      data += 8;
      size -= 8;
    }
    return v;
  }
};

constexpr int kItemBytes[] = {8, 4, 2, 1, 2, 4, 8, 1, 2, 4, 8};

// The element at index (C order, as the flat count n) read as Colours reads it, by colouring
// it alone through a 0-d array at its own address.
std::string AloneResult(const colourfield::Scale& scale, const Array& array,
                        const std::vector<std::ptrdiff_t>& index, const colourfield::NoData& nd,
                        colourfield::PixelFormat format) {
  const char* p = static_cast<const char*>(array.data);
  for (std::size_t d = 0; d < index.size(); ++d) p += index[d] * array.strides[d];
  const Array one{p, array.type, array.swapped, {}, {}};
  unsigned char out[4];
  try {
    scale.Colours(one, out, sizeof out, format, nd);
  } catch (const Error& e) {
    return std::string("error ") + e.what();
  }
  return std::string(reinterpret_cast<char*>(out), colourfield::BytesPerPixel(format));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  Reader in{data, size};
  const int typeIndex = in.Byte() % 11;
  const auto type = static_cast<colourfield::NumberType>(typeIndex);
  const bool swapped = in.Byte() & 1;
  const int item = kItemBytes[typeIndex];
  const int dims = in.Byte() % 5;
  std::vector<std::ptrdiff_t> shape(dims), strides(dims);
  for (int d = 0; d < dims; ++d) {
    shape[d] = in.Byte() % 5;
    strides[d] = (static_cast<int>(in.Byte() % 9) - 4) * item;
  }
  const double min = in.Double(), max = in.Double();
  colourfield::NoData noData;
  noData.nan = in.Byte() & 1;
  if (in.Byte() & 1) noData.value = in.Double();
  const auto format =
      (in.Byte() & 1) ? colourfield::PixelFormat::kRgba : colourfield::PixelFormat::kRgb;
  // The array's bytes: the rest of the input, laid out so that every element lies inside them.
  std::ptrdiff_t low = 0, high = 0, count = 1;
  for (int d = 0; d < dims; ++d) {
    count *= shape[d];
    if (shape[d] == 0) continue;
    (strides[d] < 0 ? low : high) += strides[d] * (shape[d] - 1);
  }
  const std::size_t need = static_cast<std::size_t>(high - low + item);
  std::vector<unsigned char> bytes(need);
  for (std::size_t i = 0; i < need; ++i) bytes[i] = static_cast<unsigned char>(in.Byte());
  const Array array{bytes.data() - low, type, swapped, shape, strides};

  try {
    const colourfield::Scale scale(min, max);
    const int pixel = colourfield::BytesPerPixel(format);
    std::vector<unsigned char> out(static_cast<std::size_t>(count) * pixel + 1, 0xAB);
    std::string failure;
    try {
      scale.Colours(array, out.data(), out.size() - 1, format, noData);
    } catch (const Error& e) {
      failure = e.what();
    }
    if (out.back() != 0xAB) std::abort();  // a byte beyond what was asked
    // Element by element in C order: the same colour, until the first that fails.
    std::vector<std::ptrdiff_t> index(dims, 0);
    for (std::ptrdiff_t n = 0; n < count; ++n) {
      std::ptrdiff_t rest = n;
      for (int d = dims - 1; d >= 0; --d) {
        index[d] = rest % shape[d];
        rest /= shape[d];
      }
      const std::string alone = AloneResult(scale, array, index, noData, format);
      if (alone.rfind("error ", 0) == 0) {
        // Its message with the index in front of it.
        if (failure.empty() || failure.size() < alone.size() - 6 ||
            failure.compare(failure.size() - (alone.size() - 6), std::string::npos, alone, 6,
                            std::string::npos) != 0)
          std::abort();
        break;
      }
      if (std::memcmp(alone.data(), &out[n * pixel], pixel) != 0) std::abort();
    }
  } catch (const Error&) {
    // A range the scale refuses.
  }

  // A field of the first two dimensions, when there are two of at least 2.
  if (dims == 2 && shape[0] >= 2 && shape[1] >= 2) {
    colourfield::FieldOptions options;
    options.cellX = 1 + in.Byte() % 4;
    if (in.Byte() & 1) options.origin = colourfield::Origin::kLower;
    try {
      const colourfield::Field field(array, options);
      const long long w = field.Width(), h = field.Height();
      const int pixel = colourfield::BytesPerPixel(format);
      std::vector<unsigned char> whole(w * h * pixel, 0), parts(w * h * pixel, 0);
      std::string wholeError, partError;
      try {
        field.Render(whole.data(), whole.size(), w * pixel, format, 0, h);
      } catch (const Error& e) {
        wholeError = e.what();
      }
      const long long split = in.Byte() % w;
      try {
        for (long long y = 0; y < h; ++y) {
          field.Render(&parts[y * w * pixel], parts.size() - y * w * pixel, w * pixel, format, y, 1,
                       0, split);
          field.Render(&parts[(y * w + split) * pixel], parts.size() - (y * w + split) * pixel,
                       w * pixel, format, y, 1, split, w - split);
        }
      } catch (const Error& e) {
        partError = e.what();
      }
      if (wholeError != partError || whole != parts) std::abort();
    } catch (const Error&) {
      // A grid the survey refuses: infinities, all no-data, a flat grid.
    }
  }
  return 0;
}
