#include "io/stream_picture.h"

#include <zlib.h>

#include <memory>
#include <new>
#include <vector>

#include "io/pipeline.h"
#include "runtime/errors.h"

namespace {

// Drawing's own memory a worker: RenderField's colours between two nodes and its lines (a
// quarter byte a pixel of a piece), a figure's run of text and bar.
std::size_t DrawBytes(const PictureCut& cut) {
  return std::size_t(cut.MaxPixels()) / 4 + (128 << 10);
}

NoDataStyle StyleOf(const StreamOptions& options) {
  return NoDataStyle{options.noDataAlpha, options.noDataColour};
}

// The picture's cut, once its size is known to suit the format.
PictureCut CutOf(const PictureSource& source, StreamFormat format) {
  if (source.Width() < 1 || source.Height() < 1) throw Exception("the picture is empty");
  const std::string problem = StreamSizeProblem(format, source.Width(), source.Height());
  if (!problem.empty()) throw Exception(problem);
  return PictureCut(source.Width(), source.Height());
}

// Makes pieces first to first + count - 1 with encoder's workers and writes them to sink in
// order, telling written of each; progress counts the run's own rows.
void MakePieces(const PictureSource& source, const PictureCut& cut, const PictureEncoder& encoder,
                long long first, long long count, const ByteSink& sink,
                const StreamOptions& options,
                const std::function<void(const EncodedPiece&)>& written) {
  if (count == 0) return;
  const std::size_t pieceBytes = encoder.MaxPieceBytes();
  const std::size_t workerBytes = encoder.WorkerBytes() + DrawBytes(cut);
  const PipelineShape shape =
      PipelineShape::Within(options.budget, options.threads, count, pieceBytes, workerBytes);
  const long long rowsBefore = first > 0 ? cut.RowsDoneAfter(first - 1) : 0;
  const long long rows = cut.RowsDoneAfter(first + count - 1) - rowsBefore;

  // Allocated when first used and kept: pages a piece never reaches are never touched.
  std::vector<std::unique_ptr<char[]>> slots(std::size_t(shape.inFlight));
  std::vector<EncodedPiece> encoded(std::size_t(shape.inFlight));
  std::vector<std::unique_ptr<PieceEncoder>> workers(std::size_t(shape.workers));

  OrderedPipeline(shape).Run(
      count,
      [&](long long index, int worker, int slot) {
        try {
          auto& pieceEncoder = workers[std::size_t(worker)];
          if (!pieceEncoder) pieceEncoder = encoder.NewPieceEncoder();
          auto& bytes = slots[std::size_t(slot)];
          if (!bytes) bytes.reset(new char[pieceBytes]);
          encoded[std::size_t(slot)] =
              pieceEncoder->Encode(source, cut.At(first + index), bytes.get());
        } catch (const std::bad_alloc&) {
          throw Exception("Not enough memory to make the picture");
        }
      },
      [&](long long index, int slot) {
        const EncodedPiece& piece = encoded[std::size_t(slot)];
        sink(slots[std::size_t(slot)].get(), piece.size);
        written(piece);
        if (options.progress) options.progress(cut.RowsDoneAfter(first + index) - rowsBefore, rows);
      });
}

}  // namespace

void EncodePicture(const PictureSource& source, StreamFormat format, const ByteSink& sink,
                   const StreamOptions& options) {
  const PictureCut cut = CutOf(source, format);
  const std::unique_ptr<PictureEncoder> encoder = MakeEncoder(format, cut, StyleOf(options));
  const std::string header = encoder->Header();
  sink(header.data(), header.size());
  MakePieces(source, cut, *encoder, 0, cut.Count(), sink, options,
             [&](const EncodedPiece& piece) { encoder->Written(piece); });
  const std::string trailer = encoder->Trailer();
  sink(trailer.data(), trailer.size());
}

std::string PictureHeader(const PictureSource& source, StreamFormat format,
                          const StreamOptions& options) {
  return MakeEncoder(format, CutOf(source, format), StyleOf(options))->Header();
}

PieceRun EncodePieces(const PictureSource& source, StreamFormat format, long long first,
                      long long count, const ByteSink& sink, const StreamOptions& options) {
  const PictureCut cut = CutOf(source, format);
  if (first < 0 || count < 0 || first > cut.Count() || count > cut.Count() - first)
    throw Exception("pieces " + std::to_string(first) + " to " + std::to_string(first + count) +
                    " are beyond the picture's " + std::to_string(cut.Count()));
  const std::unique_ptr<PictureEncoder> encoder = MakeEncoder(format, cut, StyleOf(options));
  PieceRun run;
  // The run's checks combined as the file's end combines its pieces' (adler32 of the raw
  // bytes, joined end to end), so that the run stands for its pieces there.
  const ByteSink counted = [&](const char* data, std::size_t size) {
    sink(data, size);
    run.bytes += size;
  };
  MakePieces(source, cut, *encoder, first, count, counted, options, [&](const EncodedPiece& piece) {
    run.check = adler32_combine(run.check, piece.check, piece.rawSize);
    run.rawSize += piece.rawSize;
  });
  return run;
}

void StreamPicture(const FieldLayout& field, double Min, double Max, StreamFormat format,
                   const ByteSink& sink, const StreamOptions& options) {
  const long long height = field.Height();
  const std::string problem = StreamSizeProblem(format, field.Width(), height);
  if (!problem.empty()) throw Exception(problem);
  const FieldPicture source(field, Min, Max);
  EncodePicture(source, format, sink, options);
}
