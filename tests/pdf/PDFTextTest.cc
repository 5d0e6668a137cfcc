// Fonts and text of the PDF writer: code assignment, Differences and
// ToUnicode, the text operators, the words of the line writer and its text
// formats. qpdf and poppler (pdftotext, pdffonts) are the oracles.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/LineWriter.hh"
#include "pdf/PDFCodec.hh"
#include "pdf/PDFFonts.hh"
#include "pdf/PDFGlyphs.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text)
    appendUTF8(out, c);
  return out;
}

// Writes one page of text through `body` into `file`.
template <typename Body>
void writeTextPage(const std::string& file, double height, Body body) {
  std::ofstream out(file, std::ios::binary);
  PDFCodec pdf(out, "text test");
  ASSERT_TRUE(pdf.beginPage(595, height));
  body(pdf);
  ASSERT_TRUE(pdf.finish());
}

}  // namespace

TEST(PDFFonts, GlyphTableAndWidths) {
  EXPECT_STREQ(glyphInfo(0x3B1).name, "alpha");
  EXPECT_STREQ(glyphInfo(0x410).name, "Acyrillic");
  EXPECT_STREQ(glyphInfo(0x20AC).name, "Euro");
  EXPECT_EQ(glyphInfo(0x20AC).winAnsi, 128);
  EXPECT_EQ(glyphInfo(0xA0).winAnsi, 32);
  EXPECT_EQ(glyphInfo(0x2122).winAnsi, 153);
  EXPECT_EQ(glyphInfo(0x3B1).winAnsi, 0);
  EXPECT_EQ(glyphInfo('j').glyphClass, 3);
  EXPECT_EQ(glyphInfo('g').glyphClass, 2);
  EXPECT_EQ(glyphInfo('A').glyphClass, 1);
  EXPECT_EQ(glyphInfo('.').glyphClass, 4);
  EXPECT_EQ(glyphInfo('x').glyphClass, 0);
  EXPECT_EQ(glyphInfo(0x4E2D).glyphClass, 1);  // beyond the table
  EXPECT_EQ(glyphInfo(0x2192).glyphClass, 0);  // an arrow stands in the x-height
  // Glyph list names beyond WinAnsi; where no glyph list name reaches the
  // glyph in the readers' Helvetica, the name it has there.
  EXPECT_STREQ(glyphInfo(0xFB01).name, "fi");
  EXPECT_STREQ(glyphInfo(0x2192).name, "arrowright");
  EXPECT_STREQ(glyphInfo(0x2265).name, "greaterequal");
  EXPECT_STREQ(glyphInfo(0x130).name, "Idotaccent");
  EXPECT_STREQ(glyphInfo(0x3A9).name, "uni03A9");
  EXPECT_EQ(glyphInfo(0x4E2D).name, nullptr);
  // Helvetica's widths, also for the Latin Extended letters and the
  // ligatures its metrics have, its metric twin's for Greek and symbols,
  // and its missing glyph's for a letter it has no glyph for.
  struct Width {
    const char* font;
    uint32_t codepoint;
    int width;
  };
  const Width widths[] = {
      {"Helvetica", 'A', 667},        {"Helvetica", 'm', 833},
      {"Helvetica-Bold", 'i', 278},   {"Helvetica", 0xA0, 278},
      {"Helvetica", 0xAD, 333},       {"Helvetica", 0x142, 222},
      {"Helvetica", 0x130, 278},      {"Helvetica", 0x159, 333},
      {"Helvetica-Bold", 0x159, 389}, {"Helvetica", 0x131, 278},
      {"Helvetica", 0xFB01, 500},     {"Helvetica-BoldOblique", 0xFB02, 611},
      {"Helvetica", 0x2265, 549},     {"Helvetica", 0x2192, 1000},
      {"Helvetica", 0x2211, 600},     {"Helvetica-Bold", 0x2044, 167},
      {"Helvetica", 0x3B1, 578},      {"Helvetica-Oblique", 0x3A9, 761},
      {"Helvetica", 0x4E2D, 278},     {"Helvetica", 0x1F600, 278},
      {"Courier-Oblique", 'i', 600},  {"Courier", 0x3B1, 600},
      {"Courier-Bold", 0x4E2D, 600},
  };
  for (const Width& w : widths)
    EXPECT_EQ(glyphWidth(w.font, w.codepoint), w.width) << w.font << " " << w.codepoint;
  EXPECT_TRUE(isStandardFont("Courier-BoldOblique"));
  EXPECT_FALSE(isStandardFont("Times-Roman"));
}

