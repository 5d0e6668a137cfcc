/*
 * Writes a PDF document to a stream piece by piece while the caller is still building it.
 * PDFContext puts out the header and information dictionary at once, each image when it is shown,
 * and a page when the next one begins or the document is finished; fonts, page tree, catalog,
 * table and trailer follow in finish(). Page operators gather in a string inside PDFContentStream
 * and are deflated when the page goes out. An image passes through two steps:
 * PDFImagePlan::prepare chooses filter and samples, then PDFXObject writes dictionary and data.
 * Failures of the shared output are kept in its stream state, which showImage, ok() and finish()
 * report.
 */
#include "pdf/PDFDocument.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <istream>
#include <new>
#include <ostream>
#include <set>

#include "codecs/ASCII85.hh"
#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/Fax.hh"
#include "codecs/RowPredictors.hh"
#include "image/ByteOrder.hh"
#include "image/UTF8.hh"
#include "image/ZStream.hh"
#include "pdf/PDFGlyphs.hh"

namespace lumbo::pdf {

namespace {

// Binary samples in pieces, encoded by one of the stream filters.
class SampleEncoder {
 public:
  virtual ~SampleEncoder() = default;
  virtual void write(const uint8_t* data, size_t length) = 0;
  // False when the encoder itself failed.
  virtual bool finish() = 0;
};

// zlib at level 9, fed piece by piece.
class FlateEncoder : public SampleEncoder {
 public:
  // When zlib cannot be set up, ok_ stays false: write() then skips its data and finish() reports
  // the failure.
  explicit FlateEncoder(std::ostream& out) : writer_(out) { ok_ = writer_.init(9) == Z_OK; }
  ~FlateEncoder() override {
    // An encoder abandoned before finish(), for instance by an exception, still ends its writer
    // here; finished_ prevents ending it twice.
    if (!finished_)
      writer_.finish();
  }
  void write(const uint8_t* data, size_t length) override {
    while (ok_ && length > 0) {
      // avail_in is a uInt, narrower than size_t on 64-bit systems, so long data goes in as pieces
      // of at most 1 GiB: 2.5 GiB is fed as 1, 1 and 0.5.
      const size_t piece = std::min<size_t>(length, size_t(1) << 30);
      writer_.stream.next_in = const_cast<Bytef*>(data);
      writer_.stream.avail_in = static_cast<uInt>(piece);
      bool filled = false;
      int ret;
      // Pumping goes on while input is left or the last round reported filled, since zlib may then
      // hold more output for the same input.
      do {
        ret = writer_.pump(Z_NO_FLUSH, filled);
      } while (ret == Z_OK && (writer_.stream.avail_in > 0 || filled));
      // Z_BUF_ERROR with no input left only means that zlib had nothing more to do, so it does not
      // count as a failure.
      if (ret != Z_OK && !(ret == Z_BUF_ERROR && writer_.stream.avail_in == 0))
        ok_ = false;
      data += piece;
      length -= piece;
    }
  }
  bool finish() override {
    finished_ = true;
    // The writer is finished first and ok_ is tested second, so the zlib stream is ended even
    // after an earlier error.
    return writer_.finish() == Z_OK && ok_;
  }

