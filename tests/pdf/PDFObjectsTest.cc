// The object writer and file structure: numbering, stream lengths, the
// cross-reference table, the trailer, escaping and number formatting.
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "codecs/Codecs.hh"
#include "pdf/PDFCodec.hh"
#include "pdf/PDFObjects.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

// Byte offset of every "n" entry of the (last) cross-reference table.
std::vector<uint64_t> xrefOffsets(const std::string& pdf) {
  std::vector<uint64_t> offsets;
  // The last table is the one wanted when a file has been updated. The added 1 steps over the
  // newline that anchors the match, and the 5 below skips "xref" and its line end.
  const size_t at = pdf.rfind("\nxref\n") + 1;
  std::istringstream in(pdf.substr(at + 5));
  std::string line;
  std::getline(in, line);  // subsection header
  // Entries are 20 bytes: getline leaves 19 of them.
  while (std::getline(in, line) && line.size() == 19) {
    // An entry is ten digits of offset, a space, five digits of generation, a space and the type
    // letter, which puts the letter at index 17. Free entries are left out, so index 0 is the
    // first object in use. The loop stops at the first line of another length, the trailer.
    if (line[17] == 'n')
      offsets.push_back(std::stoull(line.substr(0, 10)));
  }
  return offsets;
}

// Returns the bytes of a document with one empty page of 100 x 50 points. The writer's scope ends
// before the string is read.
std::string onePageDocument(const std::string& creator, const std::string& id1 = "",
                            const std::string& id2 = "") {
  std::ostringstream out;
  {
    PDFCodec writer(out, creator, id1, id2);
    EXPECT_TRUE(writer.beginPage(100, 50));
    EXPECT_TRUE(writer.finish());
  }
  return out.str();
}

}  // namespace

// PDF has no exponent notation, so values are rounded to six decimals and written plainly. Tiny
// negative values must give "0" and not "-0", and NaN and infinity, which PDF cannot express,
// become 0.
TEST(PDFNumbers, FixedNotationWithoutTrailingZeros) {
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},     {72, "72"},       {0, "0"},         {0.1234567, "0.123457"},
      {100, "100"},     {-0.5, "-0.5"},   {0.0000001, "0"}, {-0.0000001, "0"},
      {1e6, "1000000"}, {595.2, "595.2"}, {NAN, "0"},       {INFINITY, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatPDFNumber(c.first), c.second) << c.first;
}

TEST(PDFStrings, LiteralStringsEscapeSyntax) {
  EXPECT_EQ(pdfLiteralString("plain"), "(plain)");
  EXPECT_EQ(pdfLiteralString("a(b)c\\d\ne\rf"), "(a\\(b\\)c\\\\d\\ne\\rf)");
  // Other control bytes are written as three octal digits; the fixed length keeps a digit that
  // follows from being read as part of the escape.
  EXPECT_EQ(pdfLiteralString(std::string("\x01z", 2)), "(\\001z)");
}

// The creator tries to close its string and dictionary and to start another object, and its final
// backslash would swallow the closing parenthesis if left as it is. All of it must stay text:
// pdfinfo shows the first line of it as the creator, and the producer is still the writer's own.
TEST(PDFStrings, CreatorCannotInjectSyntax) {
  ScratchDir dir;
  const std::string creator = "evil)/Producer(x)>>\nendobj\n1 0 obj<<\\";
  writeFile(dir.file("c.pdf"), onePageDocument(creator));
  EXPECT_TRUE(qpdfClean(dir.file("c.pdf")));
  EXPECT_EQ(pdfinfoField(dir.file("c.pdf"), "Creator"), "evil)/Producer(x)>>");
  EXPECT_EQ(pdfinfoField(dir.file("c.pdf"), "Producer"), "Prundle PDF2");
}

