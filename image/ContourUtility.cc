// Foreground and distance matrices, contour extraction and geometry, and the
// "CONTOURS v1" text format.
#include "image/ContourUtility.hh"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace lumbo {

void checkMatrixSize(uint64_t width, uint64_t height, uint64_t cellBytes) {
  // Each factor is at most 2^32, so the products below cannot wrap.
  const uint64_t cells = width * height;
  if (cells > uint64_t(INT_MAX) || cells * cellBytes > uint64_t(PTRDIFF_MAX))
    throw std::bad_alloc();
}

namespace {

unsigned checkedWidth(const Image& image, uint64_t cellBytes) {
  if (image.width < 0 || image.height < 0)
    throw std::bad_alloc();
  checkMatrixSize(uint64_t(image.width), uint64_t(image.height), cellBytes);
  return unsigned(image.width);
}

unsigned checkedWidth(const DataMatrix<bool>& mask, uint64_t cellBytes) {
  checkMatrixSize(mask.width, mask.height, cellBytes);
  return mask.width;
}

// Fills `cell(x, y)` from the image's luminance against a threshold. Images
// without pixels give an empty (all background) result.
template <typename Cell>
void forEachLuminance(Image& image, Cell cell) {
  if (image.width <= 0 || image.height <= 0 || !image.pixelData())
    return;
  Image::iterator it = image.begin();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x, ++it) {
      *it;
      cell(unsigned(x), unsigned(y), uint16_t(it.luminance()));
    }
}

}  // namespace

FGMatrix::FGMatrix(Image& image, unsigned threshold)
    : DataMatrix<bool>(checkedWidth(image, sizeof(bool)), unsigned(image.height)) {
  for (unsigned x = 0; x < width; ++x)
    std::fill(columns[x], columns[x] + height, false);
  forEachLuminance(
      image, [&](unsigned x, unsigned y, unsigned level) { columns[x][y] = level < threshold; });
}

// ---------------------------------------------------------------------------
// Distance map

DistanceMatrix::DistanceMatrix(const FGMatrix& mask)
    : DataMatrix<unsigned int>(checkedWidth(mask, sizeof(unsigned int)), mask.height) {
  std::vector<bool> seeds(size_t(width) * height);
  for (unsigned x = 0; x < width; ++x)
    for (unsigned y = 0; y < height; ++y)
      seeds[size_t(x) * height + y] = mask.columns[x][y];
  compute(seeds);
}

DistanceMatrix::DistanceMatrix(Image& image, unsigned threshold)
    : DataMatrix<unsigned int>(checkedWidth(image, sizeof(unsigned int)), unsigned(image.height)) {
  std::vector<bool> seeds(size_t(width) * height, false);
  forEachLuminance(image, [&](unsigned x, unsigned y, unsigned level) {
    seeds[size_t(x) * height + y] = level < threshold;
  });
  compute(seeds);
}

