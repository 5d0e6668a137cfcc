// The script class PDFCodec: a document written page by page. The format
// "pdf" makes a PDF document (new, or an incremental update of an existing
// file); "rtf" and "html" write a text document's head at once and its tail
// at the end; any other word is plain text.
//
// A document goes to a temporary file that replaces the target when the
// object is deleted or collected and everything was written; a document that
// failed leaves an existing target as it was. An update is written after a
// copy of the old file.
#include "DocumentBindings.hh"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "ScriptBinding.hh"
#include "ScriptImage.hh"
#include "codecs/Codecs.hh"
#include "codecs/SafeFileOutput.hh"
#include "pdf/HOCR.hh"
#include "pdf/PDFDocumentFile.hh"

namespace lumbo::bindings {

using ScriptBinding::Bytes;
using ScriptBinding::Optional;

namespace {

const char kRTFHead[] = "{\\rtf1\\ansi\n";
const char kRTFTail[] = "}\n";
const char kHTMLHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
    "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "</head><body>\n";
const char kHTMLTail[] = "\n</body></html>\n";

}  // namespace

struct ScriptDocument {
  ~ScriptDocument() { close(); }

  // Completes the document under its temporary name (an update: in place);
  // true when everything was written. A second call gives the first call's
  // result.
  bool finish() {
    if (finished)
      return complete;
    finished = true;
    bool told;  // the file's failure, said with its reason
    if (pdf.writer()) {
      complete = pdf.finish();
      told = pdf.failed();
    } else if (textOpen) {
      if (format == "rtf")
        text.stream() << kRTFTail;
      if (format == "html")
        text.stream() << kHTMLTail;
      complete = text.finish();
      told = text.failed();
    } else {
      // The file said why when it was opened.
      return false;
    }
    if (!complete && !told)
      std::cerr << "lumbo: PDFCodec: " << name << ": the document could not be completed"
                << std::endl;
    return complete;
  }

  // Completes the document and puts it in place; true when the file now
  // holds it. A second call gives the first call's result.
  bool close() {
    if (closed)
      return completed;
    closed = true;
    const bool written = finish();
    if (textOpen) {
      textOpen = false;
      completed = written && text.commit();
      if (!completed)
        text.discard();
    } else {
      completed = written && pdf.close();
      if (!completed)
        pdf.discard();
    }
    return completed;
  }

  // Drops the document; the target stays as it was.
  void discard() {
    if (closed)
      return;
    closed = finished = discarded = true;
    textOpen = false;
    text.discard();
    pdf.discard();
  }

  bool finished = false;
  bool complete = false;
  bool closed = false;
  bool completed = false;
  bool discarded = false;