TEST(PDFFonts, CodeAssignment) {
  PDFXref xref;
  PDFFont font(xref, "Helvetica", 1);
  EXPECT_EQ(font.mapCodepoint(0x20AC), 128);  // WinAnsi code kept
  EXPECT_EQ(font.mapCodepoint(0xA0), 32);
  EXPECT_EQ(font.mapCodepoint(' '), 1);  // 32 is taken: the first free code
  EXPECT_EQ(font.mapCodepoint(0x3B1), 2);
  EXPECT_EQ(font.mapCodepoint(0x3B1), 2);  // known
  for (uint32_t c = 0x3B2; c < 0x3B2 + 29; ++c)
    font.mapCodepoint(c);                    // codes 3 .. 31
  EXPECT_EQ(font.mapCodepoint(0x410), 254);  // then downwards from 254
  EXPECT_EQ(font.mapCodepoint(0x411), 253);
  EXPECT_EQ(font.mapCodepoint(0xFE), 252);  // thorn's own 254 is in use
  // Every code used: 0 and a message.
  for (uint32_t c = 0x4E00; c < 0x4E00 + 300; ++c)
    font.mapCodepoint(c);
  EXPECT_EQ(font.mapCodepoint(0x5000), 0);
}

TEST(PDFFonts, ToUnicodeSurrogatesAndSections) {
  PDFXref xref;
  PDFFontEncoding encoding(xref);
  for (int code = 1; code <= 150; ++code)
    encoding.codes[uint8_t(code)] = 0x4E00 + code;
  encoding.codes[200] = 0x1F600;
  PDFToUnicode toUnicode(xref, encoding);
  const std::string cmap = toUnicode.cmap();
  EXPECT_NE(cmap.find("100 beginbfchar\n<01> <4e01>\n"), std::string::npos);
  EXPECT_NE(cmap.find("51 beginbfchar\n<65> <4e65>\n"), std::string::npos);
  EXPECT_NE(cmap.find("<c8> <d83dde00>\nendbfchar\n"), std::string::npos);
  EXPECT_EQ(cmap.find("beginbfchar"), cmap.find("100 beginbfchar") + 4);
  EXPECT_EQ(cmap.find("bfrange"), std::string::npos);
}

// Greek, Cyrillic, the euro sign, a no-break space and a character outside
// the glyph list come back from pdftotext exactly: the ToUnicode maps work.
TEST(PDFText, ExtractedBackExactly) {
  ScratchDir dir;
  const std::string file = dir.file("text.pdf");
  const std::string lines[] = {
      utf8(U"Αλφα βήτα γάμμα ΔΕΖ"),
      utf8(U"Жизнь — это ёлка, Щука"),
      utf8(U"5\u00A0€ and 10\u00A0€ (a\\b) \u4E2D\u6587 \U0001D400"),
      utf8(U"Plain ASCII: {braces} [brackets] 100%"),
  };
  writeTextPage(file, 842, [&](PDFCodec& pdf) {
    pdf.beginText();
    double y = 100;
    for (const std::string& line : lines) {
      pdf.textTo(72, y);
      pdf.showText("Helvetica", line, nullptr, 12);
      y += 20;
    }
    pdf.endText();
  });
  ASSERT_TRUE(qpdfClean(file));
  const std::string text = capture("/usr/bin/pdftotext -raw -nopgbrk '" + file + "' -");
  // poppler gives the no-break space as a blank; the map declares it.
  std::string expected;
  for (std::string line : lines) {
    for (size_t at; (at = line.find("\u00A0")) != std::string::npos;)
      line.replace(at, 2, " ");
    expected += line + "\n";
  }
  EXPECT_EQ(text, expected);
  EXPECT_NE(expanded(file).find("> <00a0>"), std::string::npos);
  // One standard Type 1 font, not embedded, with a ToUnicode map.
  const std::string fonts = capture("/usr/bin/pdffonts '" + file + "'");
  EXPECT_NE(fonts.find("\nHelvetica                            Type 1            Custom           "
                       "no  no  yes"),
            std::string::npos)
      << fonts;
}

