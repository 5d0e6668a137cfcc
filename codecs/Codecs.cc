#include "codecs/Codecs.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>

#include <sys/stat.h>

#include "codecs/CodecOptions.hh"
#include "codecs/SafeFileOutput.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

struct Registry {
  std::list<CodecEntry> entries;
};

// Constant-initialised, so it is valid before any static constructor runs.
Registry* registry = nullptr;

}  // namespace

void registerCodec(const char* ext, ImageCodec* codec, bool explicitOnly, CodecRank rank) {
  if (!registry)
    registry = new Registry;
  auto& list = registry->entries;
  bool primary = std::none_of(list.begin(), list.end(),
                              [codec](const CodecEntry& e) { return e.codec == codec; });
  const int r = static_cast<int>(rank);
  // After every entry of a lower or equal rank: keeps call order per codec.
  auto at = std::find_if(list.begin(), list.end(), [r](const CodecEntry& e) { return e.rank > r; });
  list.insert(at, CodecEntry{ext, codec, primary, explicitOnly, r});
}

void unregisterCodec(ImageCodec* codec) {
  if (!registry) {
    std::cerr << "unregisterCodec: no codecs, unregister impossible!" << std::endl;
    return;
  }
  registry->entries.remove_if([codec](const CodecEntry& e) { return e.codec == codec; });
  if (registry->entries.empty()) {
    delete registry;
    registry = nullptr;
  }
}

std::vector<CodecEntry> registeredCodecs() {
  if (!registry)
    return {};
  return {registry->entries.begin(), registry->entries.end()};
}

CodecRegistration::CodecRegistration(ImageCodec* prototype_, CodecRank rank,
                                     std::initializer_list<const char*> extensions,
                                     bool explicitOnly)
    : prototype(prototype_) {
  for (const char* ext : extensions)
    registerCodec(ext, prototype, explicitOnly, rank);
}

CodecRegistration::~CodecRegistration() {
  unregisterCodec(prototype);
}

namespace {

ImageCodec* findPrimary(const std::string& name) {
  if (!registry)
    return nullptr;
  for (const CodecEntry& e : registry->entries)
    if (e.primary && name == e.ext)
      return e.codec;
  return nullptr;
}

bool isExplicitOnly(const std::string& name) {
  if (registry)
    for (const CodecEntry& e : registry->entries)
      if (e.primary && name == e.ext)
        return e.explicitOnly;
  return false;
}

ImageCodec* findByExtension(const std::string& ext) {
  if (!registry)
    return nullptr;
  for (const CodecEntry& e : registry->entries)
    if (ext == e.ext)
      return e.codec;
  return nullptr;
}

}  // namespace

namespace {

// The largest input read from a pipe: no image the library can hold needs
// more.
constexpr size_t kLargestPipeInput = size_t(kPixelBufferLimit);

// The reads the registry is running, innermost first (a codec may read an
// embedded preview through the registry): the file their diagnostics name,
// and whether a reader refused the data in words (refuseRead).
class ReadInProgress {
 public:
  // Without a name of its own, a read names the file of the read around it,
  // where the data came from.
  explicit ReadInProgress(const std::string& name)
      : file(name.empty() && innermost ? innermost->file : name), outer(innermost) {
    innermost = this;
  }
  ~ReadInProgress() { innermost = outer; }
  ReadInProgress(const ReadInProgress&) = delete;
  ReadInProgress& operator=(const ReadInProgress&) = delete;

  static ReadInProgress* innermost;
  const std::string file;
  bool refused = false;

 private:
  ReadInProgress* const outer;
};

ReadInProgress* ReadInProgress::innermost = nullptr;

bool readWhole(std::istream& stream, std::string& data) {
  char chunk[1 << 16];
  while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
    if (data.size() + size_t(stream.gcount()) > kLargestPipeInput) {
      refuseRead("read", "input larger than " + std::to_string(kLargestPipeInput >> 30) + " GiB");
      return false;
    }
    data.append(chunk, size_t(stream.gcount()));
  }
  return !stream.bad();
}