  std::string name;
  std::string format;
  pdf::PDFDocumentFile pdf;     // the format "pdf"
  codecs::SafeFileOutput text;  // the other formats
  bool textOpen = false;
  int hocrPages = 0;  // hocr2pdf calls so far
};

namespace {

// The numbers of an incremental update are byte offsets and counts: whole,
// not negative, and exact in a double. False (with a warning) otherwise.
bool updateNumber(const char* what, Optional<double> given, int64_t& value) {
  const double number = given.value_or(0);
  if (!(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number) {
    std::cerr << "warning: PDFCodec.new: " << what << " must be a whole number of 0 or more, not "
              << number << std::endl;
    return false;
  }
  value = int64_t(number);
  return true;
}

ScriptDocument* newDocument(ScriptBinding::CString name, std::string format, std::string creator,
                            Optional<std::string> id1, Optional<std::string> id2,
                            Optional<double> previousXref, Optional<double> baseCount,
                            Optional<double> previousPages, Optional<double> previousPageCount) {
  const std::string file = name;
  std::unique_ptr<ScriptDocument> document(new ScriptDocument);
  document->name = file;
  document->format = format;
  if (format != "pdf") {
    document->textOpen = document->text.open(file, "PDFCodec");
    if (document->textOpen) {
      if (format == "rtf")
        document->text.stream() << kRTFHead;
      if (format == "html")
        document->text.stream() << kHTMLHead;
    }
    return document.release();
  }
  int64_t xref = 0, base = 0, pages = 0, count = 0;
  if (!updateNumber("the previous cross-reference offset", previousXref, xref) ||
      !updateNumber("the base object count", baseCount, base) ||
      !updateNumber("the previous page tree", previousPages, pages) ||
      !updateNumber("the previous page count", previousPageCount, count))
    return document.release();  // no file: every method does nothing
  pdf::PDFUpdate update;
  if (xref > 0) {
    if (base > int64_t(UINT32_MAX) || pages == 0 || base == 0) {
      std::cerr << "warning: PDFCodec.new: an update needs the object count and the page tree"
                << std::endl;
      return document.release();
    }
    update.previousXref = xref;
    update.baseCount = uint32_t(base);
    update.previousPages = pages;
    update.previousPageCount = count;
  }
  if (!document->pdf.open(file, creator, id1.value_or(""), id2.value_or(""), update) &&
      !document->pdf.failed())
    std::cerr << "warning: PDFCodec.new: cannot open " << file << std::endl;
  return document.release();
}

// Sizes in points. False when the document has no PDF writer or the size is
// refused.
bool finishDocument(ScriptDocument& document) {
  return document.finish();
}

void discardDocument(ScriptDocument& document) {
  document.discard();
}

bool beginPage(ScriptDocument& document, double width, double height) {
  pdf::PDFCodec* writer = document.pdf.writer();
  return writer && writer->beginPage(width, height);
}

// Places the image with its lower left corner at (x, y), scaled to width x
// height points. False when nothing was written (no page, an image that
// cannot be stored, no PDF writer).
bool showImage(ScriptDocument& document, ScriptImage& image, double x, double y, double width,
               double height, int quality, std::string options) {
  pdf::PDFCodec* writer = document.pdf.writer();
  return writer && writer->showImage(image, quality, options, x, y, width, height);
}

// Converts one page of hOCR: onto the current PDF page as an invisible text
// layer, or appended to the text document. `page` (default: the count of
// calls so far) above 1 puts an RTF page break first.
bool hocr2pdf(ScriptDocument& document, Bytes hocr, int xres, int yres,
              Optional<ScriptBinding::Whole> page) {
  ++document.hocrPages;
  const int number = page ? int(*page) : document.hocrPages;
  pdf::PDFCodec* writer = document.pdf.writer();
  std::ostream* out = document.textOpen && !document.finished ? &document.text.stream() : nullptr;
  if (!writer && !out)
    return false;
  if (writer && !writer->hasPage()) {
    std::cerr << "warning: PDFCodec:hocr2pdf: no page begun, no text written" << std::endl;
    return false;
  }
  // Every format word but "pdf", "rtf" and "html" means plain text.
  const std::string& word = document.format;
  const std::string format = writer ? "" : word == "rtf" || word == "html" ? word : "txt";
  std::istringstream input(std::string(hocr.data, hocr.size));
  return pdf::convertHOCR(input, writer, xres, yres, out, format, number);
}

void beginText(ScriptDocument& document) {
  if (pdf::PDFCodec* writer = document.pdf.writer())
    writer->beginText(0);
}

void endText(ScriptDocument& document) {
  if (pdf::PDFCodec* writer = document.pdf.writer())
    writer->endText();
}

// y is measured from the top of the page.
void textTo(ScriptDocument& document, int x, int y) {
  if (pdf::PDFCodec* writer = document.pdf.writer())
    writer->textTo(x, y);
}

// Both strings end at their first zero byte.
void showText(ScriptDocument& document, const char* font, const char* text, int size) {
  if (pdf::PDFCodec* writer = document.pdf.writer())
    writer->showText(font, text, nullptr, size);
}

using ScriptBinding::bound;
using ScriptBinding::Method;

const Method documentClassFunctions[] = {
    {"new", bound<newDocument>},
};

const Method documentMethods[] = {
    {"delete", ScriptBinding::closeObject<ScriptDocument>},
    {"__gc", ScriptBinding::collectObject<ScriptDocument>},
    {"finish", bound<finishDocument>},
    {"discard", bound<discardDocument>},
    {"beginPage", bound<beginPage>},
    {"showImage", bound<showImage>},
    {"hocr2pdf", bound<hocr2pdf>},
    {"beginText", bound<beginText>},
    {"textTo", bound<textTo>},
    {"showText", bound<showText>},
    {"endText", bound<endText>},
};

}  // namespace

void registerDocumentClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptDocument>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptDocument>(L, documentClassFunctions);
  ScriptBinding::registerMethods<ScriptDocument>(L, documentMethods);
}

}  // namespace lumbo::bindings