TEST(PDFText, OperatorsAndEncodingObjects) {
  ScratchDir dir;
  const std::string file = dir.file("ops.pdf");
  writeTextPage(file, 842, [](PDFCodec& pdf) {
    pdf.beginText();
    pdf.textTo(100, 50);
    pdf.textTo(100, 62);
    pdf.showText("Courier", "a(b)", nullptr, 10);
    const std::vector<int> kerning = {0, -120};
    pdf.showText("Courier", "xyz", &kerning, 10);
    pdf.showText("Times-Roman", "plain", nullptr, 10);   // not a standard font
    pdf.showText("Helvetica", utf8(U"αβ"), nullptr, 8);  // codes 1 and 2
    pdf.showText("Helvetica", "a\nb", nullptr, 8);
    pdf.endText();
    pdf.moveTo(10, 20);
    pdf.lineTo(30, 40);
    pdf.setColor(1, 0, 0);
    pdf.setLineDash({3, 1}, 0);
    pdf.drawPath(0);
  });
  ASSERT_TRUE(qpdfClean(file));
  const std::string qdf = expanded(file);
  for (const char* op :
       {"BT\n100 792 Td\n0 -12 Td\n", "(a\\(b\\))Tj\n", "[(xy)-120(z)]TJ\n",
        "/F2 10 Tf\n(plain)Tj\n", "/F2 8 Tf\n<0102>Tj\n(a)Tj 12 TL T*\n(b)Tj\nET\n",
        "10 822 m\n30 802 l\n1 0 0 RG\n1 0 0 rg\n[ 3 1 ] 0 d\nS\n"})
    EXPECT_NE(qdf.find(op), std::string::npos) << op;
  EXPECT_EQ(qdf.find("Times-Roman"), std::string::npos);
  // Only Helvetica (with the Greek) needs an encoding: Differences, widths
  // for every code it uses (1 and 2, and "plain" up to the p, 112), and a
  // ToUnicode map.
  EXPECT_NE(qdf.find("/Differences [\n    1\n    /alpha\n    /beta\n  ]"), std::string::npos);
  EXPECT_NE(qdf.find("/FirstChar 1"), std::string::npos);
  EXPECT_NE(qdf.find("/LastChar 112"), std::string::npos);
  EXPECT_NE(qdf.find("<01> <03b1>"), std::string::npos);
  EXPECT_NE(qdf.find("/Encoding /WinAnsiEncoding"), std::string::npos);  // Courier
}

TEST(PDFText, WidthsBetweenUsedCodesAre600) {
  ScratchDir dir;
  const std::string file = dir.file("widths.pdf");
  writeTextPage(file, 842, [](PDFCodec& pdf) {
    // α gets code 1 and A keeps its 65: the Widths array runs from 1 to 65
    // with 600 for the codes between, which the font does not use.
    pdf.showText("Helvetica", utf8(U"αA"), nullptr, 10);
  });
  const std::string qdf = expanded(file);
  std::string widths = "/Widths [\n    578\n";
  for (int code = 2; code < 65; ++code)
    widths += "    600\n";
  EXPECT_NE(qdf.find(widths + "    667\n  ]"), std::string::npos) << qdf;
}

