// The document level of the PDF writer: the context that owns one document
// being written, the page tree, pages with their content streams and
// resources, and image XObjects with their choice of compression.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/Embedding.hh"
#include "image/Image.hh"
#include "pdf/PDFFonts.hh"
#include "pdf/PDFObjects.hh"
#include "pdf/PDFOutput.hh"

namespace lumbo::pdf {

class PDFPage;
class PDFXObject;

class PDFDocumentInfo : public PDFObject {
 public:
  PDFDocumentInfo(PDFXref& xref, std::string creator)
      : PDFObject(xref), creator_(std::move(creator)) {}
  void writeBody(PDFOutput& out) override;

 private:
  std::string creator_;
};

class PDFPages : public PDFObject {
 public:
  PDFPages(PDFXref& xref, int64_t previousPages, int64_t previousCount)
      : PDFObject(xref), previousPages_(previousPages), previousCount_(previousCount) {}
  void writeBody(PDFOutput& out) override;
  void addKid(PDFPage* page) { kids_.push_back(page); }

 private:
  std::vector<PDFPage*> kids_;
  int64_t previousPages_;  // the old page tree root in an update, else -1
  int64_t previousCount_;
};

class PDFCatalog : public PDFObject {
 public:
  PDFCatalog(PDFXref& xref, PDFPages& pages) : PDFObject(xref), pages_(pages) {}
  void writeBody(PDFOutput& out) override;

 private:
  PDFPages& pages_;
};

class PDFContentStream : public PDFStream {
 public:
  PDFContentStream(PDFXref& xref, PDFPage& page) : PDFStream(xref), page_(page) {}
  void writeDictionary(PDFOutput& out) override;
  void writeStream(PDFOutput& out) override;

  // Places the XObject with its lower left corner at (x, y), scaled to
  // width x height points.
  void showImage(PDFXObject& image, double x, double y, double width, double height);

  // Text operators. Positions are measured from the top of the page. A text
  // object is opened by beginText (render mode 3: invisible) and closed by
  // endText; text shown outside one opens one, and one left open is closed
  // when the page is written, so the operators always nest. The render mode
  // and the horizontal scaling outlive a text object in the page's graphics
  // state, so each text object starts with the mode it asks for and
  // unscaled: text shown after an invisible layer is visible again.
  void beginText(int renderMode);
  void endText();
  void textTo(double x, double y);
  // The width of the glyphs shown next, in percent of their normal width.
  void setHorizontalScaling(double percent);
  // UTF-8 text in the font at `size` points. kerning[i], when not 0, moves
  // the glyph after glyph i left by that many thousandths of the size.
  void showText(PDFFont& font, const std::string& text, const std::vector<int>* kerning,
                double size);

  // Path and colour operators (y from the top of the page).
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void closePath();
  void setLineWidth(double width);
  void setLineDash(const std::vector<double>& lengths, double phase);
  void setColor(double r, double g, double b);
  // 1: fill (nonzero winding), 2: fill (even-odd), otherwise stroke.
  void drawPath(int kind);

 private:
  std::string flipped(double y) const;
  // Path operators are not allowed inside a text object.
  void leaveText();

  PDFPage& page_;
  std::string content_;
  std::string filter_ = "/FlateDecode";
  std::string fontName_;  // resource name of the current font, "" when none
  double lastX_ = 0, lastY_ = 0;
  double fontSize_ = 0;
  bool inText_ = false;
  // In effect on the page, across text objects.
  int renderMode_ = 0;
  double horizontalScaling_ = 100;
};

class PDFPage : public PDFObject {
 public:
  PDFPage(PDFXref& xref, PDFPages& parent, double width, double height)
      : PDFObject(xref), parent_(parent), width_(width), height_(height), content_(xref, *this) {}
  void writeBody(PDFOutput& out) override;

  // Lists a font or XObject in the page's resources (once).
  void addResource(PDFObject* object);
  PDFContentStream& content() { return content_; }
  double width() const { return width_; }
  double height() const { return height_; }

