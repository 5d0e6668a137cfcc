// The hOCR reader and page layout: tolerant scanning, lines, columns, font
// size and family, and the text it writes; hostile input ends in time with
// a valid PDF (qpdf --check).
#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/HOCR.hh"
#include "pdf/PDFCodec.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

std::string word(int x1, int y1, int x2, int y2, const std::string& text, const char* quote = "'") {
  return std::string("<span class='ocrx_word' title=") + quote + "bbox " + std::to_string(x1) +
         " " + std::to_string(y1) + " " + std::to_string(x2) + " " + std::to_string(y2) +
         "; x_wconf 95" + quote + ">" + text + "</span> ";
}

std::string toText(const std::string& hocr, const std::string& format = "txt", int page = 1) {
  std::istringstream in(hocr);
  std::ostringstream out;
  EXPECT_TRUE(convertHOCR(in, nullptr, 300, 300, &out, format, page));
  return out.str();
}

// Writes `file`: one US letter page with `hocr` as its text layer at `dpi`,
// then what `after` adds to the page.
template <typename After>
void writeLayer(const std::string& file, const std::string& hocr, int dpi, After after) {
  std::ofstream out(file, std::ios::binary);
  PDFCodec pdf(out, "hocr test");
  pdf.beginPage(612, 792);
  std::istringstream in(hocr);
  convertHOCR(in, &pdf, dpi, dpi, nullptr, "", 1);
  after(pdf);
  EXPECT_TRUE(pdf.finish());
}

void writeLayer(const std::string& file, const std::string& hocr, int dpi = 300) {
  writeLayer(file, hocr, dpi, [](PDFCodec&) {});
}

// The page's content stream (uncompressed by qpdf) after converting `hocr`
// onto a US letter page; the file must pass qpdf --check.
std::string toContent(const std::string& hocr, const ScratchDir& dir) {
  const std::string file = dir.file("layer.pdf");
  writeLayer(file, hocr);
  EXPECT_TRUE(qpdfClean(file));
  return expanded(file);
}

// One line of words in boxes as a font of `advance` em per character would
// give them at `pt` points and 300 dpi, `gap` em apart, standing on the
// baseline at y 300 (descending letters reach below it).
std::string wordLine(const std::vector<std::string>& words, double pt, double advance, double gap,
                     double x = 150) {
  const double em = pt * 300 / 72;
  std::string hocr = "<p>";
  for (const std::string& text : words) {
    const double width = advance * em * double(text.size());
    const bool descends = text.find_first_of("gjpqy,;") != std::string::npos;
    hocr += word(int(x), int(300 - 0.73 * em), int(x + width),
                 int(300 + (descends ? 0.21 : 0) * em), text);
    x += width + gap * em;
  }
  return hocr + "</p>";
}

// The words of every page of `pdf` as an extractor gives them: the command
// with PDF for the file, or "gs txtwrite".
std::vector<std::vector<std::string>> extractedPages(const std::string& extractor,
                                                     const std::string& pdf, int pages,
                                                     const ScratchDir& dir) {
  std::vector<std::string> texts;
  if (extractor == "gs txtwrite") {
    // Ghostscript marks no page ends: one file a page.
    runCommand("/usr/bin/gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile='" +
               dir.file("page-%d.txt") + "' '" + pdf + "' 2>/dev/null");
    for (int page = 1; page <= pages; ++page)
      texts.push_back(readFile(dir.file("page-" + std::to_string(page) + ".txt")));
  } else {
    std::string command = extractor;
    command.replace(command.find("PDF"), 3, "'" + pdf + "'");
    const std::string all = capture(command + " 2>/dev/null");
    std::istringstream in(all);
    for (std::string page; std::getline(in, page, '\f');)
      texts.push_back(page);
  }
  std::vector<std::vector<std::string>> words;
  for (const std::string& text : texts) {
    std::istringstream in(text);
    words.emplace_back(std::istream_iterator<std::string>(in),
                       std::istream_iterator<std::string>());
  }
  words.resize(size_t(pages));
  return words;
}

}  // namespace

