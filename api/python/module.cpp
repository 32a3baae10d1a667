// The Python module over the C++ library: numpy arrays handed to it where they lie (a
// colourfield::Array over numpy's own buffer, strides and byte order), the results written
// straight into new numpy arrays, the library's errors raised as Python's. The values, shapes
// and options the library checks are left to it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "colourfield/colourfield.h"

namespace py = pybind11;
using colourfield::Error;

namespace {

std::string TypeName(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// numpy's dtype as the library's number type; TypeError for any other.
colourfield::NumberType TypeOf(const py::dtype& dtype, const char* what) {
  using T = colourfield::NumberType;
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if (kind == 'f') {
    if (size == 8) return T::kFloat64;
    if (size == 4) return T::kFloat32;
    if (size == 2) return T::kFloat16;
  } else if (kind == 'i' || kind == 'u') {
    const bool s = kind == 'i';
    if (size == 1) return s ? T::kInt8 : T::kUInt8;
    if (size == 2) return s ? T::kInt16 : T::kUInt16;
    if (size == 4) return s ? T::kInt32 : T::kUInt32;
    if (size == 8) return s ? T::kInt64 : T::kUInt64;
  }
  std::string message = what;
  message += " must hold real numbers (int8 to int64, uint8 to uint64, float16, float32 or ";
  message += "float64), not ";
  message += py::str(static_cast<const py::handle&>(dtype)).cast<std::string>();
  throw py::type_error(message);
}

// A numpy array and the library's view of its buffer; the view is valid while the array is
// held.
struct Held {
  py::array array;
  colourfield::Array view;
};

Held Hold(const py::handle& values, const char* what) {
  const py::module_ numpy = py::module_::import("numpy");
  // np.asarray would drop the mask, and with it the caller's no-data.
  if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray"))) {
    std::string message = what;
    message += " is a masked array: fill it first, values.filled(np.nan), with nodata=True";
    throw py::type_error(message);
  }
  // np.asarray: an ndarray as it is (no copy), anything else converted by numpy.
  Held held{numpy.attr("asarray")(values), {}};
  const py::array& array = held.array;
  const py::dtype dtype = array.dtype();
  held.view.type = TypeOf(dtype, what);
  // '=' native, '|' single bytes, '<' or '>' stated: swapped where not the machine's own.
  const char order = dtype.byteorder();
  const char native = std::endian::native == std::endian::little ? '<' : '>';
  held.view.swapped = (order == '<' || order == '>') && order != native;
  held.view.data = array.data();
  const py::ssize_t dims = array.ndim();
  held.view.shape.assign(array.shape(), array.shape() + dims);
  held.view.strides.assign(array.strides(), array.strides() + dims);
  return held;
}

// A Python number as a double; TypeError (naming the argument) for anything else.
double NumberOf(const py::handle& object, const char* what) {
  if (!py::isinstance<py::bool_>(object)) {
    const double value = PyFloat_AsDouble(object.ptr());
    if (!(value == -1.0 && PyErr_Occurred())) return value;
    PyErr_Clear();
  }
  std::string message = what;
  message += " must be a number, not ";
  message += TypeName(object);
  throw py::type_error(message);
}

// A whole number within [low, high]; TypeError or ValueError naming the argument.
long long WholeOf(const py::handle& object, long long low, long long high, const char* what) {
  const bool integer = !py::isinstance<py::bool_>(object) &&
                       (py::isinstance<py::int_>(object) || py::hasattr(object, "__index__"));
  if (!integer) {
    std::string message = what;
    message += " must be a whole number, not ";
    message += TypeName(object);
    throw py::type_error(message);
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(object.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || value < low || value > high) {
    std::string message = what;
    message += " is ";
    message += py::repr(number).cast<std::string>();
    message += "; it must be ";
    message += std::to_string(low);
    message += " to ";
    message += std::to_string(high);
    throw py::value_error(message);
  }
  return value;
}

// Two entries of a tuple or list; TypeError otherwise.
std::pair<py::object, py::object> PairOf(const py::handle& object, const char* what) {
  if (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(object);
    if (items.size() == 2) return {items[0], items[1]};
  }
  std::string message = what;
  message += " must be a pair, (x, y), not ";
  message += py::repr(object).cast<std::string>();
  throw py::type_error(message);
}

// "#RRGGBB" or (r, g, b) with each 0 to 255.
colourfield::Rgb ColourOf(const py::handle& object) {
  colourfield::Rgb rgb{};
  if (py::isinstance<py::str>(object)) {
    const std::string text = object.cast<std::string>();
    const bool hex = text.size() == 7 && text[0] == '#' &&
                     text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!hex) throw py::value_error("nodata_colour '" + text + "' is not #RRGGBB");
    for (int i = 0; i < 3; ++i)
      rgb[i] = static_cast<std::uint8_t>(std::stoi(text.substr(1 + 2 * i, 2), nullptr, 16));
    return rgb;
  }
  if (py::isinstance<py::tuple>(object) || py::isinstance<py::list>(object)) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(object);
    if (items.size() == 3) {
      for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<std::uint8_t>(WholeOf(items[i], 0, 255, "nodata_colour's part"));
      return rgb;
    }
  }
  throw py::type_error("nodata_colour must be '#RRGGBB' or (red, green, blue), not " +
                       py::repr(object).cast<std::string>());
}

