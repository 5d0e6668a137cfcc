// Documents built page by page, incremental updates of existing files, and
// the file side: failure on a full device, writing into a pipe, and the
// target replaced only by a complete document.
#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "codecs/Codecs.hh"
#include "pdf/PDFCodec.hh"
#include "pdf/PDFDocumentFile.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

// The four numbers of an incremental update, read from an existing file
// with qpdf (the trailer and the catalog) and its startxref line.
PDFUpdate updateOf(const std::string& file) {
  // Each number is read back through qpdf rather than from the writer, so the tests that append do
  // not rest on what the writer believes about its own file.
  PDFUpdate update;
  const std::string pdf = readFile(file);
  // A file that has already been updated holds one startxref for each revision. The search from
  // the end finds the newest, which is the one the next update must chain to.
  update.previousXref = numberAfter(pdf.substr(pdf.rfind("startxref")), "startxref");
  const std::string trailer = output("/usr/bin/qpdf --show-object=trailer '" + file + "'");
  // /Size is one more than the highest object number, so a file with objects up to 13 says 14 and
  // gives 13 here. New objects are numbered from baseCount + 1.
  update.baseCount = uint32_t(numberAfter(trailer, "/Size") - 1);
  const long long root = numberAfter(trailer, "/Root");
  const std::string catalog =
      output("/usr/bin/qpdf --show-object=" + std::to_string(root) + " '" + file + "'");
  // The catalog and the page tree are reached by following references: /Root gives the catalog's
  // object number, and /Pages in it the number of the tree whose /Count is read next.
  update.previousPages = numberAfter(catalog, "/Pages");
  const std::string pages = output(
      "/usr/bin/qpdf --show-object=" + std::to_string(update.previousPages) + " '" + file + "'");
  update.previousPageCount = numberAfter(pages, "/Count");
  return update;
}

// Writes a document of `pages` pages, each with one 8 x 8 image.
bool writeDocument(const std::string& file, int pages, int firstLevel = 0) {
  PDFDocumentFile document;
  if (!document.open(file, "test"))
    return false;
  for (int p = 0; p < pages; ++p) {
    Image image;
    makePatternImage(image, 1, 8, 8, 8);
    // Overwrites the pattern with one gray level for each page, 40 apart, so a rendered page tells
    // which one it is: with firstLevel 0 the first is black (0) and the second is 40.
    std::memset(image.pixelData(), firstLevel + 40 * p, image.stride() * 8);
    document.writer()->beginPage(8, 8);
    document.writer()->showImage(image, 75, "flate", 0, 0, 8, 8);
  }
  return document.close();
}

}  // namespace

TEST(PDFDocument, PagesImagesAndTheirOrder) {
  ScratchDir dir;
  const std::string file = dir.file("doc.pdf");
  Image a, b, c;
  makePatternImage(a, 1, 1, 40, 20);
  makePatternImage(b, 3, 8, 20, 20, true);
  makePatternImage(c, 1, 4, 10, 10);
  {
    // Object numbers follow the order of the calls. A page takes three (itself, content, content
    // length) and an image two, so page 4 is followed by image 7, page 9 and images 12, 14 and 16.
    PDFDocumentFile document;
    ASSERT_TRUE(document.open(file, "creator"));
    PDFCodec& writer = *document.writer();
    ASSERT_TRUE(writer.beginPage(40, 20));                        // page 4, content 5, 6
    ASSERT_TRUE(writer.showImage(a, 75, "", 0, 0, 40, 20));       // image 7, length 8
    ASSERT_TRUE(writer.beginPage(100, 50));                       // page 9, content 10, 11
    ASSERT_TRUE(writer.showImage(b, 75, "flate", 0, 0, 20, 20));  // image 12, length 13
    ASSERT_TRUE(writer.showImage(c, 75, "", 60, 25, 10, 10));     // image 14, length 15
    ASSERT_TRUE(writer.showImage(b, 75, "jpeg", 30, 0, 20, 20));  // image 16, length 17
    ASSERT_TRUE(document.close());
  }
  EXPECT_TRUE(qpdfClean(file));
  EXPECT_EQ(pdfinfoField(file, "Pages"), "2");
  // Image names count through the whole document, so the second page starts at I2. Image b is
  // shown twice with different compression and gets an object of its own each time.
  const std::string page2 = qpdfObject(file, 9);
  EXPECT_NE(page2.find("/XObject << /I2 12 0 R /I3 14 0 R /I4 16 0 R >>"), std::string::npos)
      << page2;
  EXPECT_NE(page2.find("/MediaBox [ 0 0 100 50 ]"), std::string::npos) << page2;
  EXPECT_NE(qpdfObject(file, 4).find("/XObject << /I1 7 0 R >>"), std::string::npos);

  // Every image is where the page description put it (y counts from the
  // bottom: the page is 50 points high).
  const Raster r = renderPage(file, 72, 72, false, 2);
  // At 72 dpi one point is one pixel, so the raster has the size of the page.
  ASSERT_EQ(r.width, 100);
  ASSERT_EQ(r.height, 50);
  // Cuts a rectangle out of the three-channel raster, with top counted from the upper edge. For a
  // gray image the first channel is enough, which matches its one sample per pixel.
  auto block = [&r](int left, int top, int width, int height, bool gray) {
    std::vector<uint8_t> samples;
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x)
        for (int c = 0; c < (gray ? 1 : 3); ++c)
          samples.push_back(r.samples[(size_t(y) * r.width + x) * 3 + c]);
    return samples;
  };
  // The top row is page height - y - image height: 50 - 0 - 20 = 30 for b and 50 - 25 - 10 = 15
  // for c.
  EXPECT_EQ(firstDifference(block(0, 30, 20, 20, false), expectedSamples(b)), -1);
  EXPECT_EQ(firstDifference(block(60, 15, 10, 10, true), expectedSamples(c)), -1);
  // JPEG is lossy, so this copy only has to come close, while the two above must match sample for
  // sample.
  EXPECT_GE(psnr(block(30, 30, 20, 20, false), expectedSamples(b)), 35.0);
}