TEST(HOCR, BoxTitles) {
  struct Case {
    const char* attributes;
    float x1, y1, x2, y2;
  };
  const Case cases[] = {
      {"class='ocrx_word' title='bbox 10 20 30 40; x_wconf 95'", 10, 20, 30, 40},
      {"title=\"bbox 1.5 2 3 4\"", 1.5f, 2, 3, 4},
      {"title=\"image \"a.png\"; bbox 0 0 9 9\"", 0, 0, 0, 0},
      {"title='bbox 10 20'", 10, 20, 0, 0},
      {"title='bbox 1 2 1e30 4'", 1, 2, 0, 0},
      {"title='bbox nan 2 3 4'", 0, 0, 0, 0},
      {"class='x'", 0, 0, 0, 0},
      {"title=bbox 1 2 3 4", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const BBox box = parseBBoxTitle(c.attributes);
    EXPECT_EQ(box.x1, c.x1) << c.attributes;
    EXPECT_EQ(box.y1, c.y1) << c.attributes;
    EXPECT_EQ(box.x2, c.x2) << c.attributes;
    EXPECT_EQ(box.y2, c.y2) << c.attributes;
  }
  EXPECT_EQ(roundToMultiple(7.3, 0.2), 7.4);
  EXPECT_EQ(roundToMultiple(15, 2), 16);
  EXPECT_EQ(roundToMultiple(-3, 2), -4);
}

TEST(HOCR, LinesEntitiesAndWhiteSpace) {
  // Words moving back to the left start a new line; tesseract's single
  // quotes and &#39; are read; entities are decoded once; runs of blanks
  // are one.
  const std::string hocr = "<html><body><p>\n   " + word(10, 10, 50, 40, "It&#39;s") +
                           word(60, 10, 90, 40, "&amp;lt;b&gt;", "\"") + "\n\n   " +
                           word(5, 260, 45, 290, "new   \t line") + "</p></body></html>";
  EXPECT_EQ(toText(hocr), "It's &lt;b>\nnew line\n");
}

TEST(HOCR, ParagraphsHyphensAndPageBreaks) {
  // Two left-aligned lines of one paragraph: the first continues into the
  // second, so its trailing hyphen becomes a soft hyphen and the word is
  // joined. A hyphen at the end of a paragraph stays.
  const std::string paragraph =
      "<p>" + word(100, 100, 300, 130, "first") + word(320, 100, 500, 130, "exam-") + "</p><p>" +
      word(100, 140, 300, 170, "ple") + word(320, 140, 480, 170, "end-") + "</p>";
  EXPECT_EQ(toText(paragraph), "first example end-\n");
  EXPECT_EQ(toText(paragraph, "html"), "first example end-<br>");
  EXPECT_EQ(toText(paragraph, "rtf", 2), "\\page first example end-\\\n");
  EXPECT_EQ(toText(paragraph, "rtf", 1), "first example end-\\\n");
  // Leading and trailing texts are lines of their own.
  std::istringstream in(paragraph);
  std::ostringstream out;
  EXPECT_TRUE(convertHOCR(in, nullptr, 300, 300, &out, "txt", 1, "Head line", "Tail"));
  EXPECT_EQ(out.str(), "Head line\nfirst example end-\nTail\n");
}

// Runs of blanks as one: the blank between two words goes with the style of
// the word before it, so a style change leaves a blank of its own.
std::string foldBlanks(std::string text) {
  for (size_t at; (at = text.find("  ")) != std::string::npos;)
    text.erase(at, 1);
  return text;
}

TEST(HOCR, StylesAndClosingTagsByName) {
  // Tesseract puts the style tags inside the word.
  const std::string hocr =
      "<P>" + word(10, 10, 90, 40, "<B>bold</b>") + word(100, 10, 190, 40, "<EM>slant</Em>") +
      word(200, 10, 290, 40, "<u>line</u>") + word(300, 10, 390, 40, "plain") + "</P>";
  // The blank that starts a segment goes inside its tags.
  EXPECT_EQ(foldBlanks(toText(hocr, "html")), "<b>bold</b> <i> slant</i> <u> line</u> plain<br>");
  EXPECT_EQ(foldBlanks(toText(hocr, "rtf")), "{\\b bold} {\\i slant} {\\ul line} plain\\\n");
  // The blank after a styled word has the word's box but no style: a word
  // far wider than high stays on its line all the same.
  EXPECT_EQ(foldBlanks(toText("<p>" + word(10, 10, 500, 40, "<strong>Emphasised</strong>") +
                              word(520, 10, 600, 40, "text") + "</p>")),
            "Emphasised text\n");
}

TEST(HOCR, ColumnsSideBySideGoLeftToRight) {
  // The right column's first line is a little higher, so it is met first.
  std::string hocr;
  hocr += "<p>" + word(1300, 95, 1500, 125, "right1") + "</p>";
  hocr += "<p>" + word(1300, 135, 1500, 165, "right2") + "</p>";
  hocr += "<p>" + word(100, 100, 300, 130, "left1") + "</p>";
  hocr += "<p>" + word(100, 140, 300, 170, "left2") + "</p>";
  EXPECT_EQ(toText(hocr), "left1 left2\nright1 right2\n");
}

TEST(HOCR, CourierForEvenCharacterBoxes) {
  auto characters = [](const std::string& text, int pitch, int firstWidth) {
    std::string hocr = "<p>";
    int x = 100;
    for (char c : text) {
      const int width = firstWidth ? (c == 'i' || c == 'l'   ? 8
                                      : c == 'm' || c == 'w' ? 40
                                                             : 24)
                                   : pitch - 4;
      hocr += word(x, 100, x + width, 140, std::string(1, c));
      x += (firstWidth ? width : pitch - 4) + 4;
    }
    return hocr + "</p>";
  };
  ScratchDir dir;
  const std::string monospaced = toContent(characters("illiterate mummy will", 25, 0), dir);
  EXPECT_NE(monospaced.find("/BaseFont /Courier"), std::string::npos);
  const std::string proportional = toContent(characters("illiterate mummy will", 25, 1), dir);
  EXPECT_EQ(proportional.find("/BaseFont /Courier"), std::string::npos);
  EXPECT_NE(proportional.find("/BaseFont /Helvetica"), std::string::npos);
}

TEST(HOCR, InvisibleTextAndNoOperatorsForEmptyLines) {
  ScratchDir dir;
  const std::string content =
      toContent("<p>   </p><br><p>" + word(300, 300, 600, 342, "Hello") + "</p><p> \n </p>", dir);
  // One text object, invisible, at 72 / 300 of the box; size from the
  // box height (the word has ascenders), width from the box's.
  EXPECT_EQ(content.find("BT"), content.rfind("BT"));
  EXPECT_NE(content.find("BT\n3 Tr\n72 709.92 Td\n225.76 Tz\n/F1 14 Tf\n(Hello)Tj\nET\n"),
            std::string::npos)
      << content;
}

// The text layer as search and copy see it: every extractor must give
// exactly the words of the hOCR, none split and none joined, whether the
// page's font is narrower or wider than Helvetica, words nearly touch, a
// line holds only one-letter words, the engine boxed each character or the
// whole line, or styles and sizes change inside a line.
TEST(HOCR, EveryExtractorReadsTheWords) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/pdftotext", "/usr/bin/mutool", "/usr/bin/gs");
  struct Case {
    const char* what;
    std::string hocr;
    std::vector<std::string> words;
  };
  std::vector<Case> cases = {
      {"condensed font",
       wordLine({"Invoice", "number", "is", "4711,", "due", "15.3."}, 10, 0.42, 0.28),
       {"Invoice", "number", "is", "4711,", "due", "15.3."}},
      {"wide font",
       wordLine({"Is", "it", "so?", "Yes:", "3.5%", "off"}, 10, 0.75, 0.15),
       {"Is", "it", "so?", "Yes:", "3.5%", "off"}},
      {"nearly touching",
       wordLine({"the", "page", "a", "little", "askew;"}, 8, 0.55, 0.05),
       {"the", "page", "a", "little", "askew;"}},
      {"one-letter words",
       wordLine({"1", "2", "3", "a", "I"}, 10, 0.55, 0.3),
       {"1", "2", "3", "a", "I"}},
      {"a box for the line",
       "<p title='bbox 150 200 1150 250'>any &lt;word&gt; here</p>",
       {"any", "<word>", "here"}},
      {"styles inside a word",
       "<p>" + word(150, 200, 400, 240, "bo<strong>ld</strong>") +
           word(440, 200, 700, 240, "face") + "</p>",
       {"bold", "face"}},
      {"no blanks between words",
       "<p><span title='bbox 150 200 350 240'>foo</span><span title='bbox 400 200 600 240'>bar"
       "</span><span title='bbox 650 200 850 240'>baz</span></p>",
       {"foo", "bar", "baz"}},
      {"a larger word",
       "<p>" + word(150, 270, 260, 300, "see") + word(280, 200, 600, 300, "BIG") +
           word(620, 270, 800, 310, "print") + "</p>",
       {"see", "BIG", "print"}},
      {"far apart",
       "<p>" + word(150, 270, 400, 300, "Total") + word(2000, 270, 2200, 300, "4711") + "</p>",
       {"Total", "4711"}},
  };
  // Each character in a box of its own, blanks between the words.
  std::string characters = "<p>";
  int x = 150;
  for (char c : std::string("ab cd ef")) {
    if (c == ' ') {
      characters += " ";
      x += 20;
    } else {
      characters += "<span title='bbox " + std::to_string(x) + " 260 " + std::to_string(x + 18) +
                    " 300'>" + c + "</span>";
      x += 24;
    }
  }
  cases.push_back({"a box for each character", characters + "</p>", {"ab", "cd", "ef"}});

  ScratchDir dir;
  const std::string file = dir.file("layer.pdf");
  {
    std::ofstream out(file, std::ios::binary);
    PDFCodec pdf(out, "hocr test");
    for (const Case& c : cases) {
      pdf.beginPage(612, 792);
      std::istringstream in(c.hocr);
      convertHOCR(in, &pdf, 300, 300, nullptr, "", 1);
    }
    ASSERT_TRUE(pdf.finish());
  }
  ASSERT_TRUE(qpdfClean(file));
  for (const char* extractor : {"/usr/bin/pdftotext PDF -", "/usr/bin/pdftotext -raw PDF -",
                                "/usr/bin/mutool draw -q -F txt -o - PDF", "gs txtwrite"}) {
    const auto pages = extractedPages(extractor, file, int(cases.size()), dir);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(pages[i], cases[i].words) << extractor << ": " << cases[i].what;
  }
}

