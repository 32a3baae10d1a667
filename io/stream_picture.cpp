#include "io/stream_picture.h"

#include <memory>
#include <new>
#include <vector>

#include "io/pipeline.h"
#include "runtime/errors.h"

namespace {

// Drawing's own memory a worker: RenderField's colours between two nodes and its lines (a
// quarter byte a pixel of a piece), the legend's run.
std::size_t DrawBytes(const PictureCut& cut) {
  return std::size_t(cut.MaxPixels()) / 4 + (128 << 10);
}

}  // namespace

void EncodePicture(const PictureSource& source, StreamFormat format, const ByteSink& sink,
                   const StreamOptions& options) {
  if (source.Width() < 1 || source.Height() < 1) throw Exception("the picture is empty");
  const std::string problem = StreamSizeProblem(format, source.Width(), source.Height());
  if (!problem.empty()) throw Exception(problem);
  const PictureCut cut(source.Width(), source.Height());
  const std::unique_ptr<PictureEncoder> encoder =
      MakeEncoder(format, cut, NoDataStyle{options.noDataAlpha, options.noDataColour});
  const std::size_t pieceBytes = encoder->MaxPieceBytes();
  const std::size_t workerBytes = encoder->WorkerBytes() + DrawBytes(cut);
  const PipelineShape shape =
      PipelineShape::Within(options.budget, options.threads, cut.Count(), pieceBytes, workerBytes);

  // Allocated when first used and kept: pages a piece never reaches are never touched.
  std::vector<std::unique_ptr<char[]>> slots(std::size_t(shape.inFlight));
  std::vector<EncodedPiece> encoded(std::size_t(shape.inFlight));
  std::vector<std::unique_ptr<PieceEncoder>> workers(std::size_t(shape.workers));

  const std::string header = encoder->Header();
  sink(header.data(), header.size());
  OrderedPipeline(shape).Run(
      cut.Count(),
      [&](long long index, int worker, int slot) {
        try {
          auto& pieceEncoder = workers[std::size_t(worker)];
          if (!pieceEncoder) pieceEncoder = encoder->NewPieceEncoder();
          auto& bytes = slots[std::size_t(slot)];
          if (!bytes) bytes.reset(new char[pieceBytes]);
          encoded[std::size_t(slot)] = pieceEncoder->Encode(source, cut.At(index), bytes.get());
        } catch (const std::bad_alloc&) {
          throw Exception("Not enough memory to make the picture");
        }
      },
      [&](long long index, int slot) {
        const EncodedPiece& piece = encoded[std::size_t(slot)];
        sink(slots[std::size_t(slot)].get(), piece.size);
        encoder->Written(piece);
        if (options.progress) options.progress(cut.RowsDoneAfter(index), cut.Height());
      });
  const std::string trailer = encoder->Trailer();
  sink(trailer.data(), trailer.size());
}

void StreamPicture(const FieldLayout& field, double Min, double Max, StreamFormat format,
                   const ByteSink& sink, const StreamOptions& options) {
  const long long height = field.Height() + (options.legend ? LegendHeight() : 0);
  const std::string problem = StreamSizeProblem(format, field.Width(), height);
  if (!problem.empty()) throw Exception(problem);
  const FieldPicture source(field, Min, Max, options.legend, options.decimalSeparator);
  EncodePicture(source, format, sink, options);
}