TEST(PDFDocument, OperationsWithoutAPageOrWithBadNumbersAreRefused) {
  ScratchDir dir;
  const std::string file = dir.file("refused.pdf");
  Image image;
  makePatternImage(image, 1, 8, 4, 4);
  {
    PDFDocumentFile document;
    ASSERT_TRUE(document.open(file, "creator"));
    PDFCodec& writer = *document.writer();
    testing::internal::CaptureStderr();
    // No page has been begun yet. The two bad sizes that follow must not begin one either, which
    // the page count of 1 at the end confirms.
    EXPECT_FALSE(writer.showImage(image, 75, "", 0, 0, 4, 4));
    EXPECT_FALSE(writer.beginPage(NAN, 10));
    EXPECT_FALSE(writer.beginPage(10, -1));
    EXPECT_TRUE(writer.beginPage(10, 10));
    EXPECT_FALSE(writer.showImage(image, 75, "", INFINITY, 0, 4, 4));
    Image empty;
    EXPECT_FALSE(writer.showImage(empty, 75, "", 0, 0, 4, 4));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("without a page"), std::string::npos) << messages;
    // One line for each refusal, each in the system's own format.
    std::istringstream lines(messages);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      EXPECT_EQ(line.rfind("lumbo: PDFCodec: ", 0), 0u) << line;
    // Two refused pages and three refused images; the valid beginPage between them must stay
    // silent.
    EXPECT_EQ(count, 5) << messages;
    ASSERT_TRUE(document.close());
  }
  EXPECT_TRUE(qpdfClean(file));
  EXPECT_EQ(pdfinfoField(file, "Pages"), "1");
  // Nothing of the refused images reached the file.
  EXPECT_EQ(readFile(file).find("/Subtype/Image"), std::string::npos);
}

TEST(PDFDocument, IncrementalUpdateAddsOnePage) {
  ScratchDir dir;
  const std::string file = dir.file("base.pdf");
  ASSERT_TRUE(writeDocument(file, 2));
  // The second pass updates the result of the first, so the page count goes from 2 to 3 and then
  // to 4, and an already updated file is covered too.
  for (bool stripLineEnd : {false, true}) {
    std::string old = readFile(file);
    // The shortened bytes are kept in old as well, since the comparison after the update is
    // against what was on disk before it.
    if (stripLineEnd) {
      old.pop_back();  // "%%EOF" without its line end
      writeFile(file, old);
    }
    const PDFUpdate update = updateOf(file);
    ASSERT_GT(update.previousXref, 0);
    Image image;
    makePatternImage(image, 3, 8, 12, 6);
    {
      PDFDocumentFile document;
      ASSERT_TRUE(document.open(file, "update", "", "", update));
      ASSERT_TRUE(document.writer()->beginPage(12, 6));
      ASSERT_TRUE(document.writer()->showImage(image, 75, "flate", 0, 0, 12, 6));
      ASSERT_TRUE(document.close());
    }
    const std::string now = readFile(file);
    ASSERT_GT(now.size(), old.size());
    EXPECT_EQ(now.compare(0, old.size(), old), 0) << "the old bytes stay";
    // Without a final line end the update must supply one, or its first object would run into
    // "%%EOF". Otherwise that object starts at once; the 8 characters compared fit a two-digit
    // number plus " 0 obj".
    if (stripLineEnd)
      EXPECT_EQ(now[old.size()], '\n');
    else
      EXPECT_EQ(now.substr(old.size(), 8), std::to_string(update.baseCount + 1) + " 0 obj");
    EXPECT_TRUE(qpdfClean(file));
    const int expectedPages = int(update.previousPageCount) + 1;
    EXPECT_EQ(pdfinfoField(file, "Pages"), std::to_string(expectedPages));
    const Raster r = renderPage(file, 72, 72, false, expectedPages);
    EXPECT_EQ(firstDifference(r.samples, expectedSamples(image)), -1);
    // The old pages are still there, in their order.
    const Raster first = renderPage(file, 72, 72, true, 1);
    // Width 8 tells an old page from the added ones, which are 12 wide, and level 0 tells the
    // first old page from the second.
    ASSERT_EQ(first.width, 8);
    EXPECT_EQ(first.samples[0], 0);
  }
}