void DistanceMatrix::compute(const std::vector<bool>& seeds) {
  // An exact Euclidean transform in two separable passes: a wave from the
  // seeds propagating offsets cell to cell misses the nearest seed behind
  // concave corners. First the distance to the nearest seed in the same
  // column, then per row the lower envelope of the parabolas
  // (x - i)^2 + g(i)^2.
  const int64_t w = width, h = height;
  const int64_t none = w + h + 1;  // farther than any seed can be
  std::vector<int64_t> g(size_t(w * h));
  bool anySeed = false;
  for (int64_t x = 0; x < w; ++x) {
    int64_t* column = &g[size_t(x * h)];
    int64_t d = none;
    for (int64_t y = 0; y < h; ++y) {
      d = seeds[size_t(x * h + y)] ? 0 : std::min(d + 1, none);
      anySeed = anySeed || d == 0;
      column[y] = d;
    }
    for (int64_t y = h - 2; y >= 0; --y)
      column[y] = std::min(column[y], column[y + 1] + 1);
  }
  if (!anySeed) {
    for (unsigned x = 0; x < width; ++x)
      std::fill(columns[x], columns[x] + height, unsigned(std::sqrt(64.0 * UINT_MAX)));
    return;
  }
  std::vector<int64_t> s(static_cast<size_t>(w)), t(static_cast<size_t>(w));
  auto f = [&](int64_t x, int64_t i, int64_t y) {
    const int64_t gi = g[size_t(i * h + y)];
    return (x - i) * (x - i) + gi * gi;
  };
  // Where the parabola of column u starts to lie below that of column i.
  auto sep = [&](int64_t i, int64_t u, int64_t y) {
    const int64_t gi = g[size_t(i * h + y)], gu = g[size_t(u * h + y)];
    const int64_t num = u * u - i * i + gu * gu - gi * gi, den = 2 * (u - i);
    return num >= 0 ? num / den : -((-num + den - 1) / den);  // rounded down
  };
  for (int64_t y = 0; y < h; ++y) {
    int64_t q = 0;
    s[0] = 0;
    t[0] = 0;
    for (int64_t u = 1; u < w; ++u) {
      while (q >= 0 && f(t[size_t(q)], s[size_t(q)], y) > f(t[size_t(q)], u, y))
        --q;
      if (q < 0) {
        q = 0;
        s[0] = u;
      } else {
        const int64_t at = 1 + sep(s[size_t(q)], u, y);
        if (at < w) {
          ++q;
          s[size_t(q)] = u;
          t[size_t(q)] = at;
        }
      }
    }
    for (int64_t x = w - 1; x >= 0; --x) {
      const uint64_t squared = uint64_t(f(x, s[size_t(q)], y));
      columns[x][y] = unsigned(std::sqrt(64.0 * double(std::min<uint64_t>(squared, UINT_MAX))));
      if (x == t[size_t(q)])
        --q;
    }
  }
}

// ---------------------------------------------------------------------------
// Drawing

void paintContour(Image& image, const Contour& contour, uint16_t r, uint16_t g, uint16_t b) {
  paintContourAt(image, contour, 0, 0, r, g, b);
}

void paintContourAt(Image& image, const Contour& contour, int dx, int dy, uint16_t r, uint16_t g,
                    uint16_t b) {
  for (const ContourPoint& p : contour) {
    const int64_t x = int64_t(p.first) + dx, y = int64_t(p.second) + dy;
    if (x >= 0 && y >= 0 && x < image.width && y < image.height)
      image.drawPixel(int(x), int(y), r, g, b);
  }
}

// ---------------------------------------------------------------------------
// Extraction

namespace {

// Frees the contours made so far when an extraction is left by an exception.
class ListGuard {
 public:
  explicit ListGuard(ContourList& list) : list_(list), mark_(list.size()) {}
  ~ListGuard() {
    if (!done_) {
      for (size_t i = mark_; i < list_.size(); ++i)
        delete list_[i];
      list_.resize(mark_);
    }
  }
  void done() { done_ = true; }

 private:
  ContourList& list_;
  size_t mark_;
  bool done_ = false;
};

bool inside(const DataMatrix<int>& m, int x, int y) {
  return x >= 0 && y >= 0 && x < int(m.width) && y < int(m.height);
}

}  // namespace

