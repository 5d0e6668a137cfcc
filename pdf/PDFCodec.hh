// PDFCodec is two things: the registry's PDF writer, which writes one image
// as a one-page document, and the document writer behind the script class
// PDFCodec, which builds a document page by page.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageCodec.hh"
#include "pdf/PDFDocument.hh"

namespace lumbo::pdf {

class PDFCodec : public ImageCodec {
 public:
  // The registered prototype: no document.
  PDFCodec() = default;
  // A document on `stream`, new or (update.appending()) an incremental
  // update of the PDF the stream already holds.
  PDFCodec(std::ostream& stream, const std::string& creator, const std::string& id1 = "",
           const std::string& id2 = "", const PDFUpdate& update = PDFUpdate());
  // Completes the document if finish() was not called.
  ~PDFCodec() override;

  std::string codecID() override { return "PDF"; }
  // A PDF is never read: probing never accepts a file as PDF.
  int readImage(std::istream&, Image&, const std::string&) override { return 0; }
  // One page of the image's size (pixels * 72 / resolution, 72 for 0) with
  // the image on it. False for a negative resolution, an image that cannot
  // be stored, or a stream that failed.
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;

  // Document writer operations; they warn and do nothing without a document,
  // after it was finished, or (showImage) before a page was begun.
  bool beginPage(double width, double height);
  bool showImage(Image& image, int quality, const std::string& options, double x, double y,
                 double width, double height);
  // Text on the current page, inside a text object of its content stream;
  // y is measured from the top of the page. showText takes one of the eight
  // standard fonts; any other name is written in Helvetica, with a warning.
  void beginText(int renderMode = 0);
  void endText();
  void textTo(double x, double y);
  // The width of the glyphs shown next, in percent of their normal width
  // (the text layer fits each word to its box with it).
  void setHorizontalScaling(double percent);
  void showText(const std::string& baseFont, const std::string& text,
                const std::vector<int>* kerning, double size);

  // Path and colour operators on the current page.
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void closePath();
  void setLineWidth(double width);
  void setLineDash(const std::vector<double>& lengths, double phase);
  void setColor(double r, double g, double b);
  void drawPath(int kind);

  // Writes the last page, the page tree, the catalog, the table and the
  // trailer. True when the whole document reached the stream.
  bool finish();
  // True while everything written so far reached the stream.
  bool good() const { return context_ && context_->ok(); }
  // True when a page has been begun and the document is not finished.
  bool hasPage() const { return context_ && !context_->finished() && context_->currentPage(); }

 private:
  // The current page's content stream; null (with a warning) when there is
  // no page to draw on.
  PDFContentStream* content(const char* operation);

  std::unique_ptr<PDFContext> context_;
};

// The page size of an image in points: pixels * 72 / resolution, 72
// standing in for a resolution of 0. False (after one line) for a negative
// resolution or a page larger than readers take.
bool pdfPageSize(const Image& image, double& width, double& height);

}  // namespace lumbo::pdf
