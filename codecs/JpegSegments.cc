#include "codecs/JpegSegments.hh"

#include <cstring>

#include "image/ByteOrder.hh"

namespace lumbo::codecs {

bool isFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isRestartMarker(uint8_t marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

bool isStandaloneMarker(uint8_t marker) {
  return (marker >= 0xD0 && marker <= jpegmarker::EOI) || marker == 0x01;
}

JpegSegmentWalker::JpegSegmentWalker(std::string_view data) : data_(data) {
  if (data.size() < 2 || uint8_t(data[0]) != 0xFF || uint8_t(data[1]) != jpegmarker::SOI)
    end_ = End::NoStartOfImage;
  else
    at_ = 2;
}

size_t JpegSegmentWalker::findMarker(bool inScan, size_t& skipped) {
  const size_t size = data_.size();
  for (;;) {
    const size_t before = at_;
    // Most of a file is scan data, walked through here at memchr's pace.
    const void* mark = at_ < size ? std::memchr(&data_[at_], 0xFF, size - at_) : nullptr;
    at_ = mark ? size_t(static_cast<const char*>(mark) - data_.data()) : size;
    if (!inScan)
      skipped += at_ - before;
    const size_t start = at_;
    while (at_ < size && uint8_t(data_[at_]) == 0xFF)
      ++at_;
    if (at_ >= size)
      return size;
    const uint8_t code = uint8_t(data_[at_]);
    // 0xFF 0x00 is no marker: a stuffed 0xFF in scan data, a stray byte
    // elsewhere. Restart markers are part of a scan's data.
    const bool inData = code == 0 || (inScan && isRestartMarker(code));
    if (!inData)
      return start;
    ++at_;
    if (!inScan)
      skipped += at_ - start;
  }
}

bool JpegSegmentWalker::next(JpegSegment& segment) {
  if (end_ != End::None)
    return false;
  const size_t size = data_.size();
  const size_t scanStart = at_;
  size_t skipped = 0;
  const size_t start = findMarker(inScan_, skipped);
  if (start >= size) {
    end_ = End::EndOfData;
    return false;
  }
  segment = JpegSegment();
  segment.marker = uint8_t(data_[at_]);
  segment.offset = start;
  segment.skipped = skipped;
  segment.scanData = inScan_ ? start - scanStart : 0;
  inScan_ = false;
  ++at_;
  if (isStandaloneMarker(segment.marker)) {
    segment.body = at_;
    if (segment.marker == jpegmarker::EOI)
      end_ = End::EndOfImage;
    return true;
  }
  if (size - at_ < 2) {
    end_ = End::Truncated;
    return false;
  }
  const size_t length = loadBE16(&data_[at_]);
  if (length < 2) {
    end_ = End::BadLength;
    return false;
  }
  segment.body = at_ + 2;
  if (size - at_ < length) {
    segment.length = size - segment.body;
    segment.truncated = true;
    end_ = End::Truncated;
    at_ = size;
    return true;
  }
  segment.length = length - 2;
  at_ += length;
  inScan_ = segment.marker == jpegmarker::SOS;
  return true;
}

namespace {

// Appends the restart markers in the scan data from `begin` to `end`.
void appendRestartMarkers(std::string_view data, size_t begin, size_t end, std::string& out) {
  for (size_t at = begin; at + 1 < end; ++at) {
    if (uint8_t(data[at]) != 0xFF)
      continue;
    while (at + 1 < end && uint8_t(data[at + 1]) == 0xFF)
      ++at;  // fill bytes
    if (at + 1 < end && isRestartMarker(uint8_t(data[at + 1]))) {
      out.append(data, at, 2);
      ++at;
    }
  }
}

}  // namespace

JpegOutline outlineJpeg(std::string_view data) {
  JpegOutline outline;
  JpegSegmentWalker walker(data);
  JpegSegment segment;
  bool afterFirstScan = false;  // the segment after the first scan was seen
  while (walker.next(segment)) {
    if (outline.scans == 1 && !afterFirstScan) {
      afterFirstScan = true;
      outline.nothingAfterFirstScan = segment.marker == jpegmarker::EOI;
    }
    if (segment.truncated)
      break;
    if (segment.marker == jpegmarker::SOS)
      ++outline.scans;
    if (isFrameMarker(segment.marker) && !outline.frameMarker && segment.length >= 1) {
      outline.frameMarker = segment.marker;
      outline.precision = uint8_t(data[segment.body]);
    }
  }
  if (outline.scans == 1 && !afterFirstScan)
    outline.nothingAfterFirstScan = walker.endedInScan();
  outline.reachesEnd = walker.end() == JpegSegmentWalker::End::EndOfImage;
  return outline;
}

std::string withoutScanData(std::string_view data) {
  JpegSegmentWalker walker(data);
  if (walker.end() == JpegSegmentWalker::End::NoStartOfImage)
    return std::string(data);
  std::string markers(data, 0, 2);
  size_t copied = 2;
  JpegSegment segment;
  while (walker.next(segment)) {
    // Stray bytes before the marker stay; of a scan's data only its
    // restart markers do.
    const size_t kept = segment.offset - segment.scanData;
    markers.append(data, copied, kept - copied);
    appendRestartMarkers(data, kept, segment.offset, markers);
    markers.append(data, segment.offset, segment.end() - segment.offset);
    copied = segment.end();
  }
  // What the walk could not take apart stays as it is (the decoder meets it
  // as it would have); data after the end of the image is not read.
  if (walker.endedInScan())
    appendRestartMarkers(data, copied, data.size(), markers);
  else if (walker.end() != JpegSegmentWalker::End::EndOfImage)
    markers.append(data, copied, std::string::npos);
  return markers;
}

}  // namespace lumbo::codecs