// The elements of an array (numpy keeps the count within its index type).
long long Count(const colourfield::Array& array) {
  long long count = 1;
  for (const std::ptrdiff_t size : array.shape) count *= size;
  return count;
}

// A new C-order uint8 array of the given shape.
py::array_t<std::uint8_t> Bytes(std::vector<py::ssize_t> shape) {
  return py::array_t<std::uint8_t>(std::move(shape));
}

// Below about a million values or pixels a job is done in milliseconds: starting threads costs
// more than they save, and nobody waits long enough to press Ctrl+C.
constexpr long long kSmallJob = 1 << 20;

// The machine's threads for a large job (at most 8), one for a small one.
int ThreadsFor(long long work, int asked) {
  if (asked > 0) return asked;
  if (work < kSmallJob) return 1;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Runs work(cancel) without the GIL on `threads` threads at once, each taking its share until
// none is left or cancel is set, and raises the first error one of them met. Python runs a
// signal's handler (Ctrl+C's raises KeyboardInterrupt) only on the main thread, with the GIL:
// a long call must look for signals itself. So a large job runs on threads of its own while
// this thread checks every 50 ms; when a handler raises, cancel is set, the threads are waited
// for (they stop within milliseconds) and the handler's exception is raised. A small job on
// one thread runs here. A thread the system will not start is simply not there; with none at
// all the work runs here, where it cannot be stopped.
template <typename Work>
void Interruptibly(int threads, long long amount, const Work& work) {
  std::atomic<bool> cancel{false};
  std::exception_ptr error;
  std::mutex mutex;
  const auto guarded = [&] {
    try {
      work(cancel);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!error) error = std::current_exception();
    }
  };
  bool raised = false;
  {
    py::gil_scoped_release unlocked;
    if (threads <= 1 && amount < kSmallJob) {
      guarded();
    } else {
      std::condition_variable finished;
      int running = 0;
      std::vector<std::thread> helpers;
      helpers.reserve(static_cast<std::size_t>(threads));
      for (int t = 0; t < threads; ++t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        lock.unlock();
        try {
          helpers.emplace_back([&] {
            guarded();
            const std::lock_guard<std::mutex> done(mutex);
            --running;
            finished.notify_one();
          });
        } catch (...) {  // std::system_error, or no memory for the thread's state
          lock.lock();
          --running;
          break;
        }
      }
      if (helpers.empty()) guarded();
      std::unique_lock<std::mutex> lock(mutex);
      while (
          !finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
        if (raised) continue;
        lock.unlock();
        {
          py::gil_scoped_acquire locked;
          raised = PyErr_CheckSignals() != 0;
        }
        if (raised) cancel = true;
        lock.lock();
      }
      lock.unlock();
      for (std::thread& helper : helpers) helper.join();
    }
  }
  if (raised) throw py::error_already_set();  // the handler's exception, KeyboardInterrupt
  if (error) std::rethrow_exception(error);
}

