// Logo matching on contours.
#include "analysis/LogoMatching.hh"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

namespace lumbo {
namespace analysis {

namespace {

// Turned contours are moved by this much so that their coordinates stay
// positive.
const int kTurnOffset = 10000;

double radians(double degrees) {
  return degrees * M_PI / 180.0;
}

}  // namespace

// Each pixel by which the two shifts disagree, counted along x and y, costs half a point per
// contour point. With n = 100, a score of 500 and shifts 3 and 1 pixels apart, 500 - 100 * 0.5 * 4
// leaves 300.
double LogoRepresentation::Match::penalised(double sx, double sy) const {
  return std::max(0.0, score - n * 0.5 * (std::fabs(sx - shiftX) + std::fabs(sy - shiftY)));
}

void makeMatch(LogoRepresentation::Match& match, const LogoRepresentation::ImageContourData& page,
               const LogoRepresentation::LogoContourData& logo, unsigned tolerance, unsigned shift,
               unsigned points, const Contour* pageContour) {
  match.n = points;
  const double gap = contourGap(logo.contour, page.contour, shift, match.shiftX, match.shiftY,
                                logo.meanX, logo.meanY, page.meanX, page.meanY);
  // A perfect fit scores tolerance * points, and a mean gap of tolerance or more per point scores
  // 0. With tolerance 6, 100 points and a gap of 250 the score is 350.
  match.score = std::max(0.0, double(tolerance) * points - gap);
  match.pageContour = pageContour;
}

LogoRepresentation::LogoRepresentation(const ContourList& logo, unsigned maxContours, int tolerance,
                                       int shift, double maxAngle, double angleStep)
    : logo_(logo),
      tolerance_(unsigned(std::max(tolerance, 0))),
      // Coordinates are 32 bits wide: a larger shift leaves nothing.
      shift_(unsigned(std::min(std::max(shift, 0), 31))),
      maxAngle_(std::min(std::fabs(maxAngle), 359.9)),
      angleStep_(std::max(angleStep, 0.5)) {
  kept_.resize(logo.size());
  std::iota(kept_.begin(), kept_.end(), 0u);
  if (kept_.size() > maxContours) {
    // The order matters only when contours must be dropped. From here on kept_ holds indices into
    // the logo list, and the variants and pairs follow its order, so one index serves all of them.
    std::sort(kept_.begin(), kept_.end(), LengthSorter(logo));
    kept_.resize(maxContours);
  }
  keptCount_ = unsigned(kept_.size());

  // The centroid is taken over the unshrunk points of the kept contours, so long contours weigh
  // more. tryTurn uses it as the pivot; without points it stays at the origin.
  double sumX = 0, sumY = 0;
  size_t points = 0;
  for (unsigned i : kept_)
    for (const ContourPoint& p : *logo[i]) {
      sumX += p.first;
      sumY += p.second;
      ++points;
    }
  if (points) {
    centroidX_ = sumX / double(points);
    centroidY_ = sumY / double(points);
  }

  // 0, step, -step, 2 step, -2 step, ... up to the maximum angle.
  for (double f = 0; f <= maxAngle_ + 1e-9; f = f > 0 ? -f : angleStep_ - f) {
    // With a maximum of 5 and a step of 2 the variants are 0, 2, -2, 4 and -4, and 6 ends the
    // loop. locate works the angle back from the variant's index, so this order must not change.
    std::vector<LogoContourData> variant(keptCount_);
    for (unsigned c = 0; c < keptCount_; ++c) {
      const Contour& contour = *logo[kept_[c]];
      LogoContourData& data = variant[c];
      // The first variant is unturned and so carries no kTurnOffset, which locate has to allow
      // for. The points are summed here only, so that they count once and not per variant.
      if (variants_.empty()) {
        shrinkContour(contour, data.contour, shift_, data.meanX, data.meanY);
        totalPoints_ += int(contour.size());
      } else {
        turnContour(contour, data.contour, kTurnOffset, shift_, data.meanX, data.meanY, radians(f));
      }
    }
    variants_.push_back(std::move(variant));
  }
}

// Tries each contour's five best matches as the anchor and lets every other contour pick the match
// that agrees best with the anchor's shift. The best total wins and its picks are stored in
// chosen. These index the sorted matches, so the matches must not be reordered before locate has
// read them. anchor is written only when some total exceeds 0.
double LogoRepresentation::variantScore(unsigned variant, unsigned& anchor) {
  std::vector<LogoContourData>& contours = variants_[variant];
  for (LogoContourData& c : contours)
    std::sort(c.matches.begin(), c.matches.end(), MatchSorter());
  double best = 0;
  std::vector<unsigned> choice(contours.size(), 0);
  for (unsigned i = 0; i < contours.size(); ++i) {
    const std::vector<Match>& anchors = contours[i].matches;
    for (unsigned j = 0; j < std::min<size_t>(5, anchors.size()); ++j) {
      const Match& a = anchors[j];
      double total = a.score;
      choice[i] = j;
      for (unsigned k = 0; k < contours.size(); ++k) {
        if (k == i)
          continue;
        const std::vector<Match>& others = contours[k].matches;
        double value = 0;
        // Where no match keeps a positive score after the penalty, the contour adds nothing and
        // falls back on its highest-scoring match.
        unsigned chosen = 0;
        for (unsigned l = 0; l < std::min<size_t>(1000, others.size()); ++l) {
          const double p = others[l].penalised(a.shiftX, a.shiftY);
          if (p > value) {
            value = p;
            chosen = l;
          }
        }
        total += value;
        choice[k] = chosen;
      }
      if (total > best) {
        best = total;
        anchor = i;
        for (unsigned k = 0; k < contours.size(); ++k)
          contours[k].chosen = choice[k];
      }
    }
  }
  return best;
}

double LogoRepresentation::locate(const ContourList& page) {
  pairs.clear();
  if (page.empty() || keptCount_ == 0) {
    std::cerr << "Warning: nothing to match..." << std::endl;
    return 0;
  }
  pageData_.assign(page.size(), ImageContourData());
  for (size_t p = 0; p < page.size(); ++p)
    shrinkContour(*page[p], pageData_[p].contour, shift_, pageData_[p].meanX, pageData_[p].meanY);

  for (std::vector<LogoContourData>& variant : variants_)
    for (unsigned c = 0; c < keptCount_; ++c) {
      LogoContourData& data = variant[c];
      // The unshrunk length is used, the same measure as totalPoints_, so that the sum of the
      // scores can be divided by norm below.
      const unsigned points = unsigned(logo_[kept_[c]]->size());
      data.matches.assign(page.size(), Match());
      for (size_t p = 0; p < page.size(); ++p)
        makeMatch(data.matches[p], pageData_[p], data, tolerance_, shift_, points, page[p]);
    }

  unsigned winner = 0, winnerAnchor = 0;
  double best = 0;
  for (unsigned v = 0; v < variants_.size(); ++v) {
    unsigned anchor = 0;
    const double s = variantScore(v, anchor);
    // On a tie the earlier variant stays, which is the one turned less; if nothing scores, the
    // logo stays unturned.
    if (s > best) {
      best = s;
      winner = v;
      winnerAnchor = anchor;
    }
  }
  const double norm = double(std::max(totalPoints_, 1)) * std::max(tolerance_, 1u);
  std::cout << "heuristic score: " << best / norm << std::endl;

  const std::vector<LogoContourData>& won = variants_[winner];
  const Match& anchorMatch = won[winnerAnchor].matches[won[winnerAnchor].chosen];
  translationX = int(anchorMatch.shiftX);
  translationY = int(anchorMatch.shiftY);
  angle = 0;
  if (winner > 0) {
    translationX += kTurnOffset;
    translationY += kTurnOffset;
    // Odd variants turn one way and even ones the other: with a step of 2, variant 3 gives (3 + 1)
    // / 2 * 2 = 4 degrees, and variant 4 gives 5 / 2 = 2 steps, so -4.
    angle = ((winner + 1) / 2) * angleStep_ * (winner % 2 ? 1 : -1);
  }
  for (unsigned c = 0; c < keptCount_; ++c)
    pairs.push_back({logo_[kept_[c]], won[c].matches[won[c].chosen].pageContour});

  // The anchor pair's means agree better than the shrunk contours' did.
  {
    Contour turned, pageCopy;
    double tx, ty, px, py;
    // Both means are now taken at full resolution, with a shift of 0. For a page mean of 820.6 and
    // a turned mean of 10300.2 the translation is 820.6 - 300.2, cut to 520.
    turnContour(*pairs[winnerAnchor].first, turned, kTurnOffset, 0, tx, ty, radians(angle));
    shrinkContour(*pairs[winnerAnchor].second, pageCopy, 0, px, py);
    const int oldX = translationX, oldY = translationY;
    translationX = int(px - (tx - kTurnOffset));
    translationY = int(py - (ty - kTurnOffset));
    std::cout << "adjusting translation: " << oldX << "\t" << oldY << "\t->\t" << translationX
              << "\t" << translationY << std::endl;
  }

  double score = poseScore();
  for (int pass = 0; pass < 4; ++pass) {
    std::cout << score << "\t" << translationX << "\t" << translationY << "\t" << angle
              << std::endl;
    // climb raises score in place; a pass without any gain ends the refinement early.
    if (!climb(score))
      break;
    if (pass == 3)
      std::cout << score << "\t" << translationX << "\t" << translationY << "\t" << angle
                << std::endl;
  }

  for (std::vector<LogoContourData>& variant : variants_)
    for (LogoContourData& data : variant) {
      // The pairs hold their own pointers to the page contours, so the matches can be freed. After
      // this variantScore has nothing to compare and returns 0.
      data.matches.clear();
      data.matches.shrink_to_fit();
    }
  pageData_.clear();
  pageData_.shrink_to_fit();
  return score;
}

// Measures the current pose on the unshrunk pairs. Zero means for the logo and the translation,
// less the turning offset, for the page make contourGap compare at the pose's own shift; dx and dy
// are not used.
double LogoRepresentation::poseScore() {
  double sum = 0, points = 0;
  Contour turned;
  for (const auto& pair : pairs) {
    double mx, my, dx, dy;
    turnContour(*pair.first, turned, kTurnOffset, 0, mx, my, radians(angle));
    const double n = double(turned.size());
    const double gap =
        contourGap(turned, *pair.second, 0, dx, dy, 0, 0, double(translationX) - kTurnOffset,
                   double(translationY) - kTurnOffset);
    // A pair that fits badly counts 0 and takes nothing from the others. With tolerance 6, 100
    // points at gap 150 and 300 points at gap 2400 give 450 / 400 / 6 = 0.1875.
    sum += std::max(0.0, n * tolerance_ - gap);
    points += n;
  }
  if (points == 0 || tolerance_ == 0)
    return 0;
  return sum / points / tolerance_;
}

void LogoRepresentation::turnedCentroid(double& x, double& y) const {
  const double a = radians(angle), c = std::cos(a), s = std::sin(a);
  x = centroidX_ * c - centroidY_ * s;
  y = centroidX_ * s + centroidY_ * c;
}

// The pose turns about the origin, so the translation must make up for the centroid's movement: a
// centroid at (100, 0) turned from 0 to 2 degrees moves to about (99.9, 3.5), and translationY
// drops by 3.
bool LogoRepresentation::tryTurn(double& score, double degrees) {
  const int oldX = translationX, oldY = translationY;
  const double oldAngle = angle;
  double bx, by, ax, ay;
  turnedCentroid(bx, by);
  angle += degrees;
  turnedCentroid(ax, ay);
  // The logo turns about its own centroid, which stays where it was.
  translationX += int(std::lround(bx - ax));
  translationY += int(std::lround(by - ay));
  const double s = poseScore();
  // Only a strict gain is kept; the loops in climb rely on this to come to an end.
  if (s > score) {
    score = s;
    return true;
  }
  translationX = oldX;
  translationY = oldY;
  angle = oldAngle;
  return false;
}

bool LogoRepresentation::tryShift(double& score, int dx, int dy) {
  translationX += dx;
  translationY += dy;
  const double s = poseScore();
  if (s > score) {
    score = s;
    return true;
  }
  translationX -= dx;
  translationY -= dy;
  return false;
}

bool LogoRepresentation::tryShiftX(double& score, int pixels) {
  return tryShift(score, pixels, 0);
}

bool LogoRepresentation::tryShiftY(double& score, int pixels) {
  return tryShift(score, 0, pixels);
}

bool LogoRepresentation::climb(double& score) {
  bool improved = false;
  // Repeats a try while it improves, and the opposite one when it never did.
  auto both = [&](auto attempt, auto amount) {
    bool any = false;
    while (attempt(amount))
      any = true;
    if (!any)
      while (attempt(-amount))
        any = true;
    improved = improved || any;
  };
  // The turn is halved each round, from 2 degrees down to 1/64, while shifts stay at one pixel.
  // Shifts follow every turn because a new angle can move the best translation.
  double step = 2;
  for (int turn = 0; turn < 8; ++turn, step /= 2) {
    both([&](double d) { return tryTurn(score, d); }, step);
    both([&](int d) { return tryShiftX(score, d); }, 1);
    both([&](int d) { return tryShiftY(score, d); }, 1);
  }
  return improved;
}

// Finds the translation that, after a turn by -angle about the origin, brings (x, y) to (x, y)
// plus the pose's translation. For angle 90, translation (10, 20) and the point (5, 0), the turned
// point is (0, -5) and the result (15, 25).
void LogoRepresentation::turnAbout(int x, int y) {
  const double a = radians(-angle), c = std::cos(a), s = std::sin(a);
  rotatedX = int(x + translationX - (x * c - y * s));
  rotatedY = int(y + translationY - (x * s + y * c));
}

}  // namespace analysis
}  // namespace lumbo
