#include "pdf/LineWriter.hh"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "pdf/PDFGlyphs.hh"

namespace lumbo::pdf {

namespace {

const uint32_t kSoftHyphen = 173;

// Whole points, halves away from zero; positions are bounded by the reader.
double roundPoint(double value) {
  return std::round(value);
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

void smoothKerning(std::vector<int>& k, const std::vector<uint32_t>& glyphs) {
  const size_t n = k.size();
  for (size_t i = 0; i < n; ++i) {
    long s = k[i];
    long d = 0, c = 0;
    const long g = std::labs(k[i]) + 100;
    if (i > 0) {
      s += k[i - 1];
      d = std::labs(k[i - 1]) + 100;
    }
    if (i + 1 < n) {
      s += k[i + 1];
      c = std::labs(k[i + 1]) + 100;
    }
    const long h = g + d + c;
    if (i > 0)
      k[i - 1] = int(d * s / h);
    k[i] = int(g * s / h);
    if (i + 1 < n)
      k[i + 1] = int(c * s / h);
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && i + 1 < glyphs.size() && glyphs[i + 1] == ' ') {
      k[i + 1] += k[i];
      k[i] = 0;
    }
    if (k[i] != 0) {
      if (std::abs(k[i]) <= 7) {
        if (i > 0 && k[i - 1] != 0)
          k[i - 1] += k[i] / 2;
        if (i + 1 < n)
          k[i + 1] += k[i] / 2;
        k[i] = 0;
      }
      k[i] = 2 * (k[i] / 2);
    }
  }
}

void LineWriter::flush(bool endOfRun, bool continues) {
  if (pdf_) {
    if (!glyphs.empty())
      writePDF();
  } else if (out_ && !format_.empty()) {
    writeText(endOfRun, continues);
  }
  if (!glyphs.empty())
    firstSegment_ = false;
  glyphs.clear();
  kerning.clear();
  positions.clear();
}

void LineWriter::writePDF() {
  smoothKerning(kerning, glyphs);
  const size_t n = glyphs.size();
  size_t start = 0;
  std::string text;
  std::vector<int> chunkKerning;
  for (size_t i = 0; i < n; ++i) {
    appendUTF8(text, glyphs[i]);
    const int k = i < kerning.size() ? kerning[i] : 0;
    chunkKerning.push_back(k);
    if (std::abs(k) > 200 || i + 1 == n) {
      chunkKerning.pop_back();
      pdf_->textTo(roundPoint(positions[start]), roundPoint(baseline));
      pdf_->showText(font, text, &chunkKerning, size);
      text.clear();
      chunkKerning.clear();
      start = i + 1;
    }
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