void edgeContours(const FGMatrix& mask, ContourList& list) {
  ListGuard guard(list);
  // Bit 1: foreground; bits 2, 4, 8, 16: the left, top, right and bottom
  // side of the cell has been traced.
  DataMatrix<int> m(checkedWidth(mask, sizeof(int)), mask.height);
  for (unsigned x = 0; x < m.width; ++x)
    for (unsigned y = 0; y < m.height; ++y)
      m[x][y] = mask.columns[x][y] ? 1 : 0;

  static const int kSide[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  // For each direction the three cells that may continue the boundary, as
  // offsets from the current cell, with the side they continue on.
  struct Candidate {
    int dx, dy, e;
  };
  static const Candidate kNext[4][3] = {
      {{-1, -1, 3}, {0, -1, 0}, {0, 0, 1}},
      {{1, -1, 0}, {1, 0, 1}, {0, 0, 2}},
      {{1, 1, 1}, {0, 1, 2}, {0, 0, 3}},
      {{-1, 1, 2}, {-1, 0, 3}, {0, 0, 0}},
  };
  auto foreground = [&](int x, int y) { return inside(m, x, y) && (m[x][y] & 1); };

  for (int x = 0; x < int(m.width); ++x)
    for (int y = 0; y < int(m.height); ++y) {
      if (!(m[x][y] & 1))
        continue;
      for (int k = 0; k < 4; ++k) {
        if (m[x][y] & (2 << k) || foreground(x + kSide[k][0], y + kSide[k][1]))
          continue;
        m[x][y] |= 2 << k;
        std::unique_ptr<Contour> contour(new Contour);
        int cx = x, cy = y, e = k;
        for (;;) {
          contour->push_back(ContourPoint(unsigned(cx), unsigned(cy)));
          const Candidate* taken = nullptr;
          for (const Candidate& c : kNext[e])
            if (foreground(cx + c.dx, cy + c.dy)) {
              taken = &c;
              break;
            }
          if (!taken)
            break;
          int& cell = m[cx + taken->dx][cy + taken->dy];
          if (cell & (2 << taken->e))
            break;  // back on a traced side: the boundary is closed
          cell |= 2 << taken->e;
          cx += taken->dx;
          cy += taken->dy;
          e = taken->e;
        }
        list.push_back(contour.release());
      }
    }
  guard.done();
}

void ridgeContours(const FGMatrix& mask, ContourList& list) {
  ListGuard guard(list);
  const int w = int(checkedWidth(mask, sizeof(int))), h = int(mask.height);
  auto foreground = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && mask.columns[x][y];
  };
  // Thickness: how far a cross of foreground reaches around the cell.
  DataMatrix<int> thickness{unsigned(w), unsigned(h)};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      int e = 0;
      if (mask.columns[x][y]) {
        e = 1;
        for (int d = 1;; ++d) {
          const int f = foreground(x - d, y) + foreground(x + d, y) + foreground(x, y - d) +
                        foreground(x, y + d);
          e += f;
          if (f != 4)
            break;
        }
      }
      thickness[x][y] = e;
    }
  // Marked: a local maximum of the thickness among the 4-neighbours.
  DataMatrix<int> marked{unsigned(w), unsigned(h)};
  static const int kCross[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const int t = thickness[x][y];
      bool ridge = t != 0;
      for (const auto& c : kCross) {
        const int nx = x + c[0], ny = y + c[1];
        if (ridge && nx >= 0 && ny >= 0 && nx < w && ny < h && thickness[nx][ny] > t)
          ridge = false;
      }
      marked[x][y] = ridge;
    }
  static const int kTrace[8][2] = {{0, 1},  {-1, 1}, {1, 1},   {1, 0},
                                   {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      if (!marked[x][y])
        continue;
      std::unique_ptr<Contour> contour(new Contour);
      int cx = x, cy = y;
      for (;;) {
        marked[cx][cy] = 0;
        contour->push_back(ContourPoint(unsigned(cx), unsigned(cy)));
        bool moved = false;
        for (const auto& t : kTrace) {
          const int nx = std::min(std::max(cx + t[0], 0), w - 1);
          const int ny = std::min(std::max(cy + t[1], 0), h - 1);
          if (marked[nx][ny]) {
            cx = nx;
            cy = ny;
            moved = true;
            break;
          }
        }
        if (!moved)
          break;
      }
      list.push_back(contour.release());
    }
  guard.done();
}

void runCentreContour(const FGMatrix& mask, ContourList& list) {
  std::unique_ptr<Contour> contour(new Contour);
  const unsigned w = mask.width, h = mask.height;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w;) {
      if (!mask.columns[x][y]) {
        ++x;
        continue;
      }
      const unsigned start = x;
      while (x < w && mask.columns[x][y])
        ++x;
      contour->push_back(ContourPoint(unsigned((uint64_t(start) + x) >> 1), y));
    }
  for (unsigned x = 0; x < w; ++x)
    for (unsigned y = 0; y < h;) {
      if (!mask.columns[x][y]) {
        ++y;
        continue;
      }
      const unsigned start = y;
      while (y < h && mask.columns[x][y])
        ++y;
      contour->push_back(ContourPoint(x, unsigned((uint64_t(start) + y) >> 1)));
    }
  list.push_back(contour.get());
  contour.release();
}

// ---------------------------------------------------------------------------
// Geometry