// tesseract gives some one-letter words a narrow box twice as tall as the
// line, which says nothing of their size: beside a column of line numbers
// poppler would otherwise read such words as a column of their own.
TEST(HOCR, OneLetterWordInATallBoxStaysInItsLine) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/pdftotext");
  struct Word {
    int x1, y1, x2, y2;
    const char* text;
  };
  const Word words[] = {{167, 188, 237, 201, "Sheet-fed"}, {245, 191, 311, 201, "scanners"},
                        {318, 188, 348, 201, "feed"},      {356, 188, 380, 201, "the"},
                        {386, 191, 423, 204, "page"},      {425, 184, 432, 209, "a"},
                        {443, 188, 475, 201, "little"},    {482, 188, 530, 204, "askew;"}};
  const int lines = 4, pitch = 28;
  std::string numbers = "<div><p>", text = "<div><p>";
  for (int i = 0; i < lines; ++i) {
    numbers += word(112, 188 + pitch * i, 154, 201 + pitch * i, "0" + std::to_string(i + 1));
    for (const Word& w : words)
      text += word(w.x1, w.y1 + pitch * i, w.x2, w.y2 + pitch * i, w.text);
  }
  const std::string hocr = numbers + "</p></div>" + text + "</p></div>";
  ScratchDir dir;
  const std::string file = dir.file("tall.pdf");
  writeLayer(file, hocr, 150);
  // The text formats keep such a word in its line too.
  std::istringstream in(hocr);
  std::ostringstream plain;
  convertHOCR(in, nullptr, 150, 150, &plain, "txt", 1);
  for (const std::string& extracted :
       {plain.str(), capture("/usr/bin/pdftotext '" + file + "' - 2>/dev/null"),
        capture("/usr/bin/pdftotext -raw '" + file + "' - 2>/dev/null")}) {
    size_t found = 0;
    for (size_t at = 0; (at = extracted.find("Sheet-fed scanners feed the page a little askew;",
                                             at)) != std::string::npos;
         ++at)
      ++found;
    EXPECT_EQ(found, size_t(lines)) << extracted;
  }
}