// Scale::Colours on slices of the first dimension, taken in turn by `threads` threads. The
// library names an error by its index within the slice, so on any error the whole is coloured
// again on one thread, which fails at the first bad value with its own index.
void ColoursInSlices(const colourfield::Scale& scale, const colourfield::Array& values,
                     std::uint8_t* out, std::size_t outBytes, colourfield::PixelFormat format,
                     const colourfield::NoData& noData, int threads) {
  const std::ptrdiff_t rows = values.shape.empty() ? 1 : values.shape[0];
  const long long count = Count(values);
  const auto whole = [&](const std::atomic<bool>& cancel) {
    scale.Colours(values, out, outBytes, format, noData, cancel);
  };
  threads = static_cast<int>(std::min<std::ptrdiff_t>(threads, rows));
  if (threads <= 1) return Interruptibly(1, count, whole);
  const std::size_t rowBytes = outBytes / static_cast<std::size_t>(rows);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto slices = [&](const std::atomic<bool>& cancel) {
    for (int t; !failed && (t = next.fetch_add(1)) < threads;) {
      const std::ptrdiff_t first = rows * t / threads, last = rows * (t + 1) / threads;
      colourfield::Array part = values;
      part.data = static_cast<const char*>(values.data) + first * values.strides[0];
      part.shape[0] = last - first;
      try {
        scale.Colours(part, out + static_cast<std::size_t>(first) * rowBytes,
                      static_cast<std::size_t>(last - first) * rowBytes, format, noData, cancel);
      } catch (const Error& e) {
        if (e.kind() == Error::Kind::kCancelled) throw;
        failed = true;
      } catch (...) {
        failed = true;
      }
    }
  };
  Interruptibly(threads, count, slices);
  if (failed) Interruptibly(1, count, whole);
}

py::array_t<std::uint8_t> Colours(const py::object& values, double vmin, double vmax,
                                  const py::object& nodata, const py::object& threads) {
  const Held held = Hold(values, "values");
  colourfield::NoData noData;
  bool rgba = false;
  if (py::isinstance<py::bool_>(nodata)) {
    noData.nan = rgba = nodata.cast<bool>();
  } else if (!nodata.is_none()) {
    const double value = NumberOf(nodata, "nodata");
    noData.nan = rgba = true;
    if (!std::isnan(value)) noData.value = value;
  }
  const auto format = rgba ? colourfield::PixelFormat::kRgba : colourfield::PixelFormat::kRgb;
  const int bytes = colourfield::BytesPerPixel(format);
  std::vector<py::ssize_t> shape(held.view.shape.begin(), held.view.shape.end());
  shape.push_back(bytes);
  py::array_t<std::uint8_t> out = Bytes(std::move(shape));
  std::uint8_t* pixels = out.mutable_data();
  const std::size_t outBytes = static_cast<std::size_t>(out.size());
  const int workers =
      ThreadsFor(static_cast<long long>(out.size() / bytes),
                 threads.is_none() ? 0 : static_cast<int>(WholeOf(threads, 1, 256, "threads")));
  const colourfield::Scale scale(vmin, vmax);
  ColoursInSlices(scale, held.view, pixels, outBytes, format, noData, workers);
  return out;
}

// The picture into out, in strips of about 64 K pixels (whole rows, or parts of one where a
// row is longer) taken in turn by `threads` threads. An error stops the strips after it; the
// first one's error (in pixel order) is the one raised, as one thread drawing top to bottom
// would raise it.
void RenderStrips(const colourfield::Field& field, std::uint8_t* out, std::size_t outBytes,
                  colourfield::PixelFormat format, int threads) {
  const long long width = field.Width(), height = field.Height();
  const int bytes = BytesPerPixel(format);
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * bytes;
  const long long stripColumns = std::min<long long>(width, 1 << 16);
  const long long across = (width + stripColumns - 1) / stripColumns;
  const long long stripRows = std::max<long long>(1, (1 << 16) / width);
  const long long strips = (height + stripRows - 1) / stripRows * across;
  threads = static_cast<int>(std::min<long long>(threads, strips));
  std::atomic<long long> next{0};
  std::atomic<long long> failed{strips};  // the first strip known to fail
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(strips));
  const auto work = [&](const std::atomic<bool>& cancel) {
    for (long long s; !cancel && (s = next.fetch_add(1)) < failed.load();) {
      const long long first = s / across * stripRows, rows = std::min(stripRows, height - first);
      const long long left = s % across * stripColumns,
                      columns = std::min(stripColumns, width - left);
      const std::size_t offset =
          static_cast<std::size_t>(first) * static_cast<std::size_t>(stride) +
          static_cast<std::size_t>(left) * static_cast<std::size_t>(bytes);
      try {
        field.Render(out + offset, outBytes - offset, stride, format, first, rows, left, columns);
      } catch (...) {
        errors[static_cast<std::size_t>(s)] = std::current_exception();
        for (long long seen = failed.load(); s < seen && !failed.compare_exchange_weak(seen, s);) {
        }
      }
    }
  };
  Interruptibly(threads, width * height, work);
  if (failed.load() < strips)
    std::rethrow_exception(errors[static_cast<std::size_t>(failed.load())]);
}

