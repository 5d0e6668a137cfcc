#include "pdf/HOCR.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <ostream>
#include <unordered_map>

#include "pdf/LineWriter.hh"
#include "pdf/PDFGlyphs.hh"

namespace lumbo::pdf {

namespace {

const char kWhat[] = "hocr2pdf";
// Real markup nests a few levels deep; beyond this, tags are not tracked.
const size_t kMaxOpenTags = 100000;
// A page has a few hundred lines; arranging lines in columns compares them
// pairwise, so far more (only hostile input has them) are written top to
// bottom without it.
const size_t kMaxArrangedLines = 5000;
// Box coordinates in pixels beyond this are not read.
const double kMaxCoordinate = 1e6;
const uint32_t kReplacement = 0xFFFD;
const uint32_t kSoftHyphen = 173;

bool isWhitespace(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::string toLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return text;
}

// The text up to the first white space.
std::string tagName(const std::string& tag) {
  size_t end = 0;
  while (end < tag.size() && !isWhitespace(uint8_t(tag[end])))
    ++end;
  return tag.substr(0, end);
}

std::string trimWhitespace(const std::string& text, bool leading) {
  size_t begin = 0, end = text.size();
  while (end > begin && isWhitespace(uint8_t(text[end - 1])))
    --end;
  while (leading && begin < end && isWhitespace(uint8_t(text[begin])))
    ++begin;
  return text.substr(begin, end - begin);
}

std::string normalizeTagName(const std::string& name) {
  return toLowerCase(trimWhitespace(name, true));
}

bool withinTolerance(double a, double b, double t) {
  return std::fabs(a - b) <= t;
}

// One code point of UTF-8 at `at`, which moves past it; malformed bytes
// give the replacement character one byte at a time.
uint32_t nextCodepoint(const std::string& data, size_t& at, size_t& malformed) {
  const uint8_t lead = uint8_t(data[at++]);
  if (lead < 0x80)
    return lead;
  int length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF8)
    length = 0;
  uint32_t value = lead & (0x7F >> length);
  if (length == 0 || at + length - 1 > data.size()) {
    ++malformed;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const uint8_t next = uint8_t(data[at + i - 1]);
    if ((next & 0xC0) != 0x80) {
      ++malformed;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  at += length - 1;
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    ++malformed;
    return kReplacement;
  }
  return value;
}

// The character reference at `at` (just after the "&"): named (the XML
// five and nbsp) or numeric. On success `at` moves past the ";".
bool decodeEntity(const std::string& data, size_t& at, uint32_t& codepoint) {
  const size_t end = data.find(';', at);
  if (end == std::string::npos || end == at || end - at > 10)
    return false;
  const std::string name = data.substr(at, end - at);
  if (name[0] == '#') {
    const bool hexadecimal = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const char* first = name.data() + (hexadecimal ? 2 : 1);
    const char* last = name.data() + name.size();
    uint32_t value = 0;
    auto result = std::from_chars(first, last, value, hexadecimal ? 16 : 10);
    if (first == last || result.ec != std::errc() || result.ptr != last || value == 0 ||
        value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
      return false;
    codepoint = value;
  } else {
    static const std::pair<const char*, uint32_t> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    auto found =
        std::find_if(std::begin(named), std::end(named),
                     [&](const std::pair<const char*, uint32_t>& e) { return name == e.first; });
    if (found == std::end(named))
      return false;
    codepoint = found->second;
  }
  at = end + 1;
  return true;
}

// The open tags, searchable by name from the top without walking the stack.
class TagStack {
 public:
  // False when too many tags are open.
  bool push(const std::string& name) {
    if (open_ >= kMaxOpenTags)
      return false;
    if (entries_.size() > 2 * open_ + 1024)
      compact();
    byName_[name].push_back(entries_.size());
    entries_.push_back({name, true});
    ++open_;
    return true;
  }
  // Closes the topmost open tag of that name; false when there is none.
  bool close(const std::string& name) {
    auto found = byName_.find(name);
    if (found == byName_.end() || found->second.empty())
      return false;
    entries_[found->second.back()].open = false;
    found->second.pop_back();
    --open_;
    while (!entries_.empty() && !entries_.back().open)
      entries_.pop_back();
    return true;
  }
  template <typename F>
  void forEachOpenFromTop(F f) const {
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
      if (e->open)
        f(e->name);
  }

 private:
  struct Entry {
    std::string name;
    bool open;
  };
  void compact() {
    std::vector<Entry> kept;
    byName_.clear();
    for (Entry& e : entries_) {
      if (!e.open)
        continue;
      byName_[e.name].push_back(kept.size());
      kept.push_back(std::move(e));
    }
    entries_.swap(kept);
  }
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::vector<size_t>> byName_;
  size_t open_ = 0;
};

class HOCRReader {
 public:
  explicit HOCRReader(MessageBudget& messages) : messages_(messages) {}

  void read(const std::string& data);
  // The lines in the order they were completed.
  std::vector<Textline> lines;

 private:
  void character(uint32_t c);
  void addChar(uint32_t c);
  void endTag(std::string& tag);
  void closeTag(const std::string& name);
  void finishLine() {
    lines.push_back(std::move(line_));
    line_ = Textline();
  }

  MessageBudget& messages_;
  BBox box_;
  int style_ = 0;
  Textline line_;
  TagStack stack_;
  bool lastWasSpace_ = false;
  bool reportedDepth_ = false;
};

void HOCRReader::read(const std::string& data) {
  bool inTag = false;
  std::string tag;
  size_t malformed = 0;
  size_t at = 0;
  while (at < data.size()) {
    if (inTag) {
      const size_t end = data.find('>', at);
      if (end == std::string::npos)
        break;  // input that ends inside a tag leaves it unprocessed
      tag.append(data, at, end - at);
      at = end + 1;
      inTag = false;
      endTag(tag);
      continue;
    }
    const char c = data[at];
    if (c == '<') {
      inTag = true;
      tag.clear();
      ++at;
    } else if (c == '&') {
      ++at;
      uint32_t decoded;
      character(decodeEntity(data, at, decoded) ? decoded : '&');
    } else {
      // A ">" outside a tag is text.
      character(nextCodepoint(data, at, malformed));
    }
  }
  stack_.forEachOpenFromTop([&](const std::string& name) {
    if (!name.empty() && name[0] != '!' && name[0] != '?' && messages_.allow())
      std::cerr << "Warning: unclosed tag: '" << name << "'" << std::endl;
  });
  if (malformed > 0)
    std::cerr << "lumbo: " << kWhat << ": " << malformed
              << " malformed UTF-8 sequence(s) read as U+FFFD" << std::endl;
  finishLine();
}

void HOCRReader::character(uint32_t c) {
  // Runs of white space (the markup's indentation) are one blank.
  if (isWhitespace(c)) {
    if (lastWasSpace_)
      return;
    lastWasSpace_ = true;
    c = ' ';
  } else {
    lastWasSpace_ = false;
  }
  addChar(c);
}

void HOCRReader::addChar(uint32_t c) {
  if (line_.spans.empty()) {
    if (isWhitespace(c))
      return;  // a line's text starts with its first visible character
    line_.spans.push_back(Span{box_, style_, std::u32string(1, char32_t(c))});
    line_.box.extend(box_);
    return;
  }
  Span& last = line_.spans.back();
  if (box_.x1 < last.box.x1) {
    // Text that moves back to the left starts the next line.
    finishLine();
    addChar(c);
    return;
  }
  if (box_ == last.box && style_ == last.style)
    last.text += char32_t(c);
  else
    line_.spans.push_back(Span{box_, style_, std::u32string(1, char32_t(c))});
  line_.box.extend(box_);
}

void HOCRReader::endTag(std::string& tag) {
  if (!tag.empty() && tag[0] == '/') {
    const std::string name = normalizeTagName(tagName(tag.substr(1)));
    if (!stack_.close(name) && messages_.allow())
      std::cerr << "Warning: no matching tag found to close: '" << name << "'" << std::endl;
    closeTag(name);
    return;
  }
  bool selfClosing = false;
  if (!tag.empty() && tag.back() == '/') {
    tag.pop_back();
    selfClosing = true;
  }
  const std::string raw = tagName(tag);
  const std::string name = normalizeTagName(raw);
  if (name == "br" || name == "img" || name == "meta")
    selfClosing = true;
  const BBox box = parseBBoxTitle(toLowerCase(trimWhitespace(tag.substr(raw.size()), true)));
  if (box.x2 > 0 && box.y2 > 0)
    box_ = box;
  if (name == "b" || name == "strong")
    style_ |= kBold;
  else if (name == "i" || name == "em")
    style_ |= kItalic;
  else if (name == "u")
    style_ |= kUnderline;
  if (selfClosing) {
    closeTag(name);
  } else if (!name.empty() && (name[0] == '!' || name[0] == '?')) {
    // Declarations and processing instructions are never closed.
  } else if (!stack_.push(name) && !reportedDepth_) {
    reportedDepth_ = true;
    std::cerr << "lumbo: " << kWhat << ": more than " << kMaxOpenTags
              << " open tags, the rest are not tracked" << std::endl;
  }
}

void HOCRReader::closeTag(const std::string& name) {
  if (name == "b" || name == "strong")
    style_ &= ~kBold;
  else if (name == "i" || name == "em")
    style_ &= ~kItalic;
  else if (name == "u")
    style_ &= ~kUnderline;
  else if (name == "br" || name == "p")
    finishLine();
}

// --- layout ------------------------------------------------------------------

struct Output {
  PDFCodec* pdf;
  double xres, yres;
  std::ostream* out;
  std::string format;
  MessageBudget& messages;
};

bool hasClassBit(const std::u32string& text, uint8_t bit) {
  for (char32_t c : text)
    if (glyphInfo(c).glyphClass & bit)
      return true;
  return false;
}

enum class SizeClue { kNone, kEstimate, kMisfit };

// The font size a span's box suggests, in points. kNone when its glyphs
// tell nothing about it; kMisfit when the box is less than half as wide as
// the glyphs would be at that size: such a box (tesseract gives them to some
// one-letter words, reaching well above and below the line) is not the
// glyphs' own, and says nothing of their size or baseline.
SizeClue sizeEstimate(const Span& span, double xres, double yres, double& estimate) {
  bool telling = false;
  for (char32_t c : span.text)
    if (glyphInfo(c).glyphClass != kGlyphNoSize)
      telling = true;
  if (!telling)
    return SizeClue::kNone;
  double w = hasClassBit(span.text, kGlyphAscends) ? 11 : 8;
  if (hasClassBit(span.text, kGlyphDescends))
    w += 2;
  estimate = 15 / w * (std::fabs(double(span.box.y2) - span.box.y1) + 1) * 72 / yres;
  double glyphs = 0;
  for (char32_t c : span.text)
    if (!isWhitespace(c))
      glyphs += glyphWidth("Helvetica", c) / 1000.0 * estimate;
  if ((double(span.box.x2) - span.box.x1) * 72 / xres < glyphs / 2)
    return SizeClue::kMisfit;
  return SizeClue::kEstimate;
}

double roundFontSize(double size) {
  if (size < 1)
    return 1;
  if (size < 9)
    return roundToMultiple(size, 0.2);
  if (size < 14)
    return std::floor(size);
  return roundToMultiple(size, 2);
}

// A run: spans of one line set together at one size and baseline.
struct Run {
  size_t begin = 0, end = 0;
  double estimate = 0;  // points, the mean of the spans' estimates; 0 for none
  double size = 1;      // points, rounded
  double baseline = 0;  // pixels
};

std::vector<Run> cutRuns(const Textline& line, double xres, double yres) {
  std::vector<Run> runs;
  const std::vector<Span>& spans = line.spans;
  double sizeSum = 0, baseSum = 0;
  int sizeCount = 0, baseCount = 0, noDescenders = 0;
  Run run;
  auto start = [&](size_t s) {
    run = Run();
    run.begin = s;
    sizeSum = 0;
    sizeCount = 0;
    double e;
    if (sizeEstimate(spans[s], xres, yres, e) == SizeClue::kEstimate) {
      sizeSum = e;
      sizeCount = 1;
    }
    baseSum = spans[s].box.y2;
    baseCount = 1;
    noDescenders = hasClassBit(spans[s].text, kGlyphDescends) ? 0 : 1;
  };
  auto finish = [&](size_t end) {
    run.end = end;
    run.estimate = sizeCount ? sizeSum / sizeCount : 0;
    run.size = roundFontSize(run.estimate);
    run.baseline = baseSum / baseCount;
    runs.push_back(run);
  };
  start(0);
  for (size_t s = 1; s < spans.size(); ++s) {
    const Span& S = spans[s];
    const Span& P = spans[s - 1];
    double estimate = 0;
    const SizeClue clue = sizeEstimate(S, xres, yres, estimate);
    const bool estimated = clue == SizeClue::kEstimate;
    if (estimated) {
      sizeSum += estimate;
      ++sizeCount;
    }
    const double size = sizeCount ? sizeSum / sizeCount : double(S.box.y2) - double(S.box.y1) + 1;
    // Spans that share a box are parts of one word in different styles.
    const double gap = S.box == P.box ? 0 : std::fabs(double(S.box.x1) - P.box.x2);
    const double E = std::max(double(S.box.y2) - S.box.y1, double(P.box.y2) - P.box.y1);
    int score = (gap >= 1.5 * E) + (gap >= 5 * E);
    const bool descends = hasClassBit(S.text, kGlyphDescends);
    const bool foot = !descends && clue != SizeClue::kMisfit;  // stands on the baseline
    if (foot && std::fabs(baseSum / baseCount - S.box.y2) >= 0.33 * size + 1)
      ++score;
    if (estimated && std::fabs(size - estimate) > 0.33 * size)
      ++score;
    if (score > 1) {
      finish(s);
      start(s);
    } else if (foot) {
      if (noDescenders <= 4) {
        baseSum += S.box.y2;
        ++baseCount;
      }
      ++noDescenders;
    }
  }
  finish(spans.size());
  return runs;
}

const char* styleSuffix(int style) {
  switch (style & (kBold | kItalic)) {
    case kBold:
      return "-Bold";
    case kItalic:
      return "-Oblique";
    case kBold | kItalic:
      return "-BoldOblique";
    default:
      return "";
  }
}

// "Courier" when the glyphs' boxes are about equally wide although their
// Helvetica widths differ; otherwise "Helvetica". Only spans of a single
// glyph (engines that box each character) say how wide a glyph is: a
// word's box says nothing about its letters.
std::string fontFamily(const std::vector<Span>& spans) {
  std::vector<double> widths;
  int telling = 0;
  for (const Span& span : spans) {
    uint32_t glyph = 0;
    int count = 0;
    for (char32_t c : span.text) {
      if (glyphInfo(c).glyphClass != kGlyphNoSize) {
        glyph = c;
        ++count;
      }
    }
    if (count != 1)
      continue;
    widths.push_back(double(span.box.x2) - span.box.x1);
    const int helvetica = glyphWidth("Helvetica", glyph);
    if (helvetica <= 300 || helvetica >= 750)
      ++telling;
  }
  const size_t n = widths.size();
  if (n < 8 || telling < 4)
    return "Helvetica";
  std::sort(widths.begin(), widths.end());
  const double median = widths[n / 2];
  return widths[n / 6] >= 0.8 * median && 1.2 * median >= widths[n - 1 - n / 6] ? "Courier"
                                                                                : "Helvetica";
}

bool hasVisibleGlyph(const std::u32string& text) {
  for (char32_t c : text)
    if (!isWhitespace(c))
      return true;
  return false;
}

// Blanks separate words; so does the step from one box to the next, except
// between boxes of single glyphs (engines that box each character) and
// between the parts of one word in different styles, which share its box.
bool newBoxStartsWord(const Span& before, const Span& after) {
  auto singleGlyph = [](const Span& span) {
    size_t visible = 0;
    for (char32_t c : span.text)
      visible += !isWhitespace(c);
    return visible == 1;
  };
  return !(before.box == after.box) && !(singleGlyph(before) && singleGlyph(after));
}

// The words of a run with their boxes in points. A box that holds several
// glyphs is shared among them by their widths in the font.
std::vector<PlacedWord> placeWords(const std::vector<Span>& spans, const std::string& family,
                                   double xres) {
  std::vector<PlacedWord> words;
  bool wordOpen = false;  // the last word goes on in the next glyph
  const Span* before = nullptr;
  for (const Span& span : spans) {
    const std::u32string& text = span.text;
    size_t first = 0, last = text.size();
    while (first < last && isWhitespace(text[first]))
      ++first;
    while (last > first && isWhitespace(text[last - 1]))
      --last;
    if (first == last) {
      wordOpen = false;
      continue;
    }
    if (first > 0 || (before && newBoxStartsWord(*before, span)))
      wordOpen = false;
    before = &span;
    const std::string font = family + styleSuffix(span.style);
    double total = 0;
    for (size_t i = first; i < last; ++i)
      total += glyphWidth(font, text[i]);
    const double pixelsPerUnit = (double(span.box.x2) - span.box.x1) / total;
    double offset = 0;
    for (size_t i = first; i < last; ++i) {
      const uint32_t c = text[i];
      const double width = glyphWidth(font, c);
      const double left = (span.box.x1 + offset * pixelsPerUnit) * 72 / xres;
      offset += width;
      const double right = (span.box.x1 + offset * pixelsPerUnit) * 72 / xres;
      if (isWhitespace(c)) {
        wordOpen = false;
        continue;
      }
      if (!wordOpen) {
        words.push_back(PlacedWord{left, right, {}});
        wordOpen = true;
      }
      PlacedWord& word = words.back();
      word.x1 = std::min(word.x1, left);
      word.x2 = std::max(word.x2, right);
      if (word.pieces.empty() || word.pieces.back().font != font)
        word.pieces.push_back(PlacedWord::Piece{font, {}});
      word.pieces.back().text += char32_t(c);
    }
    if (last < text.size())
      wordOpen = false;
  }
  return words;
}

// Where the line's next word starts (points) when it follows the spans
// before `end` after a word break; NaN when the line ends there or the
// word goes on.
double followingWord(const std::vector<Span>& spans, size_t end, double xres) {
  const Span* before = nullptr;
  bool blank = false;
  for (size_t s = end; s-- > 0 && !before;) {
    if (hasVisibleGlyph(spans[s].text))
      before = &spans[s];
    blank = blank || (!spans[s].text.empty() && isWhitespace(spans[s].text.back()));
  }
  for (size_t s = end; s < spans.size(); ++s) {
    const Span& after = spans[s];
    if (!hasVisibleGlyph(after.text)) {
      blank = true;
      continue;
    }
    if (blank || isWhitespace(after.text.front()) || !before || newBoxStartsWord(*before, after))
      return after.box.x1 * 72 / xres;
    break;
  }
  return std::nan("");
}

void layoutRun(const Textline& line, const Run& run, bool lastRun, bool continues, double following,
               Output& o) {
  std::vector<Span> spans(line.spans.begin() + run.begin, line.spans.begin() + run.end);
  // Trailing white space goes, with the spans it empties.
  while (!spans.empty()) {
    std::u32string& text = spans.back().text;
    while (!text.empty() && isWhitespace(text.back()))
      text.pop_back();
    if (!text.empty())
      break;
    spans.pop_back();
  }
  if (spans.empty())
    return;  // nothing to write: no text object either
  // A hyphen that breaks a word across lines.
  char32_t& lastGlyph = spans.back().text.back();
  if (lastRun && continues && (lastGlyph == 45 || lastGlyph == 8212))
    lastGlyph = kSoftHyphen;

  LineWriter writer(o.pdf, o.out, o.format, o.messages);
  writer.size = float(run.size);
  writer.baseline = float(run.baseline * 72 / o.yres);
  const std::string family = fontFamily(spans);
  if (o.pdf) {
    o.pdf->beginText(3);
    writer.writeWords(placeWords(spans, family, o.xres), following);
    o.pdf->endText();
    return;
  }
  for (const Span& span : spans) {
    const std::string font = family + styleSuffix(span.style);
    const bool underline = span.style & kUnderline;
    if (font != writer.font || underline != writer.underline) {
      writer.flush(false, false);
      writer.font = font;
      writer.underline = underline;
    }
    writer.glyphs.insert(writer.glyphs.end(), span.text.begin(), span.text.end());
  }
  writer.flush(true, continues);
}

// Text of one size on the page should be set at one size: poppler makes a
// block of its own of every line whose size differs by more than a twentieth
// from its neighbours', and orders such blocks by its own guess, so a
// column whose lines come out at 10 and 11 pt reads interleaved with the
// column beside it. The runs of a column whose estimates lie within a fifth
// of their median are therefore set at the median.
void evenSizes(std::vector<std::vector<Run>>& column) {
  std::vector<double> estimates;
  for (const std::vector<Run>& runs : column)
    for (const Run& run : runs)
      if (run.estimate > 0)
        estimates.push_back(run.estimate);
  if (estimates.empty())
    return;
  std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
  const double median = estimates[estimates.size() / 2];
  for (std::vector<Run>& runs : column)
    for (Run& run : runs)
      if (run.estimate > 0 && withinTolerance(run.estimate, median, 0.2 * median))
        run.size = roundFontSize(median);
}

void layoutLine(const Textline& line, const std::vector<Run>& runs, bool continues, Output& o) {
  for (size_t r = 0; r < runs.size(); ++r)
    layoutRun(line, runs[r], r + 1 == runs.size(), continues,
              followingWord(line.spans, runs[r].end, o.xres), o);
}

double centre(const BBox& box) {
  return (double(box.y1) + box.y2) / 2;
}

struct LineGroup {
  std::vector<const Textline*> lines;  // top to bottom
  BBox box;
};

// Lines (sorted by vertical centre) that follow each other in one column.
std::vector<LineGroup> groupLines(const std::vector<const Textline*>& lines) {
  std::vector<LineGroup> groups;
  std::vector<size_t> active;  // groups that later lines may still join
  for (const Textline* line : lines) {
    const BBox& L = line->box;
    const double h = double(L.y2) - L.y1, t = 2 * h, c = centre(L);
    int joined = -1;
    size_t kept = 0;
    for (size_t a = 0; a < active.size(); ++a) {
      const size_t g = active[a];
      const BBox& G = groups[g].lines.back()->box;
      const double hG = double(G.y2) - G.y1;
      // A line joins only within 2.5 of its height (at most 1.5 times the
      // group line's) below the group's last line; lines come by centre,
      // so a group passed by this one is passed for good.
      if (hG < 0 || c > G.y2 + 4 * hG + 1e-3 * (std::fabs(G.y2) + 4 * hG + 1))
        continue;
      active[kept++] = g;
      if (joined < 0 && (withinTolerance(L.x1, G.x1, t) || withinTolerance(L.x2, G.x2, t)) &&
          L.y1 <= G.y2 + t && withinTolerance(h, hG, h / 3))
        joined = int(g);
    }
    active.resize(kept);
    if (joined < 0) {
      joined = int(groups.size());
      groups.emplace_back();
      active.push_back(size_t(joined));
    }
    groups[size_t(joined)].lines.push_back(line);
  }
  for (LineGroup& group : groups)
    for (const Textline* line : group.lines)
      group.box.extend(line->box);
  return groups;
}

bool verticalOverlap(const BBox& a, const BBox& b) {
  return std::max(long(a.y1), long(b.y1)) < std::min(long(a.y2), long(b.y2));
}

// Groups beside each other (their boxes overlapping vertically) go left to
// right.
void orderGroups(std::vector<LineGroup>& groups) {
  auto leftOf = [](const LineGroup& a, const LineGroup& b) {
    return double(a.box.x1) + a.box.x2 < double(b.box.x1) + b.box.x2;
  };
  for (size_t j = 0; j < groups.size(); ++j) {
    size_t end = j + 1;
    while (end < groups.size() && verticalOverlap(groups[j].box, groups[end].box))
      ++end;
    if (end - j > 1 && !std::is_sorted(groups.begin() + j, groups.begin() + end, leftOf))
      std::stable_sort(groups.begin() + j, groups.begin() + end, leftOf);
  }
}

// Whether line L flows on into line N of its column (a paragraph), given the
// box P of the column written before.
bool continuesInto(const BBox& L, const BBox& N, const BBox* P) {
  const double h = double(L.y2) - L.y1, w = double(L.x2) - L.x1;
  if (!(N.y1 >= L.y1 && N.y1 <= L.y2 + 2 * h && withinTolerance(N.x1, L.x1, w / 10)))
    return false;
  if (P && P->valid() && P->y1 <= L.y1 && L.y1 <= P->y2 + 2 * (double(P->y2) - P->y1)) {
    const double pw = double(P->x2) - P->x1;
    return withinTolerance(L.x1, P->x1, pw / 10) && withinTolerance(L.x2, P->x2, pw / 10);
  }
  return true;
}

void writeSingleLine(const std::string& text, Output& o) {
  if (text.empty() || !o.out)
    return;
  Textline line;
  Span span;
  size_t at = 0, malformed = 0;
  while (at < text.size())
    span.text += char32_t(nextCodepoint(text, at, malformed));
  line.spans.push_back(span);
  Output textOnly = o;
  textOnly.pdf = nullptr;
  layoutLine(line, cutRuns(line, o.xres, o.yres), false, textOnly);
}

}  // namespace

void BBox::extend(const BBox& other) {
  if (!valid()) {
    *this = other;
    return;
  }
  x1 = std::min(x1, other.x1);
  y1 = std::min(y1, other.y1);
  x2 = std::max(x2, other.x2);
  y2 = std::max(y2, other.y2);
}

BBox parseBBoxTitle(const std::string& attributes) {
  BBox box;
  size_t at = attributes.find("title=");
  while (at != std::string::npos &&
         !(at + 6 < attributes.size() && (attributes[at + 6] == '"' || attributes[at + 6] == '\'')))
    at = attributes.find("title=", at + 1);
  if (at == std::string::npos)
    return box;
  const char quote = attributes[at + 6];
  const size_t begin = at + 7;
  size_t end = attributes.find(quote, begin);
  if (end == std::string::npos)
    end = attributes.size();
  const char* p = attributes.data() + begin;
  const char* const last = attributes.data() + end;
  auto skipSpace = [&] {
    while (p < last && isWhitespace(uint8_t(*p)))
      ++p;
  };
  skipSpace();
  while (p < last && !isWhitespace(uint8_t(*p)))
    ++p;  // the property's name, normally bbox
  float* values[] = {&box.x1, &box.y1, &box.x2, &box.y2};
  for (float* value : values) {
    skipSpace();
    if (p < last && *p == '+')
      ++p;
    double number;
    auto result = std::from_chars(p, last, number);
    if (result.ec != std::errc() || !std::isfinite(number) || std::fabs(number) > kMaxCoordinate)
      break;
    *value = float(number);
    p = result.ptr;
  }
  return box;
}

double roundToMultiple(double value, double step) {
  return value > 0 ? std::floor(value / step + 0.5) * step : std::ceil(value / step - 0.5) * step;
}

bool convertHOCR(std::istream& input, PDFCodec* pdf, int xres, int yres, std::ostream* out,
                 const std::string& format, int page, const std::string& leading,
                 const std::string& trailing) {
  if (xres <= 0 || yres <= 0) {
    std::cerr << "lumbo: " << kWhat << ": the resolution must be positive, not " << xres << "x"
              << yres << std::endl;
    return false;
  }
  const std::string data{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  MessageBudget messages;
  HOCRReader reader(messages);
  reader.read(data);

  if (page > 1 && out && format == "rtf")
    *out << "\\page ";
  Output o{pdf, double(xres), double(yres), out, format, messages};
  writeSingleLine(leading, o);

  std::vector<const Textline*> lines;
  for (const Textline& line : reader.lines)
    if (!line.spans.empty())
      lines.push_back(&line);
  std::stable_sort(lines.begin(), lines.end(), [](const Textline* a, const Textline* b) {
    return centre(a->box) < centre(b->box);
  });

  if (lines.size() > kMaxArrangedLines) {
    std::cerr << "lumbo: " << kWhat << ": " << lines.size()
              << " text lines, too many to arrange in columns; written top to bottom" << std::endl;
    for (const Textline* line : lines)
      layoutLine(*line, cutRuns(*line, o.xres, o.yres), false, o);
  } else {
    std::vector<LineGroup> groups = groupLines(lines);
    orderGroups(groups);
    const BBox* previous = nullptr;
    for (const LineGroup& group : groups) {
      std::vector<std::vector<Run>> runs;
      for (const Textline* line : group.lines)
        runs.push_back(cutRuns(*line, o.xres, o.yres));
      evenSizes(runs);
      for (size_t i = 0; i < group.lines.size(); ++i) {
        const bool continues =
            i + 1 < group.lines.size() &&
            continuesInto(group.lines[i]->box, group.lines[i + 1]->box, previous);
        layoutLine(*group.lines[i], runs[i], continues, o);
      }
      previous = &group.box;
    }
  }
  writeSingleLine(trailing, o);
  messages.summarize(kWhat);
  return true;
}

}  // namespace lumbo::pdf
