/*
 * Writes numbered PDF objects and the table and trailer that let a reader find them. Constructing
 * an object registers it with the PDFXref, which gives it its number; writing it records its
 * offset. All objects must therefore be written before the table, and the table before the
 * trailer, which prints the table's offset. The table keeps plain pointers, so the objects have to
 * live until it is written.
 */
#include "pdf/PDFObjects.hh"

#include <charconv>
#include <cstdio>
#include <cmath>

#include "codecs/ASCII85.hh"
#include "pdf/PDFOutput.hh"

namespace lumbo::pdf {

PDFObject::PDFObject(PDFXref& xref) : number_(xref.add(this)) {}

void PDFObject::write(PDFOutput& out) {
  offset_ = out.position();
  written_ = true;
  out << number_ << ' ' << generation() << " obj\n";
  writeBody(out);
  out << "\nendobj\n";
  // In queue order; each dependent brings its own dependents right after it.
  std::vector<PDFObject*> queue;
  // Emptying the member first keeps the loop valid if a dependent queues something on this object
  // meanwhile, and a dependent is not written again from the same queue.
  queue.swap(dependents_);
  for (PDFObject* next : queue)
    next->write(out);
}

std::string PDFObject::reference() const {
  return std::to_string(number_) + " " + std::to_string(generation()) + " R";
}

void PDFNumber::writeBody(PDFOutput& out) {
  out << ' ' << value << ' ';
}

void PDFStream::writeBody(PDFOutput& out) {
  out << "<<";
  writeDictionary(out);
  // The length is known only after the data has gone out, so the dictionary refers to a separate
  // object whose value is filled in below.
  out << "/Length " << length_.reference() << ">>stream\n";
  const uint64_t start = out.position();
  writeStream(out);
  out.flush();
  // Taken before the line end that precedes "endstream", which is not part of the data.
  const uint64_t end = out.position();
  out << "\nendstream ";
  length_.value = end - start;
  addDependent(&length_);
}

uint32_t PDFXref::add(PDFObject* object) {
  objects_.push_back(object);
  // With a base count of 10, the first new object gets number 11.
  return static_cast<uint32_t>(objects_.size()) + baseCount_;
}

bool PDFXref::complete() const {
  for (const PDFObject* object : objects_)
    if (!object->written())
      return false;
  return true;
}

void PDFXref::write(PDFOutput& out) {
  offset_ = out.position();
  out << "xref\n";
  // A new file counts one entry more than its objects, for entry 0. An update with a base count of
  // 10 and three objects starts with "11 3".
  if (baseCount_ == 0)
    out << "0 " << objects_.size() + 1 << "\n0000000000 65535 f \n";
  else
    out << baseCount_ + 1 << ' ' << objects_.size() << "\n";
  for (const PDFObject* object : objects_) {
    // Ten digits, zero-filled: every entry is exactly 20 bytes.
    char entry[32];
    std::string digits = std::to_string(object->offset());
    // The size test keeps the unsigned subtraction from wrapping for offsets longer than ten
    // digits.
    std::string padded = std::string(digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits;
    std::snprintf(entry, sizeof entry, "%s 00000 n \n", padded.c_str());
    out << entry;
  }
}

void PDFTrailer::write(PDFOutput& out) {
  // One more than the highest object number: 10 old and 3 new objects give 14.
  out << "trailer<</Size " << xref_.baseCount() + xref_.size() + 1;
  out << "/Root " << root_.reference();
  if (previousXref_ > 0)
    out << "/Prev " << previousXref_;
  if (info_)
    out << "/Info " << info_->reference();
  if (!id1_.empty() || !id2_.empty()) {
    // The array needs both entries; a missing one repeats the other.
    const std::string& first = id1_.empty() ? id2_ : id1_;
    const std::string& second = id2_.empty() ? id1_ : id2_;
    out << "/ID[";
    for (const std::string* id : {&first, &second}) {
      out << '<';
      codecs::writeHexBytes(out, reinterpret_cast<const uint8_t*>(id->data()), id->size());
      out << '>';
    }
    out << ']';
  }
  out << ">>\nstartxref\n" << xref_.offset() << "\n%%EOF\n";
}

std::string formatPDFNumber(double value) {
  if (!std::isfinite(value))
    return "0";
  // Room for the largest double in fixed notation: 309 digits, a sign, the point and six decimals.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (text.empty())
    return "0";
  // Six decimals are always present here, so the stripping stops at the point at the latest:
  // "100.000000" becomes "100." and then "100".
  while (text.size() > 1 && text.back() == '0')
    text.pop_back();
  if (text.size() > 1 && text.back() == '.')
    text.pop_back();
  // Tiny negative values round to this, such as -0.0000001.
  if (text == "-0")
    return "0";
  return text;
}

std::string pdfLiteralString(const std::string& text) {
  std::string result = "(";
  // Unsigned, so that bytes from 0x80 up are not taken for control codes and pass through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '(':
        result += "\\(";
        break;
      case ')':
        result += "\\)";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\b':
        result += "\\b";
        break;
      case '\f':
        result += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Always three octal digits, so a digit that follows in the text is not read as part of
          // the escape: 0x1B gives \033.
          const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                char('0' + (c & 7)), 0};
          result += octal;
        } else {
          result += static_cast<char>(c);
        }
    }
  }
  return result + ")";
}

}  // namespace lumbo::pdf