TEST(PDFDocument, UpdateNeedsAnExistingFile) {
  ScratchDir dir;
  // Plausible numbers, so that the first two refusals come from the file: one is missing, the
  // other has 9 bytes and cannot hold an xref at 100.
  PDFUpdate update;
  update.previousXref = 100;
  update.baseCount = 6;
  update.previousPages = 2;
  update.previousPageCount = 1;
  PDFDocumentFile document;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(document.open(dir.file("missing.pdf"), "x", "", "", update));
  // A file shorter than the offset it claims to have.
  writeFile(dir.file("short.pdf"), "%PDF-1.5\n");
  EXPECT_FALSE(document.open(dir.file("short.pdf"), "x", "", "", update));
  // Numbers that cannot describe an existing PDF.
  ASSERT_TRUE(writeDocument(dir.file("valid.pdf"), 1));
  const std::string valid = readFile(dir.file("valid.pdf"));
  // Starts from the true numbers and spoils a single field, so the refusal can only be due to that
  // field.
  PDFUpdate noObjects = updateOf(dir.file("valid.pdf"));
  noObjects.baseCount = 0;
  EXPECT_FALSE(document.open(dir.file("valid.pdf"), "x", "", "", noObjects));
  PDFUpdate noPages = updateOf(dir.file("valid.pdf"));
  noPages.previousPages = -1;
  EXPECT_FALSE(document.open(dir.file("valid.pdf"), "x", "", "", noPages));
  testing::internal::GetCapturedStderr();
  // A refused update must leave the file byte for byte as it was.
  EXPECT_EQ(readFile(dir.file("short.pdf")), "%PDF-1.5\n");
  EXPECT_EQ(readFile(dir.file("valid.pdf")), valid);
}

TEST(PDFDocument, NewDocumentReplacesTheTargetOnlyWhenComplete) {
  ScratchDir dir;
  const std::string file = dir.file("target.pdf");
  writeFile(file, "old contents");
  {
    PDFDocumentFile document;
    ASSERT_TRUE(document.open(file, "creator"));
    ASSERT_TRUE(document.writer()->beginPage(10, 10));
    // The target keeps its old contents while the new document is being written; they give way at
    // close().
    EXPECT_EQ(readFile(file), "old contents");
    ASSERT_TRUE(document.close());
  }
  EXPECT_TRUE(qpdfClean(file));
}

TEST(PDFDocument, FullDeviceReportsFailureAndStaysADevice) {
  Image image;
  makePatternImage(image, 3, 8, 300, 300);
  // One line each, with the system's reason (no "invalid stream!").
  testing::internal::CaptureStderr();
  // Every write to /dev/full fails with "No space left on device", which makes a full disk
  // reproducible.
  EXPECT_FALSE(codecs::writeToFile("pdf:/dev/full", image, 75, "flate"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lumbo: write: /dev/full: No space left on device\n");
  testing::internal::CaptureStderr();
  {
    PDFDocumentFile document;
    ASSERT_TRUE(document.open("/dev/full", "creator"));
    // The results of the page calls are not checked: the failure has to show in close() at the
    // latest, and be reported just once.
    document.writer()->beginPage(10, 10);
    document.writer()->showImage(image, 75, "", 0, 0, 10, 10);
    EXPECT_FALSE(document.close());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lumbo: PDFCodec: /dev/full: No space left on device\n");
  // Replacing the target by renaming a finished file over it would leave a regular file here, so a
  // device has to be written in place.
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(PDFDocument, WritesIntoAPipe) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  const std::string out = dir.file("out.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Image image;
  makePatternImage(image, 1, 1, 64, 32);
  // Opening a FIFO for writing blocks until someone opens it for reading, so cat has to be started
  // first.
  FILE* reader = popen(("cat '" + fifo + "' > '" + out + "'").c_str(), "r");
  ASSERT_NE(reader, nullptr);
  const bool written = codecs::writeToFile("pdf:" + fifo, image, 75, "");
  // Waits until cat has seen the end of the pipe and exited; before that, out.pdf may be
  // incomplete.
  pclose(reader);
  EXPECT_TRUE(written);
  EXPECT_TRUE(qpdfClean(out));
  EXPECT_EQ(firstDifference(renderPage(out, 72, 72, true).samples, expectedSamples(image)), -1);
}

}  // namespace lumbo::pdf