py::array_t<std::uint8_t> Render(const py::object& grid, const py::object& vmin,
                                 const py::object& vmax, const py::object& cell,
                                 const py::object& size, const py::object& nodata,
                                 const std::string& origin, const py::object& nodataColour,
                                 const py::object& alpha, const py::object& threads) {
  const Held held = Hold(grid, "grid");
  colourfield::FieldOptions options;
  if (!vmin.is_none()) options.min = NumberOf(vmin, "vmin");
  if (!vmax.is_none()) options.max = NumberOf(vmax, "vmax");
  constexpr long long kCellMax = 10000;  // as the command line's --cell
  if (!cell.is_none()) {
    if (py::isinstance<py::tuple>(cell) || py::isinstance<py::list>(cell)) {
      const auto [x, y] = PairOf(cell, "cell");
      options.cellX = static_cast<int>(WholeOf(x, 1, kCellMax, "cell's x"));
      options.cellY = static_cast<int>(WholeOf(y, 1, kCellMax, "cell's y"));
    } else {
      options.cellX = options.cellY = static_cast<int>(WholeOf(cell, 1, kCellMax, "cell"));
    }
  }
  if (!size.is_none()) {
    const auto [w, h] = PairOf(size, "size");
    if (w.is_none() && h.is_none()) throw py::value_error("size needs a width, a height or both");
    constexpr long long kSideMax = std::numeric_limits<long long>::max();
    if (!w.is_none()) options.width = WholeOf(w, 2, kSideMax, "size's width");
    if (!h.is_none()) options.height = WholeOf(h, 2, kSideMax, "size's height");
  }
  if (!nodata.is_none()) {
    const double value = NumberOf(nodata, "nodata");
    if (!std::isnan(value)) options.noData = value;  // NaN nodes are no-data always
  }
  if (origin == "lower") {
    options.origin = colourfield::Origin::kLower;
  } else if (origin != "upper") {
    throw py::value_error("origin is 'upper' or 'lower', not '" + origin + "'");
  }
  if (!nodataColour.is_none()) options.noDataColour = ColourOf(nodataColour);
  if (!alpha.is_none() && !py::isinstance<py::bool_>(alpha))
    throw py::type_error("alpha must be None, True or False, not " + TypeName(alpha));
  int workers = 0;
  if (!threads.is_none()) workers = static_cast<int>(WholeOf(threads, 1, 256, "threads"));

  std::optional<colourfield::Field> field;
  // The survey reads every node.
  Interruptibly(1, Count(held.view), [&](const std::atomic<bool>& cancel) {
    field.emplace(held.view, options, cancel);
  });
  const bool rgba = alpha.is_none() ? field->HasNoData() : alpha.cast<bool>();
  const auto format = rgba ? colourfield::PixelFormat::kRgba : colourfield::PixelFormat::kRgb;
  py::array_t<std::uint8_t> out =
      Bytes({static_cast<py::ssize_t>(field->Height()), static_cast<py::ssize_t>(field->Width()),
             colourfield::BytesPerPixel(format)});
  std::uint8_t* pixels = out.mutable_data();
  const std::size_t outBytes = static_cast<std::size_t>(out.size());
  RenderStrips(*field, pixels, outBytes, format,
               ThreadsFor(field->Width() * field->Height(), workers));
  return out;
}

}  // namespace

