#include "pdf/LineWriter.hh"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>

#include "pdf/PDFGlyphs.hh"

namespace lumbo::pdf {

namespace {

const uint32_t kSoftHyphen = 173;

// Hundredths of a point (or of a percent) are finer than any extractor
// looks, and keep the operators short.
double roundHundredth(double value) {
  return std::round(value * 100) / 100;
}

struct FontMarkup {
  const char* font;
  const char* htmlOpen;
  const char* htmlClose;
  const char* rtf;
};

const FontMarkup kFontMarkup[] = {
    {"Helvetica", "", "", ""},
    {"Helvetica-Bold", "<b>", "</b>", "\\b"},
    {"Helvetica-Oblique", "<i>", "</i>", "\\i"},
    {"Helvetica-BoldOblique", "<b><i>", "</i></b>", "\\b\\i"},
    {"Courier", "<tt>", "</tt>", ""},
    {"Courier-Bold", "<tt><b>", "</b></tt>", "\\b"},
    {"Courier-Oblique", "<tt><i>", "</i></tt>", "\\i"},
    {"Courier-BoldOblique", "<tt><b><i>", "</i></b></tt>", "\\b\\i"},
};

const FontMarkup* markupFor(const std::string& font) {
  for (const FontMarkup& markup : kFontMarkup)
    if (font == markup.font)
      return &markup;
  return nullptr;
}

}  // namespace

void MessageBudget::summarize(const char* what) const {
  if (count_ > kShown)
    std::cerr << "lumbo: " << what << ": " << count_ - kShown << " more warnings not shown"
              << std::endl;
}

void LineWriter::flush(bool endOfRun, bool continues) {
  if (!pdf_ && out_ && !format_.empty())
    writeText(endOfRun, continues);
  if (!glyphs.empty())
    firstSegment_ = false;
  glyphs.clear();
}

void LineWriter::writeWords(const std::vector<PlacedWord>& words, double following) {
  if (!pdf_ || words.empty())
    return;
  // Text extractors find words by the gaps between glyphs and by blank
  // glyphs, measured in the font size: poppler starts a new word after a
  // blank or a gap of a tenth of the size, yet with -raw writes a blank
  // only for a gap of more than 0.15 of it, and none at all for a line of
  // one-letter words unless they stand more than 0.4 of it apart. So the
  // words are given at least these gaps (a word too close to the next ends
  // a little early), and a blank glyph stretched over most of each gap
  // marks the break for the extractors that read glyphs in content order
  // (MuPDF, Ghostscript) and keeps them on one line however wide the gap.
  bool singleGlyphs = true;
  for (const PlacedWord& word : words) {
    size_t glyphCount = 0;
    for (const PlacedWord::Piece& piece : word.pieces)
      glyphCount += piece.text.size();
    singleGlyphs = singleGlyphs && glyphCount == 1;
  }
  const double minimumGap = (singleGlyphs ? 0.45 : 0.2) * size;
  for (size_t w = 0; w < words.size(); ++w) {
    const PlacedWord& word = words[w];
    if (word.pieces.empty())
      continue;
    const double next = w + 1 < words.size() ? words[w + 1].x1 : following;
    const bool spaceAfter = !std::isnan(next);
    double right = word.x2;
    if (spaceAfter && next - right < minimumGap)
      right = std::max(word.x1 + (word.x2 - word.x1) / 2, next - minimumGap);
    double natural = 0;
    for (const PlacedWord::Piece& piece : word.pieces)
      for (uint32_t c : piece.text)
        natural += glyphWidth(piece.font, c) / 1000.0 * size;
    // A word without a usable box keeps its glyphs' own widths.
    const double scale = right > word.x1 ? 100 * (right - word.x1) / natural : 100;
    pdf_->textTo(roundHundredth(word.x1), roundHundredth(baseline));
    pdf_->setHorizontalScaling(std::max(0.01, roundHundredth(scale)));
    for (const PlacedWord::Piece& piece : word.pieces) {
      std::string text;
      for (uint32_t c : piece.text)
        appendUTF8(text, c);
      pdf_->showText(piece.font, text, nullptr, size);
    }
    if (!spaceAfter)
      continue;
    // A little of the gap stays open, so that the blank's end never
    // reaches into the next word.
    const std::string& font = word.pieces.back().font;
    const double gap = next - right;
    const double blank = gap - std::min(0.05 * size, gap / 2);
    const double blankWidth = glyphWidth(font, ' ') / 1000.0 * size;
    pdf_->setHorizontalScaling(std::max(0.01, roundHundredth(blank * 100 / blankWidth)));
    pdf_->showText(font, " ", nullptr, size);
  }
}

void LineWriter::writeText(bool endOfRun, bool continues) {
  std::ostream& out = *out_;
  const bool txt = format_ == "txt", html = format_ == "html", rtf = format_ == "rtf";
  if (!txt && !html && !rtf) {
    if (messages_.allow())
      std::cerr << "unknown txt fmt: " << format_ << std::endl;
    return;
  }
  // The soft hyphen of a continued line joins the word with the next line's.
  size_t count = glyphs.size();
  std::string lineEnd;
  if (endOfRun) {
    if (!continues)
      lineEnd = txt ? "\n" : html ? "<br>" : "\\\n";
    else if (count > 0 && glyphs.back() == kSoftHyphen)
      --count;
    else
      lineEnd = " ";
  }
  if (count == 0 && glyphs.empty()) {
    out << lineEnd;
    return;
  }
  const FontMarkup* markup = markupFor(font);
  if (!markup && !txt && messages_.allow())
    std::cerr << (html ? "Unmatched font during HTML writing: "
                       : "Unmatched font during RTF writing: ")
              << font << std::endl;
  const std::string separator = firstSegment_ ? "" : " ";
  std::string text;
  if (txt) {
    text = separator;
    for (size_t i = 0; i < count; ++i)
      appendUTF8(text, glyphs[i]);
  } else if (html) {
    std::string open = markup ? markup->htmlOpen : "";
    std::string close = markup ? markup->htmlClose : "";
    if (underline) {
      open += "<u>";
      close = "</u>" + close;
    }
    text = open + separator;
    for (size_t i = 0; i < count; ++i) {
      switch (glyphs[i]) {
        case '"':
          text += "&quot;";
          break;
        case '&':
          text += "&amp;";
          break;
        case '<':
          text += "&lt;";
          break;
        case '>':
          text += "&gt;";
          break;
        default:
          appendUTF8(text, glyphs[i]);
      }
    }
    text += close;
  } else {
    std::string words = markup ? markup->rtf : "";
    if (underline)
      words += "\\ul";
    if (!words.empty())
      text = "{" + words + " ";
    text += separator;
    bool unicodeCount = false;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t c = glyphs[i];
      if (c == '{' || c == '}' || c == '\\') {
        text += '\\';
        text += char(c);
      } else if (c < 128) {
        text += char(c);
      } else if (c < 65536) {
        if (!unicodeCount)
          text += "\\uc0";
        unicodeCount = true;
        text += "\\u" + std::to_string(int16_t(uint16_t(c))) + " ";
      } else if (messages_.allow()) {
        std::cerr << "RTF: can not encode unicode point: " << std::hex << c << std::dec
                  << std::endl;
      }
    }
    if (!words.empty())
      text += "}";
  }
  out << text << lineEnd;
}

}  // namespace lumbo::pdf