 private:
  PDFPages& parent_;
  double width_, height_;
  PDFContentStream content_;
  std::vector<PDFObject*> fonts_;
  std::vector<PDFObject*> xobjects_;
};

// How an image is going to be stored, decided before its object exists.
struct PDFImagePlan {
  Image scratch;              // converted samples when the image cannot be used as is
  Image* source = nullptr;    // the image or scratch
  std::string filter;         // "/FlateDecode", "/DCTDecode", ...
  int predictor = 1;          // 12: PNG Up on every row
  codecs::EmbeddedJPEG jpeg;  // with "/DCTDecode"
  // With "/CCITTFaxDecode": the Group 4 data read from a TIFF file, passed
  // on unchanged while the image is unmodified (then source is not decoded).
  codecs::KeptGroup4 group4;
  bool passGroup4 = false;

  // Parses the option list and prepares the samples; the messages of an
  // unusable option go to standard error. False when the image cannot be
  // written at all (no pixels, unknown layout).
  bool prepare(Image& image, int quality, const std::string& options);
};

class PDFXObject : public PDFStream {
 public:
  PDFXObject(PDFXref& xref, std::unique_ptr<PDFImagePlan> plan)
      : PDFStream(xref), imageNumber_(xref.nextImageNumber()), plan_(std::move(plan)) {}
  std::string resourceName() override { return "/I" + std::to_string(imageNumber_); }
  std::string resourceType() override { return "/XObject"; }
  void writeDictionary(PDFOutput& out) override;
  // Writes the encoded samples and drops the plan's data.
  void writeStream(PDFOutput& out) override;

 private:
  unsigned imageNumber_;
  std::unique_ptr<PDFImagePlan> plan_;
  std::string filter_;
};

// The arguments of an incremental update, as read from the old file's
// trailer by the caller: the writer itself reads nothing of the old file.
struct PDFUpdate {
  int64_t previousXref = -1;   // startxref of the old file; <= 0: new file
  uint32_t baseCount = 0;      // the old trailer's /Size - 1
  int64_t previousPages = -1;  // object number of the old page tree root
  int64_t previousPageCount = 0;
  // The old file ends in a line end: said by a caller whose stream cannot
  // be read back (a stream that can is read instead).
  bool endsWithLineEnd = false;
  bool appending() const { return previousXref > 0; }
};

// The largest page side in points that PDF readers take (200 inches).
constexpr double kLargestPageSide = 14400;
// True for a page of positive finite sides of at most kLargestPageSide;
// otherwise false after one line naming the size.
bool acceptablePageSize(double width, double height);

class PDFContext {
 public:
  // Writes the file header (new file) or moves to the end of the old file
  // (update), then the information dictionary.
  PDFContext(std::ostream& stream, const std::string& creator, const std::string& id1,
             const std::string& id2, const PDFUpdate& update);
  ~PDFContext();

  // Writes the current page, if any, and begins a new one. Sizes that
  // acceptablePageSize refuses are refused (false, nothing changes).
  bool newPage(double width, double height);
  PDFPage* currentPage() { return currentPage_; }
  // Writes the XObject for the image at once and places it on the current
  // page. False (and nothing written) when the image cannot be stored.
  bool showImage(Image& image, int quality, const std::string& options, double x, double y,
                 double width, double height);
  // Writes the XObject of a prepared image at once; it is placed later.
  PDFXObject& writeImage(std::unique_ptr<PDFImagePlan> plan);
  // The document's font of that name, made at the first use.
  PDFFont& getFont(const std::string& baseFont);
  // Writes the current page, the page tree, the catalog, the table and the
  // trailer. True when the whole document reached the stream.
  bool finish();
  bool finished() const { return finished_; }
  bool ok() const { return output_.ok(); }
  PDFXref& xref() { return xref_; }

 private:
  PDFOutput output_;
  PDFXref xref_;
  PDFDocumentInfo info_;
  PDFPages pages_;
  PDFCatalog catalog_;
  PDFTrailer trailer_;
  PDFPage* currentPage_ = nullptr;
  std::vector<std::unique_ptr<PDFPage>> allPages_;
  std::vector<std::unique_ptr<PDFXObject>> images_;
  std::map<std::string, std::unique_ptr<PDFFont>> fonts_;
  bool finished_ = false;
};

}  // namespace lumbo::pdf