int readWithCodecs(std::istream& stream, Image& image, const std::string& codecName,
                   const std::string& decompress, int index) {
  // Probing rewinds after each refusal and some formats seek, which a pipe
  // cannot do: its input is read into memory first and read from there.
  // A codec that is never probed reads the pipe itself, only as far as it
  // needs (raw rows of a given height from an endless pipe).
  if (stream.tellg() < 0 && !isExplicitOnly(lowerCase(codecName))) {
    std::string data;
    if (!readWhole(stream, data))
      return 0;
    std::istringstream buffered(data);
    return readWithCodecs(buffered, image, codecName, decompress, index);
  }
  if (!codecName.empty()) {
    ImageCodec* codec = findPrimary(lowerCase(codecName));
    return codec ? codec->readImageAt(stream, image, decompress, index) : 0;
  }
  if (!registry)
    return 0;
  for (const CodecEntry& e : registry->entries) {
    if (!e.primary || e.explicitOnly)
      continue;
    int result = e.codec->readImageAt(stream, image, decompress, index);
    if (result > 0) {
      image.setSourceCodecName(e.codec->codecID());
      return result;
    }
    // Each reader is a probe that may leave the stream anywhere.
    stream.clear();
    stream.seekg(0);
  }
  return 0;
}

struct ReadOutcome {
  int result;
  bool refused;  // a reader said why it could not read the data
};

// A read of `stream` whose diagnostics name `file`.
ReadOutcome readNamingFile(std::istream& stream, Image& image, const std::string& codecName,
                           const std::string& decompress, int index, const std::string& file) {
  // An instance an earlier read attached (a JPEG file's data) describes
  // that file, not what is read now: left attached, it would name the old
  // codec and serve lossless operations and writes from the old data.
  image.attachCodec(nullptr);
  ReadInProgress read(file);
  const int result = readWithCodecs(stream, image, codecName, decompress, index);
  return {result, read.refused};
}

}  // namespace

int readFromStream(std::istream& stream, Image& image, const std::string& codecName,
                   const std::string& decompress, int index) {
  return readNamingFile(stream, image, codecName, decompress, index, streamFileName(stream)).result;
}

std::string streamFileName(const std::istream& stream) {
  const auto* file = dynamic_cast<const ImageFileStream*>(&stream);
  return file ? file->name() : std::string();
}

void reportFailure(const std::string& what, const std::string& file, const std::string& reason) {
  std::cerr << "lumbo: " << what << ": " << (file.empty() ? "" : file + ": ") << reason
            << std::endl;
}

std::string fileBeingRead() {
  return ReadInProgress::innermost ? ReadInProgress::innermost->file : std::string();
}

int refuseRead(const std::string& what, const std::string& reason) {
  ReadInProgress* read = ReadInProgress::innermost;
  reportFailure(what, read ? read->file : "", reason);
  if (read)
    read->refused = true;
  return 0;
}

namespace {

// Why a read that found no image failed.
std::string readFailureReason(const std::string& codec, int index) {
  if (!codec.empty())
    return findPrimary(lowerCase(codec)) ? "the " + codec + " codec could not read the data"
                                         : "unknown codec \"" + codec + "\"";
  if (index > 0)
    return "no page " + std::to_string(index) + " could be read";
  return "no codec recognised the data";
}

}  // namespace

int readFromFile(std::string file, Image& image, const std::string& decompress, int index) {
  const std::string named = file;
  std::string codec = splitCodecPrefix(file);
  // One line says why a read failed: the reader's, when it refused the
  // data in words, else the registry's.
  auto read = [&](std::istream& stream, const std::string& shown) {
    const ReadOutcome outcome = readNamingFile(stream, image, codec, decompress, index, file);
    if (outcome.result <= 0 && !outcome.refused)
      reportFailure("read", shown, readFailureReason(codec, index));
    return outcome.result;
  };
  if (file == "-") {
    if (std::cin.good())
      return read(std::cin, file);
    reportFailure("read", file, readFailureReason(codec, index));
    return 0;
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    reportFailure("read", named, std::strerror(errno));
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    reportFailure("read", named, std::strerror(EISDIR));
    return 0;
  }
  ImageFileStream stream(file);
  if (!stream.good()) {
    reportFailure("read", named, std::strerror(errno));
    return 0;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    reportFailure("read", named, "the file is empty");
    return 0;
  }
  return read(stream, named);
}