// Letters beyond Western European ones, ligatures, symbols and a character
// outside the glyph list: each has a name in the Differences, a bfchar
// entry in the ToUnicode map, and none makes a line on standard error.
TEST(PDFText, NamesAndMapsBeyondWinAnsiWithoutMessages) {
  ScratchDir dir;
  const std::string file = dir.file("names.pdf");
  testing::internal::CaptureStderr();
  writeTextPage(file, 842, [](PDFCodec& pdf) {
    pdf.beginText();
    pdf.textTo(72, 100);
    pdf.showText("Helvetica", utf8(U"Łódź Dvořák İğş ﬁ ﬂ → ≥ ΣΩ \u4E2D"), nullptr, 12);
    pdf.endText();
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(qpdfClean(file));
  const std::string qdf = expanded(file);
  for (const char* name : {"/Lslash", "/zacute", "/rcaron", "/Idotaccent", "/gbreve", "/scedilla",
                           "/fi", "/fl", "/arrowright", "/greaterequal", "/uni03A9", "/u4E2D"})
    EXPECT_NE(qdf.find(std::string(name) + "\n"), std::string::npos) << name;
  for (const char* entry : {"> <0141>\n", "> <fb01>\n", "> <2192>\n", "> <4e2d>\n"})
    EXPECT_NE(qdf.find(entry), std::string::npos) << entry;
  EXPECT_EQ(qdf.find("bfrange"), std::string::npos);
}

// Each word is fitted to its box by the horizontal scaling and followed by
// a blank stretched over most of the gap to the next word; a word too close
// to the next ends early, so that extractors see the gap.
TEST(LineWriter, WordsFittedToTheirBoxes) {
  ScratchDir dir;
  const std::string file = dir.file("words.pdf");
  writeTextPage(file, 800, [](PDFCodec& pdf) {
    MessageBudget messages;
    LineWriter writer(&pdf, nullptr, "", messages);
    writer.size = 10;
    writer.baseline = 100;
    // "Hello" is 22.78 points wide in Helvetica at 10 points; "ab" 11.12.
    PlacedWord hello{72, 100, {{"Helvetica", U"Hel"}, {"Helvetica-Bold", U"lo"}}};
    PlacedWord ab{110, 120, {{"Helvetica", U"ab"}}};
    PlacedWord close{121, 131, {{"Helvetica", U"ab"}}};
    pdf.beginText(3);
    writer.writeWords({hello, ab}, std::nan(""));
    pdf.endText();
    writer.baseline = 200;
    pdf.beginText(3);
    writer.writeWords({ab, close}, 300);
    pdf.endText();
  });
  ASSERT_TRUE(qpdfClean(file));
  const std::string qdf = expanded(file);
  // Bold "lo" is 0.278 + 0.611 wide, so the scaling is 28 / 23.89. The
  // blank covers the gap of 10 points but for half a tenth of the size.
  EXPECT_NE(qdf.find("BT\n3 Tr\n72 700 Td\n117.2 Tz\n/F1 10 Tf\n(Hel)Tj\n/F2 10 Tf\n(lo)Tj\n"
                     "341.73 Tz\n( )Tj\n38 0 Td\n89.93 Tz\n/F1 10 Tf\n(ab)Tj\nET\n"),
            std::string::npos)
      << qdf;
  // One point apart: "ab" ends 2 points (a fifth of the size) before the
  // next word, which is followed by a blank up to the given x of 300.
  EXPECT_NE(qdf.find("BT\n100 Tz\n110 600 Td\n80.94 Tz\n/F1 10 Tf\n(ab)Tj\n53.96 Tz\n( )Tj\n"
                     "11 0 Td\n89.93 Tz\n(ab)Tj\n6061.15 Tz\n( )Tj\nET\n"),
            std::string::npos)
      << qdf;
}

TEST(LineWriter, TextFormats) {
  struct Case {
    const char* format;
    const char* font;
    bool underline;
    std::u32string glyphs;
    bool continues;
    std::string expected;
  };
  const Case cases[] = {
      {"txt", "Helvetica", false, U"line", false, "line\n"},
      {"txt", "Helvetica", false, U"hyph\u00AD", true, "hyph"},
      {"txt", "Helvetica", false, U"word", true, "word "},
      {"html", "Courier-BoldOblique", true, U"a<b>&\"c\"", false,
       "<tt><b><i><u>a&lt;b&gt;&amp;&quot;c&quot;</u></i></b></tt><br>"},
      {"html", "Helvetica", false, U"x", false, "x<br>"},
      {"rtf", "Helvetica", false, U"5 €", false, "5 \\uc0\\u8364 \\\n"},
      {"rtf", "Helvetica-Bold", true, U"{x}\\", false, "{\\b\\ul \\{x\\}\\\\}\\\n"},
      {"rtf", "Helvetica", false, U"\uFFFD\U0001F600", false, "\\uc0\\u-3 \\\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    MessageBudget messages;
    LineWriter writer(nullptr, &out, c.format, messages);
    writer.font = c.font;
    writer.underline = c.underline;
    writer.glyphs.assign(c.glyphs.begin(), c.glyphs.end());
    writer.flush(true, c.continues);
    EXPECT_EQ(out.str(), c.expected) << c.format << " " << c.font;
  }
  // A second segment of a run starts with a blank.
  std::ostringstream out;
  MessageBudget messages;
  LineWriter writer(nullptr, &out, "txt", messages);
  writer.glyphs = {'a'};
  writer.flush(false, false);
  writer.glyphs = {'b'};
  writer.flush(true, false);
  EXPECT_EQ(out.str(), "a b\n");
}

}  // namespace lumbo::pdf
