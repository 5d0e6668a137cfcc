#include "pdf/PDFCodec.hh"

#include <iostream>

#include "codecs/Codecs.hh"
#include "image/Image.hh"

namespace lumbo::pdf {

namespace {

PDFCodec pdfPrototype;
codecs::CodecRegistration pdfRegistration(&pdfPrototype, codecs::CodecRank::PDF, {"pdf"});

bool warnNoDocument(const char* operation) {
  std::cerr << "PDFCodec: " << operation << " without a document, ignored" << std::endl;
  return false;
}

}  // namespace

bool pdfPageSize(const Image& image, double& width, double& height) {
  if (image.xres < 0 || image.yres < 0) {
    std::cerr << "PDFCodec: negative resolution " << image.xres << "x" << image.yres << std::endl;
    return false;
  }
  width = double(image.width) * 72 / (image.xres ? image.xres : 72);
  height = double(image.height) * 72 / (image.yres ? image.yres : 72);
  return true;
}

PDFCodec::PDFCodec(std::ostream& stream, const std::string& creator, const std::string& id1,
                   const std::string& id2, const PDFUpdate& update)
    : context_(new PDFContext(stream, creator, id1, id2, update)) {}

PDFCodec::~PDFCodec() {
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
  PDFXObject& xobject = context.writeImage(std::move(plan));
  if (!context.newPage(width, height))
    return false;
  context.currentPage()->content().showImage(xobject, 0, 0, width, height);
  return context.finish();
}

}  // namespace lumbo::pdf