 private:
  DeflateWriter writer_;
  bool ok_ = false;
  bool finished_ = false;
};

// Deflates data known whole at level 9, with a window and hash table no
// larger than the data needs. zlib's full state is about 256 KiB, while a
// page's content stream is often a few dozen bytes: allocating and freeing
// that state for every page grew and shrank the heap page by page, which
// took a third of the time of writing a document of Group 4 pages. Data
// above 16 KiB gets zlib's default state.
bool deflateWhole(PDFOutput& out, const uint8_t* data, size_t size) {
  int windowBits = 9;  // the smallest zlib's deflate takes
  // Picks the smallest window that covers the data. 300 bytes fit in 512, so 9 bits and memory
  // level 2; 5000 bytes need 8192, so 13 bits and level 6; 20000 bytes stop at 15 bits and level
  // 8.
  while (windowBits < 15 && (size_t(1) << windowBits) < size)
    ++windowBits;
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, windowBits - 7, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  uint8_t chunk[16384];
  int ret = Z_OK;
  // Each round refills the input if it is used up, then empties one chunk of output. size drops to
  // 0 as soon as the last piece is handed over, so data of up to 1 GiB runs with Z_FINISH from the
  // first call. Empty data goes the same way and gives a valid empty zlib stream. The loop ends at
  // Z_STREAM_END, the one result that counts as success, or at an error.
  while (ret == Z_OK) {
    if (z.avail_in == 0 && size > 0) {
      const size_t piece = std::min<size_t>(size, size_t(1) << 30);
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = uInt(piece);
      data += piece;
      size -= piece;
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    ret = deflate(&z, size == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.write(reinterpret_cast<const char*>(chunk), std::streamsize(sizeof chunk - z.avail_out));
  }
  deflateEnd(&z);
  return ret == Z_STREAM_END;
}

class ASCII85SampleEncoder : public SampleEncoder {
 public:
  explicit ASCII85SampleEncoder(std::ostream& out) : encoder_(out) {}
  void write(const uint8_t* data, size_t length) override { encoder_.write(data, length); }
  // The text encoders report no failure of their own; a stream that refused the bytes is noticed
  // by the caller through PDFOutput::ok().
  bool finish() override {
    encoder_.finish();
    return true;
  }

 private:
  codecs::ASCII85Encoder encoder_;
};

class HexSampleEncoder : public SampleEncoder {
 public:
  explicit HexSampleEncoder(std::ostream& out) : encoder_(out) {}
  void write(const uint8_t* data, size_t length) override { encoder_.write(data, length); }
  bool finish() override {
    encoder_.finish();
    return true;
  }

 private:
  codecs::ASCIIHexEncoder encoder_;
};

// The names carry their slash because they are written straight after "/Filter". PDFImagePlan and
// PDFXObject hold them as std::string, so comparing a filter with them compares the text, not the
// pointers.
const char* const filterFlate = "/FlateDecode";
const char* const filterDCT = "/DCTDecode";
const char* const filterCCITT = "/CCITTFaxDecode";
const char* const filterASCII85 = "/ASCII85Decode";
const char* const filterHex = "/ASCIIHexDecode";

// A stream whose data could not be encoded. A file that could not take the
// bytes is not told here: its owner says which file and why.
void reportInvalidStream(const PDFOutput& out) {
  if (out.ok())
    std::cerr << "PDFCodec: invalid stream!" << std::endl;
}

bool allFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

}  // namespace

bool acceptablePageSize(double width, double height) {
  // Zero is refused and the limit itself is accepted: 14400 x 14400 passes, 14400.5 x 100 does
  // not.
  if (allFinite({width, height}) && width > 0 && height > 0 && width <= kLargestPageSide &&
      height <= kLargestPageSide)
    return true;
  std::cerr << "lumbo: PDFCodec: invalid page size " << width << "x" << height << " (sides of 0 to "
            << kLargestPageSide << " points)" << std::endl;
  return false;
}

// --- document objects ------------------------------------------------------

void PDFDocumentInfo::writeBody(PDFOutput& out) {
  out << "<</Creator" << pdfLiteralString(creator_) << "/Producer(Prundle PDF2)>>";
}

void PDFPages::writeBody(PDFOutput& out) {
  // In an update the old page tree root becomes the first kid of the new root, and its pages are
  // added to the count. With old root 3 holding 5 pages and two new pages, this writes /Count 7
  // and a /Kids list of three entries that begins with 3 0 R.
  out << "<</Type/Pages/Count " << int64_t(kids_.size()) + previousCount_ << "/Kids[";
  bool first = true;
  if (previousPages_ > 0) {
    out << previousPages_ << " 0 R";
    first = false;
  }
  for (PDFPage* kid : kids_) {
    if (!first)
      out << ' ';
    out << kid->reference();
    first = false;
  }
  out << "]>>";
}

void PDFCatalog::writeBody(PDFOutput& out) {
  out << "<</Type/Catalog/Pages " << pages_.reference() << ">>";
}

void PDFPage::addResource(PDFObject* object) {
  // Anything whose type is not "/Font" is listed as an XObject. Objects are compared by address,
  // so an image placed five times on a page is listed once.
  std::vector<PDFObject*>& set = object->resourceType() == "/Font" ? fonts_ : xobjects_;
  for (PDFObject* o : set)
    if (o == object)
      return;
  set.push_back(object);
}

void PDFPage::writeBody(PDFOutput& out) {
  out << "<</Type/Page/Parent " << parent_.reference() << "/MediaBox[0 0 "
      << formatPDFNumber(width_) << ' ' << formatPDFNumber(height_) << "]/Contents "
      << content_.reference() << "/Resources<</ProcSet[/PDF/Text/ImageB/ImageC]";
  // Each kind of resource gets one subdictionary, named after the type of its first entry; this
  // works because addResource never mixes fonts with the rest. An empty kind is left out.
  for (std::vector<PDFObject*>* set : {&fonts_, &xobjects_}) {
    if (set->empty())
      continue;
    out << set->front()->resourceType() << "<<";
    for (PDFObject* o : *set)
      out << o->resourceName() << ' ' << o->reference();
    out << ">>";
  }
  out << ">>>>";
  // Any open text object must be closed before the content stream is written, since writing the
  // stream empties its text. The resource lists can go once the dictionary above has used them.
  content_.endText();
  addDependent(&content_);
  fonts_.clear();
  xobjects_.clear();
}

void PDFContentStream::showImage(PDFXObject& image, double x, double y, double width,
                                 double height) {
  page_.addResource(&image);
  // An image XObject fills the unit square, so the matrix scales it to width by height and moves
  // it to (x, y). Here y is used as given, upward from the bottom of the page, unlike in the text
  // and path operators. The q and Q pair keeps the matrix from affecting what follows.
  content_ += "q " + formatPDFNumber(width) + " 0 0 " + formatPDFNumber(height) + " " +
              formatPDFNumber(x) + " " + formatPDFNumber(y) + " cm " + image.resourceName() +
              " Do Q\n";
}

void PDFContentStream::beginText(int renderMode) {
  if (inText_)
    endText();
  // This must be set before the call of setHorizontalScaling below, which opens a text object
  // itself when it finds none: with the flag still false, the two would call each other without
  // end.
  inText_ = true;
  // BT resets the text position to the origin, so the position kept for textTo restarts too.
  // Clearing the font makes the next showText write its Tf again.
  lastX_ = lastY_ = 0;
  fontSize_ = 0;
  fontName_.clear();
  content_ += "BT\n";
  if (renderMode != renderMode_)
    content_ += std::to_string(renderMode) + " Tr\n";
  renderMode_ = renderMode;
  setHorizontalScaling(100);
}

void PDFContentStream::setHorizontalScaling(double percent) {
  // A scaling already in effect writes nothing, so beginText can ask for 100 each time at no cost
  // in the content.
  if (!std::isfinite(percent) || percent <= 0 || percent == horizontalScaling_)
    return;
  if (!inText_)
    beginText(0);
  content_ += formatPDFNumber(percent) + " Tz\n";
  horizontalScaling_ = percent;
}

void PDFContentStream::endText() {
  if (!inText_)
    return;
  inText_ = false;
  content_ += "ET\n";
}

void PDFContentStream::leaveText() {
  if (inText_)
    endText();
}

std::string PDFContentStream::flipped(double y) const {
  return formatPDFNumber(page_.height() - y);
}

void PDFContentStream::textTo(double x, double y) {
  if (!inText_)
    beginText(0);
  const double turned = page_.height() - y;
  // Td moves relative to the start of the current line, so the difference from the last position
  // is written. On a page 800 points high, textTo(50, 100) gives "50 700 Td" and a following
  // textTo(50, 120) gives "0 -20 Td".
  content_ += formatPDFNumber(x - lastX_) + " " + formatPDFNumber(turned - lastY_) + " Td\n";
  lastX_ = x;
  lastY_ = turned;
}

// Turns the text into show operators: one string with Tj when there is no kerning, an array of
// strings and numbers with TJ when there is. stringOpen and arrayOpen record which brackets are
// pending, so text without any encodable character leaves no empty string behind.
void PDFContentStream::showText(PDFFont& font, const std::string& text,
                                const std::vector<int>* kerning, double size) {
  if (!inText_)
    beginText(0);
  page_.addResource(&font);
  const std::string name = font.resourceName();
  if (name != fontName_ || size != fontSize_) {
    content_ += name + " " + formatPDFNumber(size) + " Tf\n";
    fontName_ = name;
    fontSize_ = size;
  }
  // kerning is indexed by character, not by byte, so the text is decoded first. Line feeds and
  // characters the font lacks count as positions as well.
  const std::vector<uint32_t> codepoints = decodeUTF8(text.data(), text.size());
  bool stringOpen = false, arrayOpen = false, firstLineFeed = true;
  auto closeString = [&] {
    if (stringOpen)
      content_ += ')';
    stringOpen = false;
  };
  for (size_t i = 0; i < codepoints.size(); ++i) {
    const uint32_t codepoint = codepoints[i];
    // A line feed ends the pending string or array, because T* is an operator and cannot stand
    // inside either.
    if (codepoint == '\n') {
      if (!kerning) {
        if (stringOpen)
          content_ += ")Tj ";
        stringOpen = false;
      } else {
        closeString();
        if (arrayOpen)
          content_ += "]TJ ";
        arrayOpen = false;
      }
      // T* moves down by the leading, which is set once per call, at the first line feed: size 12
      // gives "18 TL".
      if (firstLineFeed) {
        char leading[64];
        std::snprintf(leading, sizeof leading, "%g TL ", 1.5 * size);
        content_ += leading;
        firstLineFeed = false;
      }
      content_ += "T*\n";
    } else {
      const uint8_t code = font.mapCodepoint(codepoint);
      // Code 0 means that the font has no code for the character. It is left out of the text, with
      // a message if the font asks for one, but its kerning entry below is still applied.
      if (code == 0) {
        if (font.report())
          std::cerr << "Failed to map codepoint: " << std::hex << codepoint << std::dec
                    << std::endl;
      } else {
        if (kerning && !arrayOpen) {
          content_ += '[';
          arrayOpen = true;
        }
        if (!stringOpen) {
          content_ += '(';
          stringOpen = true;
        }
        // Parentheses and backslashes would upset the string's own syntax, and a raw carriage
        // return would be read back as a line feed, so these codes are escaped. The other codes go
        // in as single bytes.
        switch (code) {
          case 8:
            content_ += "\\b";
            break;
          case 9:
            content_ += "\\t";
            break;
          case 10:
            content_ += "\\n";
            break;
          case 12:
            content_ += "\\f";
            break;
          case 13:
            content_ += "\\r";
            break;
          case '(':
          case ')':
          case '\\':
            content_ += '\\';
            content_ += char(code);
            break;
          default:
            content_ += char(code);
        }
      }
    }
    // The number stands between two strings of the array, so the open string is closed first and
    // the next character opens a new one. With codes 'A' and 'V' and kerning {80, 0} the result is
    // [(A)80(V)]TJ.
    if (kerning && kerning->size() > i && (*kerning)[i] != 0) {
      closeString();
      if (!arrayOpen) {
        content_ += '[';
        arrayOpen = true;
      }
      content_ += std::to_string((*kerning)[i]);
    }
  }
  if (!kerning) {
    if (stringOpen)
      content_ += ")Tj\n";
  } else {
    closeString();
    if (arrayOpen)
      content_ += "]TJ\n";
  }
}

void PDFContentStream::moveTo(double x, double y) {
  leaveText();
  content_ += formatPDFNumber(x) + " " + flipped(y) + " m\n";
}

void PDFContentStream::lineTo(double x, double y) {
  leaveText();
  content_ += formatPDFNumber(x) + " " + flipped(y) + " l\n";
}

void PDFContentStream::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  leaveText();
  content_ += formatPDFNumber(x1) + " " + flipped(y1) + " " + formatPDFNumber(x2) + " " +
              flipped(y2) + " " + formatPDFNumber(x3) + " " + flipped(y3) + " c\n";
}

void PDFContentStream::closePath() {
  leaveText();
  content_ += "h\n";
}

void PDFContentStream::setLineWidth(double width) {
  leaveText();
  content_ += formatPDFNumber(width) + " w\n";
}

// Lengths {3, 2} with phase 0 give "[ 3 2 ] 0 d"; an empty list gives an empty array, which PDF
// takes as a solid line.
void PDFContentStream::setLineDash(const std::vector<double>& lengths, double phase) {
  leaveText();
  content_ += "[";
  for (double length : lengths)
    content_ += " " + formatPDFNumber(length);
  content_ += " ] " + formatPDFNumber(phase) + " d\n";
}

void PDFContentStream::setColor(double r, double g, double b) {
  // Three equal parts are written as gray, which is shorter. Both the stroke colour (RG, G) and
  // the fill colour (rg, g) are set. An open text object may stay open, since PDF allows colour
  // operators inside it.
  if (r != g || g != b) {
    const std::string rgb =
        formatPDFNumber(r) + " " + formatPDFNumber(g) + " " + formatPDFNumber(b);
    content_ += rgb + " RG\n" + rgb + " rg\n";
  } else {
    content_ += formatPDFNumber(r) + " G\n" + formatPDFNumber(r) + " g\n";
  }
}

void PDFContentStream::drawPath(int kind) {
  leaveText();
  content_ += kind == 1 ? "f\n" : kind == 2 ? "f*\n" : "S\n";
}

void PDFContentStream::writeDictionary(PDFOutput& out) {
  if (!filter_.empty())
    out << "/Filter" << filter_;
}

void PDFContentStream::writeStream(PDFOutput& out) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(content_.data());
  bool ok = true;
  if (!filter_.empty()) {
    ok = deflateWhole(out, bytes, content_.size());
  } else {
    out.write(content_.data(), std::streamsize(content_.size()));
  }
  if (!ok || !out.ok())
    reportInvalidStream(out);
  // The page object lives on until the document is finished, so its text is released here; clear()
  // alone would keep the memory of every page written so far.
  content_.clear();
  content_.shrink_to_fit();
}

// --- images ------------------------------------------------------------------

bool PDFImagePlan::prepare(Image& image, int quality, const std::string& options) {
  if (!isPixelType(image) || image.width <= 0 || image.height <= 0) {
    std::cerr << "lumbo: PDFCodec: cannot store an image of " << image.width << "x" << image.height
              << " with " << image.spp << " samples of " << image.bps << " bits" << std::endl;
    return false;
  }
  const int bps = image.bps;
  // The choice when no option names another: Group 4 for 1 bit, JPEG for 8 bits, Flate for other
  // depths such as 16.
  filter = bps == 1 ? filterCCITT : bps == 8 ? filterDCT : filterFlate;

  std::set<std::string> set = codecs::parseOptionSet(options, true);
  // The first name found in this order wins, and an option that is not taken stays in the set to
  // be reported below: with "none" and "hex" together the filter is ASCII85 and "hex" is called
  // unrecognized.
  if (codecs::takeOption(set, "none") || codecs::takeOption(set, "ascii85")) {
    filter = filterASCII85;
  } else if (codecs::takeOption(set, "hex")) {
    filter = filterHex;
  } else if (codecs::takeOption(set, "jpeg")) {
    // An option that does not suit the depth only brings a message; the default chosen above stays
    // in force.
    if (bps == 8)
      filter = filterDCT;
    else
      std::cerr << "Can not encode " << bps << " bit JPEG" << std::endl;
  } else if (codecs::takeOption(set, "flate")) {
    filter = filterFlate;
  } else {
    // The single | evaluates both sides, so "ccitt" and "fax" are both removed from the set when
    // both are given; || would leave "fax" behind to be reported as unrecognized.
    const bool fax = codecs::takeOption(set, "ccitt") | codecs::takeOption(set, "fax");
    if (fax) {
      if (bps == 1)
        filter = filterCCITT;
      else
        std::cerr << "lumbo: PDFCodec: CCITT fax encodes 1-bit images only, not " << bps << " bit"
                  << std::endl;
    }
  }
  // The list for the JPEG encoder is made before "recompress" is taken out, so the encoder still
  // sees it while the message below does not complain about it.
  const std::string jpegOptions = codecs::joinOptions(set);
  codecs::takeOption(set, "recompress");  // the JPEG writer's, not ours
  if (!set.empty())
    std::cerr << "PDFCodec: Unrecognized encoding option '" << codecs::joinOptions(set) << "'"
              << std::endl;

  // Tried before any preparation of the samples, so that an unmodified fax image is not decoded.
  // source then serves only for the width, height and sample layout in the dictionary.
  if (filter == filterCCITT && codecs::keptGroup4(image, group4)) {
    passGroup4 = true;
    source = &image;
    return true;
  }
  try {
    // source may end up pointing to this plan's own scratch image, so a prepared plan must stay
    // where it is in memory. Handing over its unique_ptr is fine, as that moves only the pointer.
    source = codecs::prepareForEmbedding(image, scratch, false);
    if (!source)
      return false;
    if (filter == filterDCT && !codecs::encodeEmbeddedJPEG(*source, quality, jpegOptions, jpeg)) {
      std::cerr << "lumbo: PDFCodec: JPEG encoding failed, using Flate" << std::endl;
      // Drops whatever the failed encoder left and goes on with Flate, which also brings in the
      // checks of the pixels and the predictor below.
      jpeg = codecs::EmbeddedJPEG();
      filter = filterFlate;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "lumbo: PDFCodec: out of memory for the image" << std::endl;
    return false;
  }
  // JPEG data is already complete at this point; the other filters still read the pixels when the
  // object is written.
  if (filter != filterDCT && !source->pixelData()) {
    std::cerr << "lumbo: PDFCodec: the image has no pixels" << std::endl;
    return false;
  }
  if (filter == filterFlate && source->bps == 8)
    predictor = 12;
  return true;
}

void PDFXObject::writeDictionary(PDFOutput& out) {
  const PDFImagePlan& plan = *plan_;
  // A copy is kept because writeStream chooses its branch by it and then replaces the plan. The
  // dictionary must therefore be written before the stream.
  filter_ = plan.filter;
  const bool dct = filter_ == filterDCT;
  // For JPEG the figures come from the encoded data, so that the dictionary agrees with what the
  // decoder will find there.
  const int width = dct ? plan.jpeg.width : plan.source->width;
  const int height = dct ? plan.jpeg.height : plan.source->height;
  const int components = dct ? plan.jpeg.components : plan.source->spp;
  const int bits = dct ? 8 : plan.source->bps;
  const char* space = dct ? plan.jpeg.colorSpace() : components == 1 ? "DeviceGray" : "DeviceRGB";
  out << "/Type/XObject/Subtype/Image/Width " << width << "/Height " << height << "/ColorSpace/"
      << space << "/BitsPerComponent " << bits << "/Filter" << filter_;
  if (dct && plan.jpeg.invertedCMYK)
    out << "/Decode[1 0 1 0 1 0 1 0]";
  // Values equal to PDF's defaults, 8 bits and 1 colour, are left out. An 8-bit RGB image 640
  // pixels wide gets <</Predictor 12/Columns 640/Colors 3>>.
  if (plan.predictor > 1) {
    out << "/DecodeParms<</Predictor " << plan.predictor << "/Columns " << width;
    if (bits != 8)
      out << "/BitsPerComponent " << bits;
    if (components > 1)
      out << "/Colors " << components;
    out << ">>";
  }
  if (filter_ == filterCCITT) {
    // A negative K stands for Group 4 coding. The data carries no size of its own, so columns and
    // rows are given here.
    out << "/DecodeParms<</K -1/Columns " << width << "/Rows " << height;
    // Our encoder codes the pixels' 0 bits as black; kept file data may
    // code the 1 bits as black instead.
    if (plan.passGroup4 && plan.group4.blackIs1)
      out << "/BlackIs1 true";
    out << ">>";
  }
}

void PDFXObject::writeStream(PDFOutput& out) {
  PDFImagePlan& plan = *plan_;
  Image& source = *plan.source;
  bool ok = true;
  try {
    if (filter_ == filterDCT) {
      out.write(plan.jpeg.data.data(), std::streamsize(plan.jpeg.data.size()));
    } else if (filter_ == filterCCITT && plan.passGroup4) {
      const std::string& data = *plan.group4.data;
      out.write(data.data(), std::streamsize(data.size()));
    } else if (filter_ == filterCCITT) {
      codecs::encodeCCITTG4(out, source.pixelData(), source.width, source.height,
                            int(source.stride()));
    } else if (plan.predictor == 12) {
      // The predicted rows of the whole image are built in memory before they are deflated, so
      // this branch needs about as much memory again as the samples take.
      std::string rows;
      codecs::predictPNGRows(source, rows, 2);
      FlateEncoder flate(out);
      flate.write(reinterpret_cast<const uint8_t*>(rows.data()), rows.size());
      ok = flate.finish();
    } else {
      std::unique_ptr<SampleEncoder> encoder;
      if (filter_ == filterFlate)
        encoder.reset(new FlateEncoder(out));
      else if (filter_ == filterHex)
        encoder.reset(new HexSampleEncoder(out));
      else
        encoder.reset(new ASCII85SampleEncoder(out));
      const uint8_t* pixels = source.pixelData();
      // Rows lie stride() bytes apart in memory, but only the natural length of each is written,
      // which keeps padding out of the file.
      const size_t rowBytes = source.naturalStride();
      std::vector<uint8_t> swapped(source.bps == 16 ? rowBytes : 0);
      for (int y = 0; y < source.height; ++y) {
        const uint8_t* row = pixels + size_t(y) * source.stride();
        if (source.bps == 16) {
          // PDF stores 16-bit samples most significant byte first.
          storeSamplesBE16(row, swapped.data(), rowBytes / 2);
          row = swapped.data();
        }
        encoder->write(row, rowBytes);
      }
      ok = encoder->finish();
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "lumbo: PDFCodec: out of memory while writing the image" << std::endl;
    // The object is already partly in the file and cannot be taken back. Marking the output as
    // failed makes showImage and ok() return false, and reportInvalidStream below then stays
    // silent because the reason has just been printed.
    out.setstate(std::ios::badbit);
    ok = false;
  }
  if (!ok || !out.ok())
    reportInvalidStream(out);
  // The samples are in the file now; keep only the small object.
  plan_.reset(new PDFImagePlan);
  // Only the filter name survives. The new plan has no source image, so the object must not be
  // written a second time.
  plan_->filter = filter_;
}

// --- the document ------------------------------------------------------------

namespace {

// Where an update starts: the old file's size. The writer may read the last
// byte of the old file to see whether the appended objects need a line end
// of their own before them.
struct AppendPoint {
  uint64_t offset = 0;
  bool needsLineEnd = false;
  // Set when the figures of the update do not fit the file; offset is then meaningless and nothing
  // may be written.
  bool failed = false;
};

AppendPoint findAppendPoint(std::ostream& stream, const PDFUpdate& update) {
  AppendPoint point;
  if (!update.appending())
    return point;
  stream.seekp(0, std::ios::end);
  const std::streamoff size = stream.tellp();
  // An existing PDF has objects, a page tree and its table inside the file.
  if (size <= 0 || update.previousXref >= size || update.baseCount == 0 ||
      update.previousPages <= 0 || update.previousPageCount < 0) {
    std::cerr << "lumbo: PDFCodec: cannot append to this file (size " << size
              << ", previous xref at " << update.previousXref << ", " << update.baseCount
              << " objects, page tree " << update.previousPages << ")" << std::endl;
    point.failed = true;
    return point;
  }
  point.offset = uint64_t(size);
  // The caller's word is the starting point. Reading the last byte can only withdraw the need for
  // a line end, never add one.
  point.needsLineEnd = !update.endsWithLineEnd;
  if (auto* in = dynamic_cast<std::istream*>(&stream)) {
    in->seekg(size - 1);
    const int last = in->get();
    if (last == '\n' || last == '\r')
      point.needsLineEnd = false;
    // Both directions share one stream state, so a failed read would block the writing as well. A
    // file stream also shares one position and needs a seek between reading and writing, hence the
    // return to the end.
    in->clear();
    stream.seekp(0, std::ios::end);
  }
  return point;
}

}  // namespace

// The members are built in the order of their declaration, and later ones keep references to
// earlier ones: the objects to the table, the catalog to the page tree, the trailer to the catalog
// and info_. Reordering the declarations would break this.
PDFContext::PDFContext(std::ostream& stream, const std::string& creator, const std::string& id1,
                       const std::string& id2, const PDFUpdate& update)
    : output_(stream, 0),
      xref_(update.baseCount),
      info_(xref_, creator),
      pages_(xref_, update.appending() ? update.previousPages : -1,
             update.appending() ? update.previousPageCount : 0),
      catalog_(xref_, pages_),
      trailer_(xref_, catalog_, &info_, id1, id2, update.previousXref) {
  if (update.appending()) {
    AppendPoint point = findAppendPoint(stream, update);
    if (point.failed) {
      // A constructor has no result to return, so the failure is left in the output, where ok()
      // shows it. Returning here keeps info_ from being written to the old file.
      output_.setstate(std::ios::badbit);
      return;
    }
    // The start is set before the line feed goes out, so that this byte is counted with the rest:
    // after an old file of 1000 bytes the next object begins at 1001.
    output_.setStart(point.offset);
    if (point.needsLineEnd)
      output_ << '\n';
  } else {
    // The second line is a comment with bytes above 127, by which programs recognize a binary
    // file. The length is 9 bytes for the first line and 4 for the second.
    output_.write("%PDF-1.5\n%\xC9\xCC\n", 13);
  }
  info_.write(output_);
}

// Does not call finish(): a document dropped without it has no table or trailer.
PDFContext::~PDFContext() = default;

bool PDFContext::newPage(double width, double height) {
  if (finished_) {
    std::cerr << "lumbo: PDFCodec: the document is complete, no page added" << std::endl;
    return false;
  }
  if (!acceptablePageSize(width, height))
    return false;
  // From here on the previous page is complete, so text and drawings for it must be added before
  // this call. A refused size returns earlier and leaves that page current.
  if (currentPage_)
    currentPage_->write(output_);
  // The page stays in allPages_ after it is written, because the page tree keeps a plain pointer
  // to it and asks for its reference in finish().
  allPages_.emplace_back(new PDFPage(xref_, pages_, width, height));
  currentPage_ = allPages_.back().get();
  pages_.addKid(currentPage_);
  return true;
}

bool PDFContext::showImage(Image& image, int quality, const std::string& options, double x,
                           double y, double width, double height) {
  if (finished_ || !currentPage_) {
    std::cerr << "lumbo: PDFCodec: showImage without a page, ignored" << std::endl;
    return false;
  }
  if (!allFinite({x, y, width, height})) {
    std::cerr << "lumbo: PDFCodec: showImage with a position or size that is not a number, ignored"
              << std::endl;
    return false;
  }
  std::unique_ptr<PDFImagePlan> plan(new PDFImagePlan);
  if (!plan->prepare(image, quality, options))
    return false;
  PDFXObject& xobject = writeImage(std::move(plan));
  currentPage_->content().showImage(xobject, x, y, width, height);
  // The operators are on the page by now; false here means that the output has failed, not that
  // the image was refused.
  return output_.ok();
}

PDFFont& PDFContext::getFont(const std::string& baseFont) {
  // The lookup adds the empty entry before size() is read, so the first font is given number 1 and
  // the second number 2. The returned reference holds until finish() clears the map.
  std::unique_ptr<PDFFont>& font = fonts_[baseFont];
  if (!font)
    font.reset(new PDFFont(xref_, baseFont, unsigned(fonts_.size())));
  return *font;
}

PDFXObject& PDFContext::writeImage(std::unique_ptr<PDFImagePlan> plan) {
  // The plan must have passed prepare(). The vector holds pointers, so the returned reference
  // stays valid as more images are added, until finish() clears them.
  images_.emplace_back(new PDFXObject(xref_, std::move(plan)));
  PDFXObject& xobject = *images_.back();
  xobject.write(output_);
  return xobject;
}

// Works once; a second call returns false even if the first succeeded.
bool PDFContext::finish() {
  if (finished_)
    return false;
  finished_ = true;
  if (currentPage_)
    currentPage_->write(output_);
  currentPage_ = nullptr;
  // After the pages: a font's encoding grows while text is written.
  for (auto& font : fonts_)
    font.second->write(output_);
  // The tree is written after the last page has been added, and the table after the other objects,
  // when their places in the file are known. The trailer closes the file.
  pages_.write(output_);
  catalog_.write(output_);
  xref_.write(output_);
  trailer_.write(output_);
  // Both results are taken before deciding: a failed output explains missing objects by itself, so
  // the internal error is reported only when the output is sound.
  const bool written = output_.flushAll();
  const bool complete = xref_.complete();
  if (written && !complete)
    std::cerr << "lumbo: PDFCodec: internal error: an object was never written" << std::endl;
  // References obtained from getFont, writeImage and currentPage() end here. currentPage_ was
  // reset above, so showImage and newPage refuse further work instead of touching a deleted page.
  allPages_.clear();
  images_.clear();
  fonts_.clear();
  return written && complete;
}

}  // namespace lumbo::pdf
