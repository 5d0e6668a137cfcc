// The codec registry: codecs register their file extensions before main, and
// every image file is read and written through the functions here. It picks a
// codec by explicit name ("png:scan.dat"), by probing (reading) or by the file
// extension (writing).
#pragma once

#include "image/Image.hh"
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

// Position of a codec in the probing order. The list of registered codecs is
// kept sorted by this rank, so the order does not depend on the order in
// which static objects of different files happen to be constructed.
enum class CodecRank : int {
  PDF = 1,
  PNG,
  TIFF,
  BMP,
  DCRAW,
  EPS,
  JPEG,
  PCX,
  PNM,
  PS,
  RAW,
  XPM,
  TGA
};

// One registration: `ext` is lower case; for the primary (first) extension of
// a codec it is also the codec's name in the registry.
struct CodecEntry {
  const char* ext;
  ImageCodec* codec;
  bool primary;
  // Never probed, only used when named; it reads its stream as it comes
  // (a pipe is not read into memory first for it).
  bool explicitOnly;
  int rank;
};

// Adds one extension of `codec`. The first extension registered for a codec
// is its primary one. Entries of lower rank come first; within one codec the
// primary entry leads and the others follow in call order.
void registerCodec(const char* ext, ImageCodec* codec, bool explicitOnly, CodecRank rank);
// Removes every entry of `codec`; the registry is freed with its last entry.
void unregisterCodec(ImageCodec* codec);
// A snapshot of the registry, front to back (for tests and diagnostics).
std::vector<CodecEntry> registeredCodecs();

// A static object of this type registers a prototype under its extensions
// before main and unregisters it when the program ends. Usage, at namespace
// scope of the codec's file:
//   static PNMCodec pnmPrototype;
//   static CodecRegistration pnmRegistration(&pnmPrototype, CodecRank::PNM,
//                                            {"pnm", "ppm", "pgm", "pbm"});
class CodecRegistration {
 public:
  CodecRegistration(ImageCodec* prototype, CodecRank rank,
                    std::initializer_list<const char*> extensions, bool explicitOnly = false);
  ~CodecRegistration();
  CodecRegistration(const CodecRegistration&) = delete;
  CodecRegistration& operator=(const CodecRegistration&) = delete;

 private:
  ImageCodec* prototype;
};

// A file opened for reading images, with an identity that tells its contents
// apart from any other file's and from an older version of itself. A codec
// reading one file page by page may remember where the pages are under this
// identity instead of searching the file again for every page.
class ImageFileStream : public std::ifstream {
 public:
  explicit ImageFileStream(const std::string& name);
  // The name the file was opened by.
  const std::string& name() const { return name_; }
  // Device, inode, size and modification and change times of the file
  // opened; empty when it cannot be told (not a regular file, or the name
  // was given to another file while it was being opened).
  const std::string& identity() const { return identity_; }

 private:
  std::string identity_;
  std::string name_;
};

// The file name of an input stream for diagnostics: the name of an
// ImageFileStream, else empty.
std::string streamFileName(const std::istream& stream);

// One diagnostic line in the system's format, "lumbo: <what>: <file>:
// <reason>", the file part only when `file` is not empty.
void reportFailure(const std::string& what, const std::string& file, const std::string& reason);

// The file the innermost read running names in its diagnostics (empty
// when none is running or the stream has no name): a codec that keeps data
// for later remembers where it came from.
std::string fileBeingRead();

// A reader's refusal of data of its own format that it cannot read: one
// line naming the file being read, "lumbo: <what>: <file>: <reason>",
// after which the registry adds no line of its own. Returns 0, the
// reader's result.
int refuseRead(const std::string& what, const std::string& reason);

// Reading. Results above 0 mean an image was read. A read replaces the
// codec instance an earlier read attached to the image. A failed read of
// a file says in one line which file and why: the reader's refusal or,
// without one, the registry's reason.
int readFromStream(std::istream& stream, Image& image, const std::string& codec,
                   const std::string& decompress = "", int index = 0);
int readFromFile(std::string file, Image& image, const std::string& decompress = "", int index = 0);

// Writing. `codec` (a primary name) wins over `ext` (any registered
// extension). The registry's own write-through: an unmodified image whose
// attached instance belongs to the chosen codec is written by that instance.
bool writeToStream(std::ostream& stream, Image& image, const std::string& codec,
                   const std::string& ext, int quality = 75, const std::string& compress = "");
// Writes a file without destroying the old one on failure: see SafeFileOutput
// (codecs/SafeFileOutput.hh).
// A failed write says in one line which file and why.
bool writeToFile(std::string file, Image& image, int quality = 75,
                 const std::string& compress = "");

// A multi-image writer (TIFF pages) for the codec named or found by extension;
// null when none or when the codec writes one image per stream. The caller
// owns it.
ImageCodec* openMultiWriter(std::ostream& stream, const std::string& codec, const std::string& ext,
                            const std::string& compress = "");

// The codec that writing would use for this name/extension; null when none.
ImageCodec* findWriterCodec(const std::string& codec, const std::string& ext);

// Text after the last '.'; empty when there is none or it is the first char.
std::string fileExtension(const std::string& name);
// Takes a leading "codec:" off `name` and returns it; a '/' before the first
// ':' or a ':' at position 0 means there is no prefix.
std::string splitCodecPrefix(std::string& name);

// Bytes left in a seekable stream; -1 when it cannot tell (a pipe).
// Readers use it to refuse headers that promise more than the file holds.
int64_t remainingBytes(std::istream& stream);

// Decoders check a geometry before sizing an image: both sides positive and
// the pixel buffer below 2^32 bytes.
bool imageGeometryAcceptable(int64_t width, int64_t height, int spp, int bps);

// Gives `image` a decoder's geometry (width x height pixels of `spp` samples
// of `bps` bits, natural stride) and a buffer of that size, as
// Image::resize does it (bytes already there are kept, new ones zeroed);
// returns the pixels. The geometry has passed imageGeometryAcceptable.
uint8_t* sizeDecodedImage(Image& image, int width, int height, int spp, int bps);

}  // namespace lumbo::codecs
