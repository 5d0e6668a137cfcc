// Finds a known logo on a page from contours: every logo contour is paired
// with a page contour under a fan of trial rotations, the best-agreeing
// rotation and translation are taken and then refined by hill climbing.
#pragma once

#include <utility>
#include <vector>

#include "image/ContourUtility.hh"

namespace lumbo {
namespace analysis {

class LogoRepresentation {
 public:
  // How well one logo contour fits one page contour, and where the logo
  // contour's mean must move (in page pixels) to lie on the page contour's.
  struct Match {
    unsigned n = 0;  // points of the logo contour
    double score = 0;
    double shiftX = 0, shiftY = 0;
    const Contour* pageContour = nullptr;
    // The score less a penalty for disagreeing with another shift.
    double penalised(double sx, double sy) const;
  };

  // One kept logo contour under one trial rotation.
  struct LogoContourData {
    Contour contour;  // shrunk (and turned, for every variant but the first)
    double meanX = 0, meanY = 0;
    std::vector<Match> matches;  // one per page contour
    unsigned chosen = 0;         // index into matches
  };

  struct ImageContourData {
    Contour contour;  // shrunk
    double meanX = 0, meanY = 0;
  };

  // The pose found: page point = logo point turned by `angle` degrees
  // about the origin, plus the translation.
  int translationX = 0, translationY = 0;
  double angle = 0;
  // Per kept logo contour: that contour and the page contour it lies on.
  std::vector<std::pair<const Contour*, const Contour*>> pairs;
  // Written by turnAbout only.
  int rotatedX = 0, rotatedY = 0;

  // `logo` must outlive this object; so must the page list given to locate
  // while `pairs` is used.
  LogoRepresentation(const ContourList& logo, unsigned maxContours, int tolerance, int shift,
                     double maxAngle, double angleStep);

  // Score between 0 and 1; sets the pose and the pairs.
  double locate(const ContourList& page);

  // Refinement steps, on the pose and pairs that locate found.
  double poseScore();
  bool climb(double& score);
  bool tryTurn(double& score, double degrees);
  bool tryShiftX(double& score, int pixels);
  bool tryShiftY(double& score, int pixels);
  double variantScore(unsigned variant, unsigned& anchor);
  void turnedCentroid(double& x, double& y) const;
  void turnAbout(int x, int y);

  unsigned tolerance() const { return tolerance_; }
  size_t variantCount() const { return variants_.size(); }
  const std::vector<unsigned>& keptContours() const { return kept_; }
  double maxAngle() const { return maxAngle_; }
  double angleStep() const { return angleStep_; }

 private:
  const ContourList& logo_;
  unsigned tolerance_;
  unsigned shift_;
  double maxAngle_;
  double angleStep_;
  double centroidX_ = 0, centroidY_ = 0;
  unsigned keptCount_ = 0;
  int totalPoints_ = 0;
  std::vector<std::vector<LogoContourData>> variants_;
  std::vector<unsigned> kept_;
  std::vector<ImageContourData> pageData_;

  bool tryShift(double& score, int dx, int dy);
};

// Orders matches by score, highest first.
struct MatchSorter {
  bool operator()(const LogoRepresentation::Match& a, const LogoRepresentation::Match& b) const {
    return a.score > b.score;
  }
};

void makeMatch(LogoRepresentation::Match& match, const LogoRepresentation::ImageContourData& page,
               const LogoRepresentation::LogoContourData& logo, unsigned tolerance, unsigned shift,
               unsigned points, const Contour* pageContour);

}  // namespace analysis
}  // namespace lumbo
