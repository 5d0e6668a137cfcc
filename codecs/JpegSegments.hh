// The segments of a JPEG stream: markers, their lengths, the entropy-coded
// data of each scan. One walker serves every reader of markers (the JPEG
// codec, the embedding of JPEG data in PDF and PostScript, the Exif reader),
// and it follows the JPEG library's own marker reader, so that all of them
// see the segments the decoder will see: fill bytes (0xFF runs) before a
// marker belong to it, bytes where a marker should be are skipped up to the
// next marker (the library warns about "extraneous bytes" and goes on), and
// after a scan header its entropy-coded data runs, restart markers
// included, up to the next other marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumbo::codecs {

// The marker codes the codecs look at (the byte after 0xFF).
namespace jpegmarker {
constexpr uint8_t SOF0 = 0xC0;  // baseline frame; SOF1, SOF2 ... follow
constexpr uint8_t SOI = 0xD8;
constexpr uint8_t EOI = 0xD9;
constexpr uint8_t SOS = 0xDA;
constexpr uint8_t DNL = 0xDC;
constexpr uint8_t APP1 = 0xE1;   // Exif
constexpr uint8_t APP14 = 0xEE;  // Adobe
}  // namespace jpegmarker

// A start of frame, of any coding process: 0xC0 to 0xCF except DHT (0xC4),
// JPG (0xC8) and DAC (0xCC).
bool isFrameMarker(uint8_t marker);

// RST0 to RST7, which separate the restart intervals of a scan's data.
bool isRestartMarker(uint8_t marker);

// A marker without a length field: SOI, EOI, the restart markers and TEM.
bool isStandaloneMarker(uint8_t marker);

// One marker with its segment, as offsets into the walked data.
struct JpegSegment {
  uint8_t marker = 0;
  // Where the marker starts: its first 0xFF, fill bytes included.
  size_t offset = 0;
  // The segment's contents after the marker and its length field, and their
  // size (the length field less its own two bytes); 0 for standalone markers.
  size_t body = 0;
  size_t length = 0;
  // Bytes before `offset` that belong to no segment: where a marker was due
  // but another byte came (the library skips them with a warning).
  size_t skipped = 0;
  // Entropy-coded data before `offset`: the scan that the previous segment
  // (an SOS) started. 0 when the previous segment was no scan header.
  size_t scanData = 0;
  // The length field reaches past the end of the data: `length` counts the
  // bytes that are there, and the walk ends with this segment.
  bool truncated = false;

  size_t end() const { return body + length; }
};

// Walks the segments of a JPEG stream that begins with SOI (which is not
// itself reported). Usage:
//   JpegSegmentWalker walker(data);
//   JpegSegment segment;
//   while (walker.next(segment))
//     if (isFrameMarker(segment.marker)) ...
// `data` is not copied and must outlive the walker.
class JpegSegmentWalker {
 public:
  explicit JpegSegmentWalker(std::string_view data);

  // The next segment; false when there is none, `end` says why. EOI and a
  // segment cut short by the end of the data are reported, and the walk
  // ends after them.
  bool next(JpegSegment& segment);

  enum class End {
    None,            // not yet
    NoStartOfImage,  // the data does not begin with SOI
    EndOfImage,      // EOI was reported
    EndOfData,       // the data ends between segments or inside a scan
    Truncated,       // a segment reaches past the end of the data
    BadLength,       // a length field below 2, which no segment can have
  };
  End end() const { return end_; }

  // Whether the walk stopped inside a scan's entropy-coded data.
  bool endedInScan() const { return inScan_ && end_ == End::EndOfData; }

 private:
  // Moves `at` past the bytes before the next marker and returns the
  // offset of that marker's first 0xFF; `data_.size()` when there is none.
  size_t findMarker(bool inScan, size_t& skipped);

  std::string_view data_;
  size_t at_ = 0;
  bool inScan_ = false;
  End end_ = End::None;
};

// What one walk over a whole JPEG stream tells about it.
struct JpegOutline {
  // The first start-of-frame marker (its coding process) and its sample
  // precision; 0 without a frame.
  uint8_t frameMarker = 0;
  uint8_t precision = 0;
  // Scan headers met.
  int scans = 0;
  // One scan, and the data ends with it: its end-of-image marker (or the end
  // of the data) follows its entropy-coded data directly. A decoder of such
  // data meets no marker after the scan header that could stop it.
  bool nothingAfterFirstScan = false;
  // The walk reached the end-of-image marker: the data is not cut short.
  bool reachesEnd = false;
};
JpegOutline outlineJpeg(std::string_view data);

// `data` without the entropy-coded data of its scans: every marker segment
// stays as it was, in its place (the frame, the tables, each scan's header,
// stray bytes the library would skip), and so do the restart markers in the
// scans, so a decoder meets every marker in the same restart interval as in
// the whole data. It thereby runs all of its checks of the file's structure
// without a coefficient to decode.
std::string withoutScanData(std::string_view data);

}  // namespace lumbo::codecs
