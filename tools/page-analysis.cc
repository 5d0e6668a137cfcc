// lumbo-page-analysis: tries the page analysis on image files.
//
//   lumbo-page-analysis segment PAGE [THRESHOLD [MIN_COLUMN_GAP MIN_ROW_GAP [FRACTION]]]
//       prints the blocks of the page's X/Y cut, one "x y width height" line
//       per leaf block
//   lumbo-page-analysis match LOGO PAGE [THRESHOLD [MAX_ANGLE]]
//       looks for the logo on the page and prints its score and pose
//   lumbo-page-analysis contours IMAGE [THRESHOLD]
//       writes the image's boundary contours in the "CONTOURS v1" format
//   lumbo-page-analysis shapes PAGE [TURN]
//       turns the page clockwise by TURN (0, 90, 180 or 270) and prints the
//       shapes of the letters of its text lines as autoRotate reads them,
//       one line of cells (two hex digits each, ink x 255) per letter
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/AutoRotate.hh"
#include "analysis/LogoMatching.hh"
#include "analysis/PageSegmentation.hh"
#include "codecs/Codecs.hh"
#include "image/ContourUtility.hh"
#include "image/Flip.hh"

namespace {

using namespace lumbo;
using namespace lumbo::analysis;
using namespace lumbo::codecs;

const char* const kUsage =
    "usage: lumbo-page-analysis segment PAGE [THRESHOLD [MIN_COLUMN_GAP MIN_ROW_GAP "
    "[FRACTION]]]\n"
    "       lumbo-page-analysis match LOGO PAGE [THRESHOLD [MAX_ANGLE]]\n"
    "       lumbo-page-analysis contours IMAGE [THRESHOLD]\n"
    "       lumbo-page-analysis shapes PAGE [TURN]\n";

bool load(const std::string& file, Image& image) {
  if (readFromFile(file, image) > 0 && image.width > 0 && image.height > 0)
    return true;
  std::cerr << "lumbo: page analysis: " << file << ": not a readable image" << std::endl;
  return false;
}

// A number argument, or the default when it is not given; exits on text
// that is not a number.
double number(int argc, char** argv, int index, double fallback) {
  if (index >= argc)
    return fallback;
  char* end = nullptr;
  const double v = std::strtod(argv[index], &end);
  if (end == argv[index] || *end) {
    std::cerr << "lumbo: page analysis: not a number: " << argv[index] << std::endl;
    std::exit(2);
  }
  return v;
}

// The foreground threshold given on the command line is in 8-bit levels;
// 16-bit images compare in their own range.
unsigned threshold(const Image& image, double level) {
  return unsigned(image.bps == 16 ? level * 257 : level);
}

void printLeaves(const Segment& segment) {
  if (segment.children.empty()) {
    std::printf("%d %d %d %d\n", segment.x, segment.y, segment.width, segment.height);
    return;
  }
  for (const Segment* child : segment.children)
    printLeaves(*child);
}

int segment(int argc, char** argv) {
  Image page;
  if (argc < 3 || !load(argv[2], page))
    return 1;
  const FGMatrix mask(page, threshold(page, number(argc, argv, 3, 128)));
  const std::unique_ptr<Segment> root(segmentPage(mask, unsigned(number(argc, argv, 4, 20)),
                                                  unsigned(number(argc, argv, 5, 20)),
                                                  number(argc, argv, 6, 0.0)));
  printLeaves(*root);
  return 0;
}

int match(int argc, char** argv) {
  Image logo, page;
  if (argc < 4 || !load(argv[2], logo) || !load(argv[3], page))
    return 1;
  const double level = number(argc, argv, 4, 128);
  ContourList logoContours, pageContours;
  edgeContours(FGMatrix(logo, threshold(logo, level)), logoContours);
  edgeContours(FGMatrix(page, threshold(page, level)), pageContours);
  double score;
  {
    LogoRepresentation representation(logoContours, 8, 5, 2, number(argc, argv, 5, 30), 1);
    score = representation.locate(pageContours);
    std::printf("score %.4f translation %d %d angle %.2f\n", score, representation.translationX,
                representation.translationY, representation.angle);
  }
  freeContourList(logoContours);
  freeContourList(pageContours);
  return 0;
}

int contours(int argc, char** argv) {
  Image image;
  if (argc < 3 || !load(argv[2], image))
    return 1;
  ContourList list;
  edgeContours(FGMatrix(image, threshold(image, number(argc, argv, 3, 128))), list);
  const bool written = emitContourList(stdout, list);
  freeContourList(list);
  if (!written) {
    std::cerr << "lumbo: page analysis: standard output: write failed" << std::endl;
    return 1;
  }
  return 0;
}

int shapes(int argc, char** argv) {
  Image page;
  if (argc < 3 || !load(argv[2], page))
    return 1;
  const int turn = int(number(argc, argv, 3, 0));
  if (turn == 180) {
    flipX(page);
    flipY(page);
  } else if (turn == 90 || turn == 270) {
    rot90(page, turn == 90 ? 90 : -90);
  } else if (turn != 0) {
    std::cerr << "lumbo: page analysis: the turn must be 0, 90, 180 or 270" << std::endl;
    return 2;
  }
  std::vector<LetterShape> letters;
  readLetterShapes(page, letters);
  for (const LetterShape& letter : letters) {
    for (float cell : letter)
      std::printf("%02x", unsigned(std::lround(std::clamp(cell, 0.0f, 1.0f) * 255)));
    std::printf("\n");
  }
  if (std::fflush(stdout) != 0) {
    std::cerr << "lumbo: page analysis: standard output: write failed" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "segment" && argc >= 3)
    return segment(argc, argv);
  if (command == "match" && argc >= 4)
    return match(argc, argv);
  if (command == "contours" && argc >= 3)
    return contours(argc, argv);
  if (command == "shapes" && argc >= 3)
    return shapes(argc, argv);
  std::cerr << kUsage;
  return 2;
}