void shrinkContour(const Contour& in, Contour& out, unsigned shift, double& meanX, double& meanY) {
  out.clear();
  double sumX = 0, sumY = 0;
  for (const ContourPoint& p : in) {
    const ContourPoint q(p.first >> shift, p.second >> shift);
    if (!out.empty() && out.back() == q)
      continue;
    out.push_back(q);
    sumX += q.first;
    sumY += q.second;
  }
  meanX = out.empty() ? 0 : sumX / double(out.size());
  meanY = out.empty() ? 0 : sumY / double(out.size());
}

void turnContour(const Contour& in, Contour& out, int offset, unsigned shift, double& meanX,
                 double& meanY, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  Contour turned;
  turned.reserve(in.size());
  long long lastX = 0, lastY = 0;
  for (const ContourPoint& p : in) {
    const double x = p.first, y = p.second;
    const long long tx = (long long)(x * c - y * s) + offset;
    const long long ty = (long long)(x * s + y * c) + offset;
    if (!turned.empty() && (std::llabs(tx - lastX) > 1 || std::llabs(ty - lastY) > 1))
      turned.push_back(ContourPoint(unsigned((tx + lastX) / 2), unsigned((ty + lastY) / 2)));
    turned.push_back(ContourPoint(unsigned(tx), unsigned(ty)));
    lastX = tx;
    lastY = ty;
  }
  shrinkContour(turned, out, shift, meanX, meanY);
}

double contourGap(const Contour& a, const Contour& b, unsigned shift, double& dx, double& dy,
                  double ax, double ay, double bx, double by) {
  const double scale = std::ldexp(1.0, int(shift));
  dx = (bx - ax) * scale;
  dy = (by - ay) * scale;
  if (a.empty() || b.empty())
    return 0;
  const long long moveX = (long long)(bx - ax), moveY = (long long)(by - ay);
  const size_t n = b.size();
  // The nearest point of b for consecutive points of a lies near the last
  // one found: start the walk there, bounded by the last distance plus the
  // step between the two points of a.
  double sum = 0;
  size_t start = 0;
  long long lastBest = 0, lastX = 0, lastY = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const long long px = (long long)a[i].first + moveX, py = (long long)a[i].second + moveY;
    long long h, l;
    if (i == 0) {
      h = 1000000;
      l = 0;
    } else {
      const long long step = std::llabs(px - lastX) + std::llabs(py - lastY);
      h = lastBest + step;
      l = lastBest - step;
    }
    size_t m = start, best = start;
    for (size_t k = 0; k < n; ++k) {
      const long long t =
          std::llabs(px - (long long)b[m].first) + std::llabs(py - (long long)b[m].second);
      if (t < h) {
        best = m;
        if (t == l) {
          h = t;
          break;
        }
      } else if (t > h) {
        // Neighbouring points of b differ by at most 2 in L1 distance:
        // the next ones cannot come nearer than h.
        m = size_t((m + uint64_t(t - h - 1) / 2) % n);
      }
      m = (m + 1) % n;
      h = std::min(h, t);
    }
    sum += double(h);
    start = best;
    lastBest = h;
    lastX = px;
    lastY = py;
  }
  return sum * scale;
}

// ---------------------------------------------------------------------------
// The "CONTOURS v1" text format

namespace {

// One step's code 0..8 for a step of at most one pixel each way.
bool stepCode(const ContourPoint& from, const ContourPoint& to, int& code) {
  const long long dx = (long long)to.first - from.first, dy = (long long)to.second - from.second;
  if (dx < -1 || dx > 1 || dy < -1 || dy > 1)
    return false;
  code = int(dx + 1) + 3 * int(dy + 1);
  return true;
}

// Bytes left in a seekable file; -1 when it cannot tell (a pipe).
long long bytesLeft(FILE* file) {
  struct stat st;
  const long here = std::ftell(file);
  if (here < 0 || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Memory streams have no descriptor: measure by seeking.
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
      return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here)
      return -1;
    return end - here;
  }
  return st.st_size >= here ? (long long)st.st_size - here : 0;
}