// The render mode and the horizontal scaling outlive a text object: text a
// script shows after the invisible layer must be drawn, at its own width.
TEST(HOCR, TextShownAfterTheLayerIsVisible) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/pdftoppm", "/usr/bin/qpdf");
  ScratchDir dir;
  const std::string file = dir.file("after.pdf");
  writeLayer(file, "<p>" + word(20, 20, 300, 60, "hidden") + "</p>", 300, [](PDFCodec& pdf) {
    pdf.beginText();
    pdf.textTo(10, 80);
    pdf.showText("Helvetica", "VISIBLE", nullptr, 30);
    pdf.endText();
  });
  ASSERT_TRUE(qpdfClean(file));
  const std::string content = expanded(file);
  EXPECT_NE(content.find("ET\nBT\n0 Tr\n100 Tz\n10 712 Td\n"), std::string::npos) << content;
  const Raster page = renderPage(file, 72, 72, true);
  size_t dark = 0;
  for (uint8_t sample : page.samples)
    dark += sample < 128;
  EXPECT_GT(dark, 200u);
}

TEST(HOCR, WarningsForBrokenMarkup) {
  testing::internal::CaptureStderr();
  const std::string text = toText("<!DOCTYPE html><?xml x?><div><p>a</q> > b <span");
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "a > b\n");
  EXPECT_NE(errors.find("Warning: no matching tag found to close: 'q'"), std::string::npos);
  EXPECT_NE(errors.find("Warning: unclosed tag: 'p'"), std::string::npos);
  EXPECT_NE(errors.find("Warning: unclosed tag: 'div'"), std::string::npos);
  EXPECT_EQ(errors.find("DOCTYPE"), std::string::npos);
  EXPECT_EQ(errors.find("xml"), std::string::npos);
  EXPECT_EQ(errors.find("span"), std::string::npos);  // input ended inside it
}

