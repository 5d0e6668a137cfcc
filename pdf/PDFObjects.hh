// The PDF object writer: numbered objects written once each in one forward
// pass, streams whose lengths follow them as separate objects, the
// cross-reference table and the trailer, for a new file or an incremental
// update appended to an existing one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumbo::pdf {

class PDFOutput;
class PDFXref;

class PDFObject {
 public:
  // Appends the object to the table; its number is the table's new size
  // plus the table's base count.
  explicit PDFObject(PDFXref& xref);
  virtual ~PDFObject() = default;
  PDFObject(const PDFObject&) = delete;
  PDFObject& operator=(const PDFObject&) = delete;

  // What stands between the "obj" and "endobj" lines.
  virtual void writeBody(PDFOutput& out) = 0;
  // The name under which a page lists the object ("/I1", "/F2"), and the
  // category ("/XObject", "/Font"); empty for other objects.
  virtual std::string resourceName() { return std::string(); }
  virtual std::string resourceType() { return std::string(); }

  // Records the offset, writes the object, then its queued dependents (each
  // followed at once by its own dependents).
  void write(PDFOutput& out);
  // "7 0 R"
  std::string reference() const;

  uint32_t number() const { return number_; }
  uint32_t generation() const { return 0; }
  uint64_t offset() const { return offset_; }
  bool written() const { return written_; }
  // Queues an object to be written right after this one.
  void addDependent(PDFObject* object) { dependents_.push_back(object); }

 private:
  uint32_t number_;
  uint64_t offset_ = 0;
  bool written_ = false;
  // Usually empty or one entry; a vector, because an empty deque already
  // holds a block of memory, which a document of many pages would keep.
  std::vector<PDFObject*> dependents_;
};

// One integer decided after its referrer was written: a stream's length.
class PDFNumber : public PDFObject {
 public:
  explicit PDFNumber(PDFXref& xref) : PDFObject(xref) {}
  void writeBody(PDFOutput& out) override;
  uint64_t value = 0;
};

class PDFStream : public PDFObject {
 public:
  // The length object is made right after the stream: number n + 1.
  explicit PDFStream(PDFXref& xref) : PDFObject(xref), length_(xref) {}

  // The dictionary, the data, and the length queued as a dependent.
  void writeBody(PDFOutput& out) override;
  // Entries of the stream dictionary besides /Length.
  virtual void writeDictionary(PDFOutput& out) {}
  virtual void writeStream(PDFOutput& out) {}

  const PDFNumber& lengthObject() const { return length_; }

 private:
  PDFNumber length_;
};

// The objects of one document (or of one update) in creation order.
class PDFXref {
 public:
  // `baseCount` objects already exist in the file (0 for a new file).
  explicit PDFXref(uint32_t baseCount = 0) : baseCount_(baseCount) {}

  uint32_t add(PDFObject* object);
  uint32_t baseCount() const { return baseCount_; }
  size_t size() const { return objects_.size(); }
  // Gives out the next image number (1 for the first image).
  unsigned nextImageNumber() { return ++imageCounter_; }

  // The table: one subsection from 0 (new file, with the free-list head) or
  // from baseCount + 1 (update, new objects only). Records its offset.
  void write(PDFOutput& out);
  uint64_t offset() const { return offset_; }
  // False when an object in the table was never written (its entry would
  // point nowhere).
  bool complete() const;

 private:
  uint32_t baseCount_;
  std::vector<PDFObject*> objects_;
  unsigned imageCounter_ = 0;
  uint64_t offset_ = 0;
};

class PDFTrailer {
 public:
  PDFTrailer(PDFXref& xref, PDFObject& root, PDFObject* info, std::string id1, std::string id2,
             int64_t previousXref)
      : xref_(xref),
        root_(root),
        info_(info),
        id1_(std::move(id1)),
        id2_(std::move(id2)),
        previousXref_(previousXref) {}

  // The trailer dictionary on one line, "startxref", the table's offset and
  // "%%EOF".
  void write(PDFOutput& out);

 private:
  PDFXref& xref_;
  PDFObject& root_;
  PDFObject* info_;
  std::string id1_, id2_;
  int64_t previousXref_;
};

// Fixed notation with at most six decimals, trailing zeros and a trailing
// point dropped: 2.5, 72, 0, 0.123457. Locale-independent. Values that are
// not finite give "0"; callers refuse them before they get here.
std::string formatPDFNumber(double value);

// A PDF literal string with its parentheses: backslash and parentheses
// escaped, line ends and other control bytes as escapes, so that any text
// (a script's creator string) stays one string token.
std::string pdfLiteralString(const std::string& text);

}  // namespace lumbo::pdf