TEST(PDFStructure, NewDocumentNumberingTableAndTrailer) {
  ScratchDir dir;
  const std::string pdf = onePageDocument("Test");
  writeFile(dir.file("one.pdf"), pdf);
  EXPECT_TRUE(qpdfClean(dir.file("one.pdf")));

  EXPECT_EQ(pdf.substr(0, 13), std::string("%PDF-1.5\n%\xC9\xCC\n", 13));
  // Seven entries: the free entry 0 and six objects. /Size in the trailer is likewise the highest
  // object number plus one.
  EXPECT_NE(pdf.find("xref\n0 7\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(pdf.find("trailer<</Size 7/Root 3 0 R/Info 1 0 R>>\nstartxref\n"), std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

  // Every entry points at its object; file order 1, 4, 5, 6, 2, 3.
  const std::vector<uint64_t> offsets = xrefOffsets(pdf);
  ASSERT_EQ(offsets.size(), 6u);
  for (size_t i = 0; i < offsets.size(); ++i)
    EXPECT_EQ(
        pdf.compare(offsets[i], std::to_string(i + 1).size() + 6, std::to_string(i + 1) + " 0 obj"),
        0)
        << "object " << i + 1;
  // The index is the object number minus one, so this compares objects 1 and 4.
  EXPECT_LT(offsets[0], offsets[3]);
  EXPECT_LT(offsets[3], offsets[4]);
  EXPECT_LT(offsets[5], offsets[1]);
  EXPECT_LT(offsets[1], offsets[2]);

  // startxref names the table.
  const long long startxref = numberAfter(pdf, "startxref\n");
  ASSERT_GT(startxref, 0);
  EXPECT_EQ(pdf.compare(size_t(startxref), 5, "xref\n"), 0);

  // The content stream's length object holds the bytes between the line
  // ends after "stream" and before "endstream".
  const size_t start = pdf.find(">>stream\n", offsets[4]) + 9;
  const size_t end = pdf.find("\nendstream", start);
  const std::string lengthObject = pdf.substr(offsets[5], 40);
  // The fixed text around the number is 9 characters before and 9 after, hence 18 plus the digits.
  EXPECT_EQ(lengthObject.substr(0, 18 + std::to_string(end - start).size()),
            "6 0 obj\n " + std::to_string(end - start) + " \nendobj\n");
}

// A 50-byte identifier is written as 40 bytes, a line break and the other 10; white space inside a
// hex string is ignored by readers, so the value is unchanged.
TEST(PDFStructure, IdentifiersAreHexWithBothEntries) {
  ScratchDir dir;
  const std::string id(50, '\xAB');
  const std::string pdf = onePageDocument("Test", id, std::string("\x01\x02", 2));
  std::string expected = "/ID[<";
  for (int i = 0; i < 40; ++i)
    expected += "ab";
  expected += "\n";
  for (int i = 0; i < 10; ++i)
    expected += "ab";
  expected += "><0102>]";
  EXPECT_NE(pdf.find(expected), std::string::npos);

  // One identifier alone still gives the two-entry array readers require.
  const std::string single = onePageDocument("Test", "", "xyz");
  EXPECT_NE(single.find("/ID[<78797a><78797a>]"), std::string::npos);
  writeFile(dir.file("id.pdf"), single);
  EXPECT_TRUE(qpdfClean(dir.file("id.pdf")));
}

// Appends to a stream that already holds 301 bytes, which must stay untouched. They are only
// percent signs, so the result is compared as text and not given to qpdf.
TEST(PDFStructure, UpdateTableCoversOnlyNewObjects) {
  std::stringstream file;
  file << std::string(300, '%') << "\n";
  PDFUpdate update;
  update.previousXref = 100;
  // With 20 objects in use the new ones start at 21, and the six written here make /Size 27. The
  // page count becomes 5 + 1, and the old page tree, object 2, is kept whole as the first child of
  // the new one.
  update.baseCount = 20;
  update.previousPages = 2;
  update.previousPageCount = 5;
  {
    PDFCodec writer(file, "Test", "", "", update);
    ASSERT_TRUE(writer.beginPage(10, 10));
    ASSERT_TRUE(writer.finish());
  }
  const std::string pdf = file.str();
  EXPECT_EQ(pdf.compare(0, 301, std::string(300, '%') + "\n"), 0);
  // Info 21, Pages 22, Catalog 23, page 24, content 25, length 26.
  EXPECT_NE(pdf.find("xref\n21 6\n"), std::string::npos);
  EXPECT_EQ(pdf.find(" 65535 f "), std::string::npos);
  EXPECT_NE(pdf.find("trailer<</Size 27/Root 23 0 R/Prev 100/Info 21 0 R>>"), std::string::npos);
  EXPECT_NE(pdf.find("<</Type/Pages/Count 6/Kids[2 0 R 24 0 R]>>"), std::string::npos);
  // Offsets count from the start of the old file.
  const std::vector<uint64_t> offsets = xrefOffsets(pdf);
  ASSERT_EQ(offsets.size(), 6u);
  EXPECT_EQ(pdf.compare(offsets[0], 9, "21 0 obj\n"), 0);
  EXPECT_EQ(pdf.compare(offsets[5], 9, "26 0 obj\n"), 0);
}

namespace {

// A locale that groups digits with '.' and writes ',' as decimal point.
struct GermanPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character's value, 3, is the group size, not the digit '3'; 1234 would print as "1.234".
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(PDFStructure, OutputIgnoresTheGlobalLocale) {
  // The new locale takes ownership of the facet, so it is not deleted here. A width above 999 and
  // a resolution of 7 give numbers that grouping and a decimal comma would both spoil.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new GermanPunct));
  Image image;
  makePatternImage(image, 1, 8, 1234, 2);
  image.setResolution(7, 7);
  std::stringstream pdf, ps;
  pdf.imbue(std::locale());
  ps.imbue(std::locale());
  const bool pdfWritten = codecs::writeToStream(pdf, image, "pdf", "", 75, "flate");
  const bool psWritten = codecs::writeToStream(ps, image, "ps", "", 75, "");
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // the locale set for later tests.
  std::locale::global(saved);
  ASSERT_TRUE(pdfWritten);
  ASSERT_TRUE(psWritten);
  EXPECT_NE(pdf.str().find("/Width 1234/"), std::string::npos);
  // 1234 * 72 / 7 is 12692.571429 and 2 * 72 / 7 is 20.571429. The PostScript bounding box rounds
  // both up to 12693 and 21, and its high-resolution form keeps six significant digits.
  EXPECT_NE(pdf.str().find("/MediaBox[0 0 12692.571429 20.571429]"), std::string::npos);
  EXPECT_NE(ps.str().find("/Width 1234 /Height 2"), std::string::npos);
  EXPECT_NE(ps.str().find("%%BoundingBox: 0 0 12693 21"), std::string::npos);
  EXPECT_NE(ps.str().find("%%HiResBoundingBox: 0 0 12692.6 20.5714"), std::string::npos);
}

}  // namespace lumbo::pdf