PYBIND11_MODULE(_colourfield, m) {
  m.doc() = "Exact colours on colourfield's five-stop scale, and exact field pictures.";
  m.attr("__version__") = colourfield::Version();

  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Error& e) {
      switch (e.kind()) {
        case Error::Kind::kOverflow: PyErr_SetString(PyExc_OverflowError, e.what()); return;
        case Error::Kind::kZeroDivide:
        case Error::Kind::kInvalidOp: PyErr_SetString(PyExc_ZeroDivisionError, e.what()); return;
        case Error::Kind::kCancelled: PyErr_SetNone(PyExc_KeyboardInterrupt); return;
        case Error::Kind::kInvalidArgument: break;
      }
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.def("colours", &Colours, py::arg("values"), py::arg("vmin"), py::arg("vmax"), py::kw_only(),
        py::arg("nodata") = py::none(), py::arg("threads") = py::none(),
        R"(colours(values, vmin, vmax, *, nodata=None, threads=None) -> numpy.ndarray

The exact colour of every value on the scale from vmin to vmax (blue, cyan, green, yellow,
red; either way round), as colourfield's command line and window give it.

values: a numpy array of any real number type (int8 to uint64, float16 to float64), either
    byte order, any strides, any shape (0-d too); read where it lies, never copied. Anything
    else numpy.asarray turns into one (lists, scalars).
nodata: None (default): NaN and infinities are errors. True or NaN: NaN is no-data. A number:
    values equal to it (as float64) and NaN are no-data. False: as None.
Returns uint8 of shape values.shape + (3,) (red, green, blue), or with no-data
    values.shape + (4,), no-data transparent black (alpha 0), the rest alpha 255.
threads: how many threads colour, in slices of the first dimension (default: the machine's,
    from a million values).
Raises ValueError for a value that is not finite (with its index, "index (3, 4): nan is not
    a finite number"), ZeroDivisionError for an empty range, OverflowError where the range or
    a value leaves the double range, TypeError for arrays that do not hold real numbers.
The work runs without the GIL; Ctrl+C stops it (KeyboardInterrupt) within a fraction of a
    second.)");

  m.def("render", &Render, py::arg("grid"), py::kw_only(), py::arg("vmin") = py::none(),
        py::arg("vmax") = py::none(), py::arg("cell") = py::none(), py::arg("size") = py::none(),
        py::arg("nodata") = py::none(), py::arg("origin") = "upper",
        py::arg("nodata_colour") = py::none(), py::arg("alpha") = py::none(),
        py::arg("threads") = py::none(),
        R"(render(grid, *, vmin=None, vmax=None, cell=None, size=None, nodata=None,
       origin="upper", nodata_colour=None, alpha=None, threads=None) -> numpy.ndarray

The field of a 2-D grid (rows, columns; at least 2 x 2) as colourfield's command line draws
it with --render: the values blended linearly between the nodes, a pixel on every node,
coloured exactly.

vmin, vmax: the range (both or neither); neither: the grid's smallest and largest value.
cell: pixels from one node to the next, an int or (across, down), 1 to 10000 as --cell.
size: (width, height); None on one side keeps the aspect, as --size Wx or xH.
    Neither cell nor size: 100 pixels a node, fewer where the longer side would pass 4,096.
nodata: nodes equal to this value are no-data, as NaN nodes always are.
origin: "upper" (first row at the top) or "lower" (at the bottom, as matplotlib's).
nodata_colour: how no-data shows in RGB, "#RRGGBB" or (r, g, b); white by default.
alpha: None: RGBA where the grid has no-data (as the command line's PNG), else RGB;
    True or False forces it.
threads: how many threads draw (default: the machine's, for large pictures).
Returns uint8 of shape (height, width, 3) or (height, width, 4).
Raises ValueError for a bad grid or option, a flat grid without a range, an infinite node
    ("row 2, column 1: inf is not a finite number", counted from 1); ZeroDivisionError or
    OverflowError with the pixel where the arithmetic fails.
The work runs without the GIL; Ctrl+C stops it (KeyboardInterrupt) within a fraction of a
    second.)");
}