// Hostile input (a hang would show as the test's time-out) ends with a few
// messages and a valid PDF.
TEST(HOCR, HostileInputGivesAValidPDF) {
  std::string oneLine = "<p title='bbox 10 10 2000 50'>";
  while (oneLine.size() < 10 * 1024 * 1024)
    oneLine += "wordy words and more words ";
  std::string manyLines;
  for (int i = 0; i < 20000; ++i)
    manyLines += word(100000 - 4 * i, 10, 100002 - 4 * i, 13, "x");
  std::string tags;
  for (int i = 0; i < 200000; ++i)
    tags += "<a>";
  for (int i = 0; i < 200000; ++i)
    tags += "</b>";
  std::string huge =
      "<p title='bbox 99999999999 1 1e308 4'>x</p><p title='bbox 1 1 "
      "999999 999999'>y</p>" +
      std::string(1000, '<') + std::string(1000, '>');
  ScratchDir dir;
  // Far apart at 1 dpi: a kerning of billions of thousandths.
  std::ostringstream far;
  {
    PDFCodec pdf(far, "far");
    pdf.beginPage(612, 792);
    std::istringstream in(word(0, 0, 10, 10, "a") + word(999990, 0, 1000000, 10, "b"));
    EXPECT_TRUE(convertHOCR(in, &pdf, 1, 1, nullptr, "", 1));
    EXPECT_TRUE(pdf.finish());
  }
  const std::string file = dir.file("layer.pdf");
  for (const std::string* input : {&oneLine, &manyLines, &tags, &huge}) {
    testing::internal::CaptureStderr();
    writeLayer(file, *input);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(qpdfClean(file));
    EXPECT_LT(std::count(errors.begin(), errors.end(), '\n'), 40) << errors.substr(0, 2000);
  }
}

}  // namespace lumbo::pdf