namespace {

std::string fileIdentity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

ImageFileStream::ImageFileStream(const std::string& name) : name_(name) {
  // The stream does not show its descriptor, so the file is looked at by
  // name before and after it is opened: the same both times, the file
  // opened is the one looked at.
  struct stat before, after;
  const bool seen = stat(name.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  open(name, std::ios::in | std::ios::binary);
  if (seen && good() && stat(name.c_str(), &after) == 0 &&
      fileIdentity(after) == fileIdentity(before))
    identity_ = fileIdentity(before);
}

ImageCodec* findWriterCodec(const std::string& codecName, const std::string& ext) {
  return !codecName.empty() ? findPrimary(lowerCase(codecName)) : findByExtension(lowerCase(ext));
}

bool writeToStream(std::ostream& stream, Image& image, const std::string& codecName,
                   const std::string& ext, int quality, const std::string& compress) {
  ImageCodec* codec = findWriterCodec(codecName, ext);
  if (!codec)
    return false;
  ImageCodec* attached = image.attachedCodec();
  if (attached && !image.modified && attached->codecID() == codec->codecID())
    return attached->writeImage(stream, image, quality, compress);
  return codec->writeImage(stream, image, quality, compress);
}

bool writeToFile(std::string file, Image& image, int quality, const std::string& compress) {
  const std::string named = file;
  std::string codecName = splitCodecPrefix(file);
  std::string ext = fileExtension(file);
  // No codec: the existing file is not even opened.
  if (!findWriterCodec(codecName, ext)) {
    reportFailure("write", named,
                  !codecName.empty() ? "unknown codec \"" + codecName + "\""
                  : ext.empty()      ? "no codec for a name without an extension"
                                     : "no codec for the extension \"." + ext + "\"");
    return false;
  }
  // A failure of the file itself (cannot be created, a write or the rename
  // fails) is told by the output, with the system's reason.
  SafeFileOutput output;
  if (!output.open(file, "write"))
    return false;
  if (!writeToStream(output.stream(), image, codecName, ext, quality, compress)) {
    if (!output.failed())
      reportFailure("write", named, "the image could not be written");
    output.discard();
    return false;
  }
  if (!output.commit()) {
    if (!output.failed())
      reportFailure("write", named, "the file could not be completed");
    return false;
  }
  return true;
}

ImageCodec* openMultiWriter(std::ostream& stream, const std::string& codecName,
                            const std::string& ext, const std::string& compress) {
  ImageCodec* codec = findWriterCodec(codecName, ext);
  return codec ? codec->beginMultiWrite(stream, compress) : nullptr;
}

std::string fileExtension(const std::string& name) {
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return {};
  return name.substr(dot + 1);
}

std::string splitCodecPrefix(std::string& name) {
  std::string::size_type at = name.find_first_of(":/");
  if (at == std::string::npos || at == 0 || name[at] != ':')
    return {};
  std::string prefix = name.substr(0, at);
  name.erase(0, at + 1);
  return prefix;
}

int64_t remainingBytes(std::istream& stream) {
  // A stream that hit its end while the header was read has nothing left
  // (and tellg would fail on it).
  if (stream.eof())
    return 0;
  const std::istream::pos_type here = stream.tellg();
  if (here == std::istream::pos_type(-1))
    return -1;
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  stream.seekg(here);
  if (end == std::istream::pos_type(-1) || !stream)
    return -1;
  return int64_t(end - here);
}

bool imageGeometryAcceptable(int64_t width, int64_t height, int spp, int bps) {
  if (width <= 0 || height <= 0 || spp <= 0 || bps <= 0)
    return false;
  return pixelBufferFits(width, height, unsigned(spp), unsigned(bps));
}

uint8_t* sizeDecodedImage(Image& image, int width, int height, int spp, int bps) {
  image.width = width;
  image.height = height;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height);
  return image.pixelData();
}

}  // namespace lumbo::codecs
