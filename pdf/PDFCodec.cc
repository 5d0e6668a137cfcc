/*
 * Two paths lead from here into PDFContext. A codec built on a stream owns a context for its whole
 * life, and the page and drawing calls pass through to it: beginPage() first, then drawing, then
 * finish(). The path and text operators reach the current page's stream through content(), which
 * turns a call without a page into a warning. writeImage() instead builds a context of its own on
 * the stack, so it works on the registered prototype, which has none.
 */
#include "pdf/PDFCodec.hh"

#include <iostream>

#include "codecs/Codecs.hh"
#include "image/Image.hh"
#include "pdf/PDFGlyphs.hh"

namespace lumbo::pdf {

namespace {

PDFCodec pdfPrototype;
// The registration takes the prototype's address, so the prototype is defined first: objects in
// one source file are constructed in order of definition.
codecs::CodecRegistration pdfRegistration(&pdfPrototype, codecs::CodecRank::PDF, {"pdf"});

bool warnNoDocument(const char* operation) {
  std::cerr << "lumbo: PDFCodec: " << operation << " without a document, ignored" << std::endl;
  return false;
}

}  // namespace

// For example, 2550 pixels at 300 give 2550 * 72 / 300 = 612 points, while a resolution of 0 gives
// 2550 points. The outputs stay unset for a negative resolution, but are already filled in when
// the size itself is refused, so only the return value tells whether they may be used.
bool pdfPageSize(const Image& image, double& width, double& height) {
  if (image.xres < 0 || image.yres < 0) {
    std::cerr << "lumbo: PDFCodec: negative resolution " << image.xres << "x" << image.yres
              << std::endl;
    return false;
  }
  width = double(image.width) * 72 / (image.xres ? image.xres : 72);
  height = double(image.height) * 72 / (image.yres ? image.yres : 72);
  return acceptablePageSize(width, height);
}

PDFCodec::PDFCodec(std::ostream& stream, const std::string& creator, const std::string& id1,
                   const std::string& id2, const PDFUpdate& update)
    : context_(new PDFContext(stream, creator, id1, id2, update)) {}

PDFCodec::~PDFCodec() {
  // The result of this finish() is lost, so a caller who must know whether the document was
  // completed calls finish() itself. The stream has to outlive the codec, since the end of the
  // document may be written here.
  if (context_ && !context_->finished())
    context_->finish();
}

bool PDFCodec::beginPage(double width, double height) {
  return context_ ? context_->newPage(width, height) : warnNoDocument("beginPage");
}

bool PDFCodec::showImage(Image& image, int quality, const std::string& options, double x, double y,
                         double width, double height) {
  return context_ ? context_->showImage(image, quality, options, x, y, width, height)
                  : warnNoDocument("showImage");
}

PDFContentStream* PDFCodec::content(const char* operation) {
  // The order matters: the context must exist before it is asked anything. The pointer returned
  // belongs to the current page and is fetched anew for every operator, so none is kept across a
  // page change.
  if (!context_ || context_->finished() || !context_->currentPage()) {
    std::cerr << "lumbo: PDFCodec: " << operation << " without a page, ignored" << std::endl;
    return nullptr;
  }
  return &context_->currentPage()->content();
}

void PDFCodec::beginText(int renderMode) {
  if (PDFContentStream* stream = content("beginText"))
    stream->beginText(renderMode);
}

void PDFCodec::endText() {
  if (PDFContentStream* stream = content("endText"))
    stream->endText();
}

void PDFCodec::textTo(double x, double y) {
  if (PDFContentStream* stream = content("textTo"))
    stream->textTo(x, y);
}

void PDFCodec::setHorizontalScaling(double percent) {
  if (PDFContentStream* stream = content("setHorizontalScaling"))
    stream->setHorizontalScaling(percent);
}

void PDFCodec::showText(const std::string& baseFont, const std::string& text,
                        const std::vector<int>* kerning, double size) {
  // Looked up before the font, so that a call without a page gives one warning and requests no
  // font from the context.
  PDFContentStream* stream = content("showText");
  if (!stream)
    return;
  // A PDF must not name a font whose widths it cannot give.
  std::string font = baseFont;
  if (!isStandardFont(font)) {
    std::cerr << "lumbo: PDFCodec: " << font << " is not a standard font, using Helvetica"
              << std::endl;
    font = "Helvetica";
  }
  stream->showText(context_->getFont(font), text, kerning, size);
}

void PDFCodec::moveTo(double x, double y) {
  if (PDFContentStream* stream = content("moveTo"))
    stream->moveTo(x, y);
}

void PDFCodec::lineTo(double x, double y) {
  if (PDFContentStream* stream = content("lineTo"))
    stream->lineTo(x, y);
}

void PDFCodec::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (PDFContentStream* stream = content("curveTo"))
    stream->curveTo(x1, y1, x2, y2, x3, y3);
}

void PDFCodec::closePath() {
  if (PDFContentStream* stream = content("closePath"))
    stream->closePath();
}

void PDFCodec::setLineWidth(double width) {
  if (PDFContentStream* stream = content("setLineWidth"))
    stream->setLineWidth(width);
}

void PDFCodec::setLineDash(const std::vector<double>& lengths, double phase) {
  if (PDFContentStream* stream = content("setLineDash"))
    stream->setLineDash(lengths, phase);
}

void PDFCodec::setColor(double r, double g, double b) {
  if (PDFContentStream* stream = content("setColor"))
    stream->setColor(r, g, b);
}

void PDFCodec::drawPath(int kind) {
  if (PDFContentStream* stream = content("drawPath"))
    stream->drawPath(kind);
}

bool PDFCodec::finish() {
  return context_ ? context_->finish() : warnNoDocument("finish");
}

bool PDFCodec::writeImage(std::ostream& stream, Image& image, int quality,
                          const std::string& compress) {
  double width, height;
  if (!pdfPageSize(image, width, height))
    return false;
  PDFContext context(stream, "Prundle", "", "", PDFUpdate());
  // The image object comes before its page, as in every single-image file.
  std::unique_ptr<PDFImagePlan> plan(new PDFImagePlan);
  if (!plan->prepare(image, quality, compress))
    return false;
  // The plan is handed over here and is null afterwards; the page below refers to the image
  // through xobject.
  PDFXObject& xobject = context.writeImage(std::move(plan));
  if (!context.newPage(width, height))
    return false;
  // Image and page share one size, so the image fills the page from corner to corner.
  context.currentPage()->content().showImage(xobject, 0, 0, width, height);
  return context.finish();
}

}  // namespace lumbo::pdf