// A decimal number after optional blanks; false when there is none or it
// does not fit an int.
bool readInt(FILE* file, int& value) {
  int c = std::fgetc(file);
  while (c == ' ' || c == '\t')
    c = std::fgetc(file);
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = std::fgetc(file);
  }
  if (c < '0' || c > '9')
    return false;
  long long v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > INT_MAX)
      return false;
    c = std::fgetc(file);
  }
  if (c != EOF)
    std::ungetc(c, file);
  value = int(negative ? -v : v);
  return true;
}

bool readLiteral(FILE* file, const char* text) {
  for (; *text; ++text)
    if (std::fgetc(file) != (unsigned char)*text)
      return false;
  return true;
}

// The smallest contour entry, "! 0 0 0\n".
const long long kMinContourBytes = 8;

}  // namespace

bool WriteContour(FILE* file, const Contour& contour) {
  if (contour.empty())
    return std::fprintf(file, "! 0 0 0\n") > 0;
  // Every step is checked before anything is written, so a contour that
  // cannot be encoded leaves no partial entry behind.
  std::string steps;
  steps.reserve(contour.size() / 2 + 2);
  int pending = -1;
  for (size_t i = 1; i < contour.size(); ++i) {
    int code;
    if (!stepCode(contour[i - 1], contour[i], code))
      return false;
    if (pending < 0) {
      pending = code;
    } else {
      steps += char(pending + 9 * code + 34);
      pending = -1;
    }
  }
  if (pending >= 0)
    steps += char(pending + 34);
  steps += '\n';
  if (std::fprintf(file, "! %u %u %zu\n", contour[0].first, contour[0].second, contour.size()) <= 0)
    return false;
  return std::fwrite(steps.data(), 1, steps.size(), file) == steps.size();
}

bool emitContourList(FILE* file, const ContourList& list) {
  if (std::fprintf(file, "CONTOURS v1 %zu\n", list.size()) <= 0)
    return false;
  for (const Contour* contour : list)
    if (!WriteContour(file, *contour))
      return false;
  // Buffered bytes may fail only when they reach the file.
  return std::fflush(file) == 0 && !std::ferror(file);
}

bool parseContour(FILE* file, Contour& contour) {
  contour.clear();
  int x, y, n;
  if (!readLiteral(file, "!") || !readInt(file, x) || !readInt(file, y) || !readInt(file, n) ||
      std::fgetc(file) != '\n' || x < 0 || y < 0 || n < 0)
    return false;
  if (n == 0)
    return true;
  // Two steps per character: a count beyond what the file still holds is
  // refused before any memory is set aside for it.
  const long long left = bytesLeft(file);
  if (left >= 0 && (long long)(n - 1) > 2 * left)
    return false;
  contour.reserve(left >= 0 ? size_t(n) : std::min<size_t>(size_t(n), 4096));
  unsigned px = unsigned(x), py = unsigned(y);
  contour.push_back(ContourPoint(px, py));
  int code = 0;
  for (int i = 1; i < n; ++i) {
    if (i & 1) {
      const int c = std::fgetc(file);
      if (c < 34 || c > 34 + 80)
        return false;
      code = c - 34;
    } else {
      code /= 9;
    }
    const int64_t nx = int64_t(px) + code % 3 - 1, ny = int64_t(py) + (code / 3) % 3 - 1;
    if (nx < 0 || ny < 0 || nx > UINT_MAX || ny > UINT_MAX)
      return false;  // a step off the coordinate range
    px = unsigned(nx);
    py = unsigned(ny);
    contour.push_back(ContourPoint(px, py));
  }
  return std::fgetc(file) == '\n';
}

bool parseContourList(FILE* file, ContourList& list) {
  freeContourList(list);
  int count;
  if (!readLiteral(file, "CONTOURS v1 ") || !readInt(file, count) || std::fgetc(file) != '\n' ||
      count < 0)
    return false;
  const long long left = bytesLeft(file);
  if (left >= 0 && count > left / kMinContourBytes)
    return false;
  list.reserve(left >= 0 ? size_t(count) : std::min<size_t>(size_t(count), 4096));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Contour> contour(new Contour);
    if (!parseContour(file, *contour)) {
      freeContourList(list);
      return false;
    }
    list.push_back(contour.release());
  }
  return true;
}

void freeContourList(ContourList& list) {
  for (Contour* contour : list)
    delete contour;
  list.clear();
}

}  // namespace lumbo
