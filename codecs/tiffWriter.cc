/*
 * Writes images as TIFF pages, one strip per page with its IFD behind it, and chains the IFDs so
 * that repeated calls build a multi-page file. writeImage sends one page through a temporary
 * writer; beginMultiWrite returns a writer whose writeMultiImage calls reach the same writePage.
 * Between pages the writer keeps linkField, the file position of the four bytes that must receive
 * the next IFD's offset, along with pageIndex and the byte order set by the first page or by the
 * file being appended to. Uncompressed pixels are streamed from the image, while deflate and Group
 * 4 strips are built in memory first.
 */
#include "codecs/tiff.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/Fax.hh"
#include "codecs/tiffDirectory.hh"
#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

using namespace tiff;

namespace {

// Values in the file's byte order, gathered for one write.
struct PageBytes {
  std::string data;
  bool swap;
  template <typename Value>
  void value(Value v) {
    if (swap)
      v = byteSwapped(v);
    data.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void u16(uint32_t v) { value(uint16_t(v)); }
  void u32(uint32_t v) { value(v); }
  // Uses a second PageBytes with the same `swap`, so `data` stays untouched; writePage needs the
  // link as loose bytes because it overwrites an earlier field.
  std::string encode32(uint32_t v) const {
    PageBytes t{std::string(), swap};
    t.u32(v);
    return t.data;
  }
};

// `value` holds either the value itself or the file offset of values stored ahead of the IFD;
// writePage chooses when it fills the entry.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Packs the rows into one zlib stream appended to `out`, copying `rowBytes` of each so that stride
// padding is left out. The level is clamped to 0..9, and false means that zlib did not reach the
// end of its stream.
bool deflateRows(std::string& out, Image& image, size_t rowBytes, int level, bool swap16) {
  z_stream z{};
  if (deflateInit(&z, std::max(0, std::min(9, level))) != Z_OK) {
    std::cerr << "failed to init zlib encoder" << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  const size_t stride = image.stride();
  std::vector<uint8_t> row(rowBytes);
  uint8_t chunk[16384];
  int ret = Z_OK;
  // Runs one pass more than there are rows: the pass with y == height supplies no input and asks
  // deflate to finish the stream.
  for (int y = 0; y <= image.height && ret != Z_STREAM_END; ++y) {
    const bool last = y == image.height;
    if (!last) {
      std::memcpy(row.data(), pixels + size_t(y) * stride, rowBytes);
      if (swap16)
        swapSampleBytes(row.data(), rowBytes, 2);
      z.next_in = row.data();
      z.avail_in = uInt(rowBytes);
    }
    // A full chunk may mean that more output is waiting, so deflate is called again until it
    // leaves room. The last pass also repeats while zlib answers Z_OK, since the stream ends only
    // with Z_STREAM_END.
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (last && ret == Z_OK));
  }
  deflateEnd(&z);
  return ret == Z_STREAM_END;
}

}  // namespace

bool TIFF2Codec::writeImage(std::ostream& stream, Image& image, int quality,
                            const std::string& compress) {
  TIFF2Codec writer;
  writer.out = &stream;
  return writer.writePage(stream, image, quality, compress);
}

// The caller receives a writer made with new, and `stream` must outlive it because only its
// address is kept. Appending needs a stream that can also be read, since the IFD chain already in
// it has to be walked; otherwise the plain writer is returned.
ImageCodec* TIFF2Codec::beginMultiWrite(std::ostream& stream, const std::string& compress) {
  TIFF2Codec* writer = new TIFF2Codec;
  writer->out = &stream;
  std::set<std::string> opts = parseOptionSet(compress, true);
  if (!opts.count("append"))
    return writer;
  std::iostream* io = dynamic_cast<std::iostream*>(&stream);
  if (!io)
    return writer;
  try {
    FieldReader r(*io, streamSize(*io));
    io->seekg(0);
    uint32_t first = 0;
    if (readHeader(r, first)) {
      const IFDChain chain = walkIFDs(r, first);
      if (!chain.offsets.empty()) {
        writer->appending = true;
        // `swap` tells whether the file differs from the host, so comparing it with the host's
        // order gives the file's: on a little-endian host, swap == true means big-endian. New
        // pages must keep to that order.
        writer->bigEndian = r.swap != hostBigEndian;
        writer->linkField = int64_t(chain.lastLinkField);
        writer->pageIndex = int(chain.offsets.size());
      }
    }
  } catch (const std::exception& e) {
    reportFailure("TIFF", "", e.what());
  }
  // Reading may have left the end-of-file or fail bit set, and the seeks and writes that follow
  // would then do nothing.
  io->clear();
  if (!writer->appending)
    io->seekp(0);  // no usable TIFF: start a new one
  return writer;
}

bool TIFF2Codec::writeMultiImage(Image& image, int quality, const std::string& compress) {
  if (!out)
    return false;
  return writePage(*out, image, quality, compress);
}

bool TIFF2Codec::writePage(std::ostream& stream, Image& image, int quality,
                           const std::string& compress) {
  std::set<std::string> opts = parseOptionSet(compress, true);
  takeOption(opts, "append");  // decided by beginMultiWrite
  takeOption(opts, "");        // from doubled or leading separators
  // When both byte orders are asked for, little-endian wins; it is also the result when neither is
  // given.
  const bool little = takeOption(opts, "littleendian");
  const bool big = takeOption(opts, "bigendian") && !little;
  unsigned compression = 0;
  // Take every compression word, so that none of them is reported unused.
  const bool g4 = takeOption(opts, "g4"), group4 = takeOption(opts, "group4");
  const bool deflate = takeOption(opts, "deflate"), zip = takeOption(opts, "zip");
  const bool none = takeOption(opts, "none");
  if (g4 || group4)
    compression = 4;
  else if (deflate || zip)
    compression = 8;
  else if (none)
    compression = 1;
  if (!opts.empty())
    reportFailure("TIFF", "", "unused options: '" + joinOptions(opts) + "'");

  const unsigned spp = image.spp, bps = image.bps;
  if (!isPixelType(image)) {
    reportFailure(
        "TIFF", "",
        "cannot write " + std::to_string(spp) + " samples of " + std::to_string(bps) + " bits");
    return false;
  }
  // Without a compression word, 1-bit gray becomes Group 4 and other images deflate.
  if (compression == 0)
    compression = spp == 1 && bps == 1 ? 4 : 8;
  if (compression == 4 && !(spp == 1 && bps == 1)) {
    reportFailure("TIFF", "", "Group 4 needs a 1-bit gray image");
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0) {
    reportFailure("TIFF", "", "no pixels to write");
    return false;
  }
  // The same 1-bit gray image is tagged 0 under Group 4 but 1 under deflate or no compression, so
  // this must follow the final choice of compression.
  const unsigned photometric = compression == 4 ? 0 : spp == 1 ? 1 : 2;

  // A file that failed before has said why already.
  if (!stream.good())
    return false;
  try {
    if (appending) {
      stream.seekp(0, std::ios::end);
    }
    std::streamoff pos = stream.tellp();
    const bool seekable = pos >= 0;
    // tellp gives -1 on a stream that cannot seek. The first page then counts from 0, which works
    // because its link lies in the header still held in memory; a later page would have to go back
    // into bytes already sent.
    if (!seekable)
      pos = linkField < 0 ? 0 : -1;
    if (pos < 0)
      throw std::runtime_error("a later page needs a file that can seek");
    const uint64_t base = uint64_t(pos);
    if (linkField < 0 && base == 0 && !appending)
      bigEndian = big;
    // The page goes out as header (first page only), strip, then the values
    // and IFD after it. Every size is known before the first byte is
    // written, so the pixels of an uncompressed strip go straight from the
    // image to the stream and a stream that cannot seek still gets a
    // complete first page.
    PageBytes head{std::string(), bigEndian != hostBigEndian};
    if (base == 0) {
      if (pageIndex != 0 && !appending)
        std::cerr << "Warning: TIFF file not started with page 0, is: " << pageIndex << std::endl;
      head.data = bigEndian ? "MM" : "II";
      head.u16(42);
      head.u32(0);
      linkField = 4;
    } else if (linkField < 0) {
      // Assumes that the bytes before this page end with an IFD's next-offset field, which is how
      // writePage leaves a page.
      linkField = int64_t(base) - 4;
    }
    // Offsets in the file are 32 bits wide. The test precedes compression, so it works from an
    // estimate: twice the raw pixels plus 4096 bytes.
    if (base + (uint64_t(image.stride()) * image.height) * 2 + 4096 > 0xFFFFFFFFull)
      throw std::runtime_error("TIFF file would exceed 4 GiB");

    // The strip: uncompressed rows are counted here and written below.
    const size_t rowBytes = (size_t(spp) * image.width * bps + 7) / 8;
    const bool swap16 = bps == 16 && head.swap;
    const uint32_t stripOffset = uint32_t(base + head.data.size());
    std::string strip;
    uint64_t stripSize = uint64_t(rowBytes) * uint64_t(image.height);
    if (compression == 4) {
      encodeCCITTG4(strip, pixels, image.width, image.height, int(image.stride()), false);
      stripSize = strip.size();
    } else if (compression != 1) {
      // Higher quality means less packing effort: quality 0 gives level 9, 75 gives int(2.25) = 2
      // and 100 gives 0.
      if (!deflateRows(strip, image, rowBytes, int(9 - quality / 11.111111), swap16))
        return false;
      stripSize = strip.size();
    }
    const uint32_t stripBytes = uint32_t(stripSize);

    // Values that do not fit an entry, then the IFD.
    PageBytes tail{std::string(), head.swap};
    const uint64_t tailBase = stripOffset + stripSize;
    // File offset of the next byte added to `tail`; it must be read before the value it is to
    // point at is appended.
    auto here = [&] { return uint32_t(tailBase + tail.data.size()); };
    uint32_t bitsAt = 0, xresAt = 0, yresAt = 0;
    if (spp > 1) {
      bitsAt = here();
      for (unsigned i = 0; i < spp; ++i)
        tail.u16(bps);
    }
    // A RATIONAL is a numerator and a denominator, here the resolution cut to a whole number over
    // 1. The offsets are past the header, so 0 can stand for "no resolution" below.
    if (image.xres > 0 && image.yres > 0) {
      xresAt = here();
      tail.u32(uint32_t(image.xres));
      tail.u32(1);
      yresAt = here();
      tail.u32(uint32_t(image.yres));
      tail.u32(1);
    }
    // TIFF wants an IFD to begin at an even offset, and an odd strip length can leave this one
    // odd.
    if (here() % 2)
      tail.data.push_back('\0');
    const uint32_t ifdOffset = here();

    // TIFF requires entries in ascending tag order, so a new one has to be pushed at its place in
    // the sequence.
    std::vector<Entry> entries;
    if (appending || pageIndex > 0)
      entries.push_back({254, LONG, 1, 2});
    entries.push_back({256, LONG, 1, uint32_t(image.width)});
    entries.push_back({257, LONG, 1, uint32_t(image.height)});
    entries.push_back({258, SHORT, spp, spp > 1 ? bitsAt : bps});
    if (compression != 1)
      entries.push_back({259, SHORT, 1, compression});
    entries.push_back({262, SHORT, 1, photometric});
    entries.push_back({273, LONG, 1, stripOffset});
    if (spp > 1)
      entries.push_back({277, SHORT, 1, spp});
    entries.push_back({278, LONG, 1, uint32_t(image.height)});
    entries.push_back({279, LONG, 1, stripBytes});
    if (xresAt) {
      entries.push_back({282, RATIONAL, 1, xresAt});
      entries.push_back({283, RATIONAL, 1, yresAt});
    }
    if (spp == 4)
      entries.push_back({338, SHORT, 1, 2});  // unassociated alpha
    tail.u16(uint32_t(entries.size()));
    for (const Entry& e : entries) {
      tail.u16(e.tag);
      tail.u16(e.type);
      tail.u32(e.count);
      // In a big-endian file the SHORT 8 must be stored as 00 08 00 00; written as a 32-bit value
      // it would be 00 00 00 08 and read back as 0.
      if (e.type == SHORT && e.count == 1) {
        tail.u16(e.value);  // left-aligned in the value field
        tail.u16(0);
      } else {
        tail.u32(e.value);
      }
    }
    tail.u32(0);
    // Position of the zero just appended. It ends the chain for now, and the next page overwrites
    // it with its own IFD offset.
    const int64_t nextLink = int64_t(tailBase + tail.data.size()) - 4;

    // Link the page from the previous IFD (or the header).
    const std::string link = head.encode32(ifdOffset);
    // True for a page that carries the header: linkField is 4 and base 0, so the link is patched
    // in memory and no seek is needed.
    const bool linkInPage = linkField >= int64_t(base);
    if (linkInPage)
      head.data.replace(size_t(linkField - int64_t(base)), 4, link);
    stream.write(head.data.data(), std::streamsize(head.data.size()));
    if (compression != 1) {
      // With equal stride and row size, and no samples to swap, the whole strip can go out in one
      // write; otherwise rows are copied one by one.
      stream.write(strip.data(), std::streamsize(strip.size()));
    } else if (!swap16 && image.stride() == rowBytes) {
      stream.write(reinterpret_cast<const char*>(pixels), std::streamsize(stripSize));
    } else {
      std::vector<uint8_t> row(rowBytes);
      for (int y = 0; y < image.height && stream; ++y) {
        std::memcpy(row.data(), pixels + size_t(y) * image.stride(), rowBytes);
        if (swap16)
          swapSampleBytes(row.data(), rowBytes, 2);
        stream.write(reinterpret_cast<const char*>(row.data()), std::streamsize(rowBytes));
      }
    }
    stream.write(tail.data.data(), std::streamsize(tail.data.size()));
    if (!linkInPage) {
      // The position is restored after patching the older IFD, because the next page takes its
      // base from tellp.
      const std::streampos end = stream.tellp();
      stream.seekp(std::streamoff(linkField));
      stream.write(link.data(), 4);
      stream.seekp(end);
    }
    // A file that could not take the bytes: its owner (the registry, the
    // script's Codec) says which file and why.
    if (!stream.good())
      return false;
    // Reached only when the stream took the bytes, so a failed page is not counted and its IFD
    // does not become the one to link from.
    linkField = nextLink;
    ++pageIndex;
    return true;
  } catch (const std::exception& e) {
    reportFailure("TIFF", "", e.what());
    return false;
  }
}

}  // namespace lumbo::codecs
