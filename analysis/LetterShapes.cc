#include "analysis/LetterShapes.hh"

#include <algorithm>

namespace lumbo::analysis {

LetterGrid::LetterGrid(double left, double width, double bandTop, double bandHeight)
    : left_(left),
      columnsPerPixel_(kShapeColumns / width),
      top_(bandTop - 0.75 * bandHeight),
      rowsPerPixel_(kShapeRows / (2.5 * bandHeight)) {}

namespace {

// Calls f(cell, overlap) for each cell of 0 .. n - 1 that the span a .. b
// (in cells) overlaps.
template <typename F>
void spread(double a, double b, int n, F&& f) {
  const int last = std::min(n, int(std::ceil(b)));
  for (int k = std::max(0, int(std::floor(a))); k < last; ++k) {
    const double overlap = std::min(b, k + 1.0) - std::max(a, double(k));
    if (overlap > 0)
      f(k, overlap);
  }
}

}  // namespace

void LetterGrid::add(double x, double y) {
  const double x0 = (x - left_) * columnsPerPixel_, y0 = (y - top_) * rowsPerPixel_;
  spread(y0, y0 + rowsPerPixel_, kShapeRows, [&](int row, double dy) {
    spread(x0, x0 + columnsPerPixel_, kShapeColumns,
           [&](int column, double dx) { shape_[row * kShapeColumns + column] += float(dy * dx); });
  });
}

namespace {

// A letter votes when its nearest upright shape is nearer than its nearest
// turned one by a tenth, or the reverse: letters that turned over look
// like themselves or like another letter (o, s, x; n and u; d and p) lie
// about as near both.
constexpr float kClearlyNearer = 1.1f;
// Distances are squared sums over the cells; this small one (a fifteenth
// of a cell, squared) keeps a letter of very little ink from voting on
// nothing.
constexpr float kSlack = 1.0f / 225;

// The shapes as floats, each followed by itself turned over (its cells in
// reverse), so that both are compared reading forward.
std::vector<float> unpacked(const unsigned char (*shapes)[kShapeCells], int count) {
  std::vector<float> s(size_t(count) * 2 * kShapeCells);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < kShapeCells; ++i) {
      const float v = shapes[k][i] / 255.0f;
      s[(2 * size_t(k)) * kShapeCells + i] = v;
      s[(2 * size_t(k) + 1) * kShapeCells + kShapeCells - 1 - i] = v;
    }
  return s;
}

// The squared distance of two shapes, summed in eight lanes that the
// compiler keeps in vector registers (a single sum of floats may not be
// reordered); once a quarter of the rows leaves it over `bound`, the rest
// are not summed: a shape farther than the nearest so far cannot be the
// nearest.
static_assert(kShapeCells % 32 == 0, "a quarter of a shape fills whole lanes");
float distance(const float* a, const float* b, float bound) {
  float lanes[8] = {};
  float sum = 0;
  for (int quarter = 0; quarter < kShapeCells; quarter += kShapeCells / 4) {
    for (int i = quarter; i < quarter + kShapeCells / 4; i += 8)
      for (int k = 0; k < 8; ++k) {
        const float d = a[i + k] - b[i + k];
        lanes[k] += d * d;
      }
    sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
          ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    if (sum > bound)
      break;
  }
  return sum;
}

// The squared distances of the letter to the nearest of the shapes as they
// stand and to the nearest turned over.
void nearest(const float* letter, const std::vector<float>& shapes, float& upright,
             float& inverted) {
  upright = inverted = HUGE_VALF;
  for (size_t k = 0; k < shapes.size(); k += 2 * kShapeCells) {
    upright = std::min(upright, distance(letter, &shapes[k], upright));
    inverted = std::min(inverted, distance(letter, &shapes[k + kShapeCells], inverted));
  }
}

}  // namespace

ShapeVotes voteShapes(const std::vector<LetterShape>& letters) {
  ShapeVotes votes;
  if (letters.empty())
    return votes;
  static const std::vector<float> known = unpacked(kKnownShapes, kKnownShapeCount);
  static const std::vector<float> foreign = unpacked(kForeignShapes, kForeignShapeCount);
  std::vector<float> distances;
  for (const LetterShape& letter : letters) {
    const float* g = letter.data();
    float energy = 0;
    for (int i = 0; i < kShapeCells; ++i)
      energy += g[i] * g[i];
    float upright, inverted, foreignUpright, foreignInverted;
    nearest(g, known, upright, inverted);
    nearest(g, foreign, foreignUpright, foreignInverted);
    ++votes.letters;
    votes.upright += inverted > kClearlyNearer * upright + 0.1f * kSlack;
    votes.inverted += upright > kClearlyNearer * inverted + 0.1f * kSlack;
    votes.foreign += std::min(foreignUpright, foreignInverted) < std::min(upright, inverted);
    distances.push_back(std::min(upright, inverted) / (energy + kSlack));
  }
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  votes.distance = distances[distances.size() / 2];
  return votes;
}

}  // namespace lumbo::analysis
