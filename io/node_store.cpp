// Interim: in memory only, until the temporary file lands.
#include "io/node_store.h"

#include <vector>

struct NodeStore::State {
  int columns;
  std::vector<double> values;
};

NodeStore::NodeStore(int columns, std::size_t) : state_(new State{columns, {}}) {}
NodeStore::~NodeStore() = default;
void NodeStore::AppendRow(const double* values) {
  state_->values.insert(state_->values.end(), values, values + state_->columns);
}
int NodeStore::Rows() const { return int(state_->values.size() / std::size_t(state_->columns)); }

namespace {
class Held : public NodeSource {
 public:
  explicit Held(Grid grid) : grid_(std::move(grid)), source_(grid_) {}
  int Columns() const override { return grid_.Columns(); }
  int Rows() const override { return grid_.Rows(); }
  void Read(int r, int n, int c, int m, double* out) const override {
    source_.Read(r, n, c, m, out);
  }
  std::size_t HeldBytes() const override { return source_.HeldBytes(); }

 private:
  Grid grid_;
  GridSource source_;
};
}  // namespace

std::unique_ptr<NodeSource> NodeStore::Finish() {
  const int rows = Rows();
  return std::make_unique<Held>(Grid(state_->columns, rows, std::move(state_->values)));
}
