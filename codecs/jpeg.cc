#include "codecs/jpeg.hh"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "codecs/ByteBuffer.hh"
#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/Exif.hh"
#include "codecs/JpegSegments.hh"
#include "image/Crop.hh"
#include "image/ByteOrder.hh"
#include "image/Image.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"

namespace lumbo::codecs {

namespace {

// Library errors keep their message and return to the caller instead of
// ending the process; the caller says what failed.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  std::string warning;  // the first warning, when keepFirstWarning is installed
};

void errorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  longjmp(manager->jump, 1);
}

// No decode may claim more than this for the library's own work arrays.
const long decodeMemoryLimit = 1024L * 1024 * 1024;

// Warnings (data ending early, say) pass silently: for checks that only ask
// whether the data decodes.
void silenceWarnings(ErrorManager& err) {
  err.pub.emit_message = [](j_common_ptr, int) {};
}

// The first warning is kept, in the words of the library's own handler, for
// the caller to show once the data proved readable (a refused file gets one
// line, its reason) and so that a later pass over the same data need not
// show it again.
void keepFirstWarning(ErrorManager& err) {
  err.pub.emit_message = [](j_common_ptr info, int level) {
    if (level >= 0)
      return;  // trace messages
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (info->err->num_warnings++ == 0) {
      char text[JMSG_LENGTH_MAX];
      (*info->err->format_message)(info, text);
      manager->warning = text;
    }
  };
}

// Sets `cinfo` up over `data` (with the memory limit) and reads the
// headers; called after setjmp, as the library's errors jump out of it.
void readHeaders(jpeg_decompress_struct& cinfo, std::string_view data) {
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = decodeMemoryLimit;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
}

// The colour space decoding asks for: gray stays gray, CMYK and YCCK come
// as CMYK (converted to RGB row by row), everything else as RGB. True for
// CMYK.
bool requestOutputColorSpace(jpeg_decompress_struct& cinfo) {
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  return cmyk;
}

struct HeaderInfo {
  int width = 0, height = 0, components = 0;
  int xres = 0, yres = 0;
  std::string warning;  // the library's first warning, not shown yet
  std::string error;    // why the headers could not be read
};

// Reads the headers only (no entropy decoding); false with info.error when
// they cannot be read.
bool readHeader(std::string_view data, HeaderInfo& info) {
  jpeg_decompress_struct cinfo{};  // zeroed: the error path may destroy it
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  keepFirstWarning(err);
  if (setjmp(err.jump)) {
    info.error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  info.warning = err.warning;
  info.width = static_cast<int>(cinfo.image_width);
  info.height = static_cast<int>(cinfo.image_height);
  info.components = cinfo.num_components;
  if (cinfo.saw_JFIF_marker) {
    if (cinfo.density_unit == 1) {
      info.xres = cinfo.X_density;
      info.yres = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {  // per centimetre, to the nearest dpi
      info.xres = (cinfo.X_density * 254 + 50) / 100;
      info.yres = (cinfo.Y_density * 254 + 50) / 100;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Why the data cannot be decoded, or empty when it can. Only a fatal error
// of the library stops a decode (damaged entropy-coded data is a warning,
// and decodes to the library's fill), and every one of those comes from the
// file's structure: its frame, tables and scan headers, markers between
// and after the scans, or a frame the data cannot fill. So the decode's own
// set-up runs here on the structure alone, and a read that succeeds can
// always deliver its pixels. `outline` is the data's (outlineJpeg).
std::string undecodableReason(std::string_view data, const JpegOutline& outline) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  silenceWarnings(err);
  // Before setjmp: an error jumps over what follows.
  std::string markers;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.message;
  }
  readHeaders(cinfo, data);
  // Every 8x8 block costs at least one bit for its DC coefficient, so data
  // far too short for its frame (a hostile frame size) is refused before
  // an image is allocated for it.
  if (uint64_t(data.size()) * 512 < uint64_t(cinfo.image_width) * cinfo.image_height) {
    const std::string reason = "data too short for a " + std::to_string(cinfo.image_width) + "x" +
                               std::to_string(cinfo.image_height) + " image";
    jpeg_destroy_decompress(&cinfo);
    return reason;
  }
  // The set-up checks the sampling factors and the colour conversion. With
  // one scan it reads no further than that scan's header; data of several
  // scans it reads to the end, entropy-coded data included, so those are
  // read without their scans' entropy-coded bytes, which leaves nothing to
  // decode.
  const bool oneScan = !jpeg_has_multiple_scans(&cinfo);
  if (!oneScan) {
    jpeg_destroy_decompress(&cinfo);
    markers = withoutScanData(data);
    cinfo = jpeg_decompress_struct{};
    cinfo.err = &err.pub;
    readHeaders(cinfo, markers);
  }
  requestOutputColorSpace(cinfo);
  jpeg_start_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (oneScan && !outline.nothingAfterFirstScan) {
    // The markers after a single scan are read only as its rows are: read
    // them at an eighth of the size, in gray (the chroma is still read), on
    // the data without its entropy-coded bytes.
    markers = withoutScanData(data);
    cinfo = jpeg_decompress_struct{};
    cinfo.err = &err.pub;
    readHeaders(cinfo, markers);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    if (cinfo.jpeg_color_space == JCS_YCbCr)
      cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    row.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
      if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
        break;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
  return "";
}

// The pixel layout decoding gives: gray stays gray, everything else RGB.
int outputSamples(int components) {
  return components == 1 ? 1 : 3;
}

// Sets the density of the JFIF segment that the library writes first.
void patchJFIFDensity(ByteBuffer& buffer, int xres, int yres) {
  char* data = buffer.data();
  if (buffer.size() < 20 || uint8_t(data[2]) != 0xFF || uint8_t(data[3]) != 0xE0 ||
      std::memcmp(data + 6, "JFIF", 5) != 0)
    return;
  if (xres > 0 && yres > 0 && xres <= 0xFFFF && yres <= 0xFFFF) {
    data[13] = 1;
    storeBE16(&data[14], uint16_t(xres));
    storeBE16(&data[16], uint16_t(yres));
  } else {
    // No resolution: an aspect ratio of 1:1, the only valid "unknown".
    data[13] = 0;
    data[14] = 0;
    data[15] = 1;
    data[16] = 0;
    data[17] = 1;
  }
}

// The Exif orientation as one lossless transformation.
int orientationOperation(int orientation) {
  switch (orientation) {
    case 2:
      return TJXOP_HFLIP;
    case 3:
      return TJXOP_ROT180;
    case 4:
      return TJXOP_VFLIP;
    case 5:
      return TJXOP_TRANSPOSE;
    case 6:
      return TJXOP_ROT90;
    case 7:
      return TJXOP_TRANSVERSE;
    case 8:
      return TJXOP_ROT270;
    default:
      return TJXOP_NONE;
  }
}

// One lossless transformation of a JPEG file by the library's transformer;
// false with the library's reason in `error`. A warning is shown unless it
// is `shownWarning`, which an earlier pass over the data showed.
bool transformedData(std::string_view source, int operation, int options, const tjregion* region,
                     ByteBuffer& result, std::string& error,
                     const std::string& shownWarning = std::string()) {
  tjhandle handle = tjInitTransform();
  if (!handle) {
    error = tjGetErrorStr2(nullptr);
    return false;
  }
  tjtransform xform;
  std::memset(&xform, 0, sizeof(xform));
  xform.op = operation;
  xform.options = options;
  if (region)
    xform.r = *region;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int status =
      tjTransform(handle, reinterpret_cast<const unsigned char*>(source.data()),
                  static_cast<unsigned long>(source.size()), 1, &out, &outSize, &xform, 0);
  // A warning (stray bytes before a marker, data ending early) fails the
  // call although the transformation ran to its end, as the decoder does
  // with such data; its output is then complete, which the end-of-image
  // marker shows (a fatal error after a warning leaves none). The warning
  // is shown as the decoder shows one: the library's message on a line.
  const bool complete =
      out && outSize >= 2 && out[outSize - 2] == 0xFF && out[outSize - 1] == jpegmarker::EOI;
  const bool warned = status != 0 && tjGetErrorCode(handle) == TJERR_WARNING && complete;
  const bool ok = status == 0 || warned;
  if (warned && shownWarning != tjGetErrorStr2(handle))
    std::cerr << tjGetErrorStr2(handle) << std::endl;
  if (ok)
    result = ByteBuffer(std::string_view(reinterpret_cast<char*>(out), outSize));
  else
    error = tjGetErrorStr2(handle);
  tjFree(out);
  tjDestroy(handle);
  return ok;
}

// The size of the image and of the block grid the library's lossless
// operations work on (the MCU); false when the library cannot tell it (a
// sampling it has no grid for), and then it transforms nothing either.
bool blockGrid(std::string_view data, int& width, int& height, int& mcuWidth, int& mcuHeight) {
  int subsampling = -1, colorspace = 0;
  tjhandle handle = tjInitDecompress();
  if (!handle)
    return false;
  // A warning about the data (stray bytes before a marker) fails the call
  // after the header was read whole.
  const bool read = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<unsigned long>(data.size()), &width, &height,
                                        &subsampling, &colorspace) == 0 ||
                    tjGetErrorCode(handle) == TJERR_WARNING;
  tjDestroy(handle);
  if (!read || width <= 0 || height <= 0 || subsampling < 0 || subsampling >= TJ_NUMSAMP)
    return false;
  mcuWidth = tjMCUWidth[subsampling];
  mcuHeight = tjMCUHeight[subsampling];
  return true;
}

// Why data of this outline is not to be handed on unchanged to other
// programs' readers, or empty when it can be. Every reader decodes 8-bit
// Huffman-coded data, sequential or progressive (what PDF's DCT filter
// and PostScript interpreters take); data cut short each draws its own
// way (a blank page, the rows that came, ...), none as our decoder does.
std::string passOnProblemOf(const JpegOutline& outline) {
  if (!outline.reachesEnd)
    return "the data ends before the end of the image";
  const uint8_t marker = outline.frameMarker;
  if (marker >= 0xC9)
    return "arithmetic-coded data";
  if ((marker != 0xC0 && marker != 0xC1 && marker != 0xC2) || outline.precision != 8)
    return "data of a coding process not every reader decodes";
  return "";
}

// Rewrites a frame height of 0 (or 0xFFFF) in the start-of-frame segment.
bool setFrameHeight(ByteBuffer& data, unsigned height) {
  JpegSegmentWalker walker(data);
  JpegSegment segment;
  while (walker.next(segment)) {
    if (segment.skipped) {
      std::cerr << "not a tag" << std::endl;
      return false;
    }
    if (segment.truncated)
      return false;
    if (segment.marker == jpegmarker::EOI || segment.marker == jpegmarker::SOS)
      break;
    if (isFrameMarker(segment.marker)) {
      if (segment.length < 5)
        return false;
      char* stored = data.data() + segment.body + 1;
      const unsigned old = loadBE16(stored);
      if (old == 0xFFFF || old != height) {
        std::cerr << "Updating JPEG height to: " << height << " (was: " << old << ")" << std::endl;
        storeBE16(stored, uint16_t(height));
      }
      return true;
    }
  }
  return walker.end() != JpegSegmentWalker::End::BadLength;
}

}  // namespace

int JPEGCodec::readImage(std::istream& stream, Image& image, const std::string& decompress) {
  if (stream.peek() != 0xFF)
    return 0;
  stream.get();
  if (stream.peek() != 0xD8)
    return 0;
  std::set<std::string> options = parseOptionSet(decompress);
  unsigned height = 0;
  for (const std::string& o : options)
    if (o.compare(0, 7, "height=") == 0) {
      height = static_cast<unsigned>(std::strtoul(o.c_str() + 7, nullptr, 10)) & 0xFFFF;
      break;
    }
  try {
    // The probe took the first byte. The file is read once, into the
    // buffer the codec keeps.
    ByteBuffer data = ByteBuffer::readRest(stream, "\xFF");
    if (height && !setFrameHeight(data, height))
      return 0;
    HeaderInfo header;
    if (!readHeader(data, header))
      return refuseRead("JPEG", header.error);
    const int spp = outputSamples(header.components);
    if (!imageGeometryAcceptable(header.width, header.height, spp, 8))
      return refuseRead("JPEG", "invalid image size");
    const JpegOutline outline = outlineJpeg(data);
    const std::string reason = undecodableReason(data, outline);
    if (!reason.empty())
      return refuseRead("JPEG", "the data cannot be decoded: " + reason);
    image.adoptPixelData(nullptr);
    image.width = header.width;
    image.height = header.height;
    image.spp = static_cast<uint16_t>(spp);
    image.bps = 8;
    image.setResolution(header.xres, header.yres);
    JPEGCodec* instance = new JPEGCodec(&image, std::move(data));
    instance->passOnProblem = passOnProblemOf(outline);
    instance->sourceFile = fileBeingRead();
    image.attachCodec(instance);
    instance->showWarning(header.warning);

    const ExifInfo exif = readExif(instance->keptData);
    if (exif.xres || exif.yres) {
      if (image.xres || image.yres) {
        if (image.xres != exif.xres || image.yres != exif.yres)
          std::cerr << "Exif resolution differs from codec: " << exif.xres << "x" << exif.yres
                    << " vs. " << image.xres << "x" << image.yres << std::endl;
      } else {
        image.setResolution(exif.xres, exif.yres);
      }
    }
    const bool metaChanged = image.metaModified;
    // One transformation per orientation. Turning the coefficients keeps
    // the data for pass-through, but only a perfect turn keeps every pixel:
    // edge blocks that do not fill a whole MCU would be dropped, and reading
    // a photo must not cut its edge off.
    const int operation = orientationOperation(exif.orientation);
    if (operation != TJXOP_NONE && !(instance->keepsEveryBlock(operation) &&
                                     instance->transform(image, operation, TJXOPT_PERFECT))) {
      // The coefficients could not be turned whole (partial edge blocks):
      // the pixels are, so an image is never returned the wrong way round
      // or cut. The kept data no longer describes them.
      if (!instance->decode(image, 1)) {
        image.attachCodec(nullptr);
        return 0;
      }
      image.attachCodec(nullptr);
      exifRotate(image, unsigned(exif.orientation));
      image.metaModified = metaChanged;
      return 1;
    }
    image.metaModified = metaChanged;
    return 1;
  } catch (const std::bad_alloc&) {
    return refuseRead("JPEG", "out of memory");
  }
}

namespace {

// After a failed decode: no pixels, and the image is still exactly the kept
// data (so writers look at that data, not at pixels that are not there).
void dropPixels(Image& target) {
  const bool metaChanged = target.metaModified;
  target.adoptPixelData(nullptr);
  target.modified = false;
  target.metaModified = metaChanged;
}

}  // namespace

bool JPEGCodec::decode(Image& target, int denominator, bool showWarnings) {
  jpeg_decompress_struct cinfo{};  // zeroed: the error path may destroy it
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  JSAMPROW row[1];
  // Declared before setjmp: a library error jumps back here over everything
  // that follows.
  std::vector<uint8_t> cmykRow;
  keepFirstWarning(err);
  if (setjmp(err.jump)) {
    // Rows decoded before a fatal error are no picture: no pixels at all.
    reportFailure("JPEG", "", std::string("the data cannot be decoded: ") + err.message);
    jpeg_destroy_decompress(&cinfo);
    dropPixels(target);
    return false;
  }
  readHeaders(cinfo, keptData);
  const bool cmyk = requestOutputColorSpace(cinfo);
  const bool invertedCMYK = cmyk && cinfo.saw_Adobe_marker;
  if (denominator != 1) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denominator);
    cinfo.dct_method = JDCT_IFAST;
  }
  jpeg_calc_output_dimensions(&cinfo);
  const int spp = cinfo.num_components == 1 ? 1 : 3;
  if (!imageGeometryAcceptable(cinfo.output_width, cinfo.output_height, spp, 8)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  target.adoptPixelData(nullptr);
  target.spp = static_cast<uint16_t>(spp);
  target.bps = 8;
  uint8_t* pixels;
  try {
    // Every row is written below, so the buffer is not cleared first.
    pixels = target.resizeForOverwrite(static_cast<int>(cinfo.output_width),
                                       static_cast<int>(cinfo.output_height));
    cmykRow.resize(cmyk ? size_t(cinfo.output_width) * 4 : 0);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  const size_t stride = target.stride();
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* dst = pixels + cinfo.output_scanline * stride;
    row[0] = cmyk ? cmykRow.data() : dst;
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
      // Rows the library did not deliver are black, never uninitialised.
      std::memset(dst, 0, stride * (cinfo.output_height - cinfo.output_scanline));
      break;
    }
    if (cmyk) {
      // Adobe writes CMYK inverted (0 = full ink); the RGB is C * K / 255
      // there and (255 - C) * (255 - K) / 255 otherwise.
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
        const uint8_t* s = &cmykRow[x * 4];
        for (int c = 0; c < 3; ++c) {
          const unsigned ink = invertedCMYK ? s[c] : 255 - s[c];
          const unsigned key = invertedCMYK ? s[3] : 255 - s[3];
          dst[x * 3 + c] = static_cast<uint8_t>(ink * key / 255);
        }
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (showWarnings)
    showWarning(err.warning);
  else if (!err.warning.empty())
    shownWarning = err.warning;
  return true;
}

void JPEGCodec::decodePixels(Image& target) {
  try {
    decode(target, 1);
  } catch (const std::bad_alloc&) {
    reportFailure("JPEG", "", "out of memory");
  }
}

void JPEGCodec::showWarning(const std::string& warning) {
  if (warning.empty() || warning == shownWarning)
    return;
  std::cerr << warning << std::endl;
  shownWarning = warning;
}

bool JPEGCodec::transform(Image& target, int operation, int options, int x, int y, int w, int h) {
  std::cerr << "Transforming DCT coefficients." << std::endl;
  tjregion region = {x, y, w, h};
  ByteBuffer data;
  std::string error;
  if (!transformedData(keptData, operation, options | TJXOPT_COPYNONE, &region, data, error,
                       shownWarning)) {
    reportFailure("JPEG", sourceFile, error);
    return false;
  }
  patchJFIFDensity(data, target.xres, target.yres);
  HeaderInfo header;
  if (!readHeader(data, header)) {
    reportFailure("JPEG", "", header.error);
    return false;
  }
  keptData.swap(data);
  // The library writes whole data in Huffman coding, whatever it read.
  passOnProblem = passOnProblemOf(outlineJpeg(keptData));
  showWarning(header.warning);
  target.adoptPixelData(nullptr);
  target.width = header.width;
  target.height = header.height;
  target.spp = static_cast<uint16_t>(outputSamples(header.components));
  target.bps = 8;
  target.markUnmodified();
  return true;
}

bool JPEGCodec::keepsEveryBlock(int operation) {
  int width, height, mcuWidth, mcuHeight;
  if (!blockGrid(keptData, width, height, mcuWidth, mcuHeight))
    return false;
  // The edges that the operation moves to the top or the left must be
  // whole blocks; partial ones end up at the right and the bottom.
  const bool wholeColumns = width % mcuWidth == 0, wholeRows = height % mcuHeight == 0;
  switch (operation) {
    case TJXOP_HFLIP:
    case TJXOP_ROT270:
      return wholeColumns;
    case TJXOP_VFLIP:
    case TJXOP_ROT90:
      return wholeRows;
    case TJXOP_ROT180:
    case TJXOP_TRANSVERSE:
      return wholeColumns && wholeRows;
    default:  // none, transposition
      return true;
  }
}

// Flips and quarter turns are lossless only: when partial edge blocks would
// be dropped, the pixels are turned instead (and the image no longer
// carries JPEG data).
bool JPEGCodec::flipX(Image& target) {
  return keepsEveryBlock(TJXOP_HFLIP) && transform(target, TJXOP_HFLIP, TJXOPT_PERFECT);
}
bool JPEGCodec::flipY(Image& target) {
  return keepsEveryBlock(TJXOP_VFLIP) && transform(target, TJXOP_VFLIP, TJXOPT_PERFECT);
}
bool JPEGCodec::convertToGray(Image& target) {
  return transform(target, TJXOP_NONE, TJXOPT_GRAY);
}

bool JPEGCodec::rotate(Image& target, double angle) {
  int operation;
  switch (static_cast<int>(angle * 10)) {
    case 900:
      operation = TJXOP_ROT90;
      break;
    case 1800:
      operation = TJXOP_ROT180;
      break;
    case 2700:
      operation = TJXOP_ROT270;
      break;
    default:
      return false;
  }
  return keepsEveryBlock(operation) && transform(target, operation, TJXOPT_PERFECT);
}

bool JPEGCodec::crop(Image& target, int x, int y, unsigned w, unsigned h) {
  if (x < 0 || y < 0 || w == 0 || h == 0)
    return false;
  int width, height, mcuWidth, mcuHeight;
  if (!blockGrid(keptData, width, height, mcuWidth, mcuHeight))
    return false;  // the pixel path does it
  // The library crops on the MCU grid: align the origin down to it and cut
  // the rest from the decoded pixels.
  const int dx = x % mcuWidth, dy = y % mcuHeight;
  const int cropW = std::min<int>(static_cast<int>(w) + dx, width - (x - dx));
  const int cropH = std::min<int>(static_cast<int>(h) + dy, height - (y - dy));
  if (!transform(target, TJXOP_NONE, TJXOPT_CROP, x - dx, y - dy, cropW, cropH))
    return false;
  if (dx || dy || target.width != static_cast<int>(w) || target.height != static_cast<int>(h)) {
    target.pixelData();
    target.markModified();
    lumbo::crop(target, dx, dy, w, h);
  }
  return true;
}

bool JPEGCodec::scale(Image& target, double sx, double sy, bool fixed) {
  if (fixed || sx > 1 || sy > 1 || sx <= 0 || sy <= 0)
    return false;
  std::cerr << "Scaling by partially loading DCT coefficients." << std::endl;
  const int targetW = std::max(1, static_cast<int>(target.width * sx));
  const int targetH = std::max(1, static_cast<int>(target.height * sy));
  int wanted = static_cast<int>(1 / std::max(sx, sy));
  wanted = std::min(8, std::max(1, wanted));
  // The largest power-of-two reduction that stays at or above the target.
  int denominator = 1;
  while (denominator * 2 <= wanted)
    denominator *= 2;
  target.adoptPixelData(nullptr);
  try {
    if (!decode(target, denominator))
      return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  target.markModified();
  if (target.width != targetW || target.height != targetH)
    scaleBox(target, double(targetW) / target.width, double(targetH) / target.height, false);
  return true;
}

namespace {

// Encodes pixels with the library; the result in `out`.
bool encode(Image& image, int quality, std::set<std::string>& options, ByteBuffer& out) {
  J_COLOR_SPACE space;
  int components;
  if (image.bps == 8 && image.spp == 1) {
    space = JCS_GRAYSCALE;
    components = 1;
  } else if (image.bps == 8 && (image.spp == 3 || image.spp == 4)) {
    space = JCS_RGB;  // RGBA is flattened onto white
    components = 3;
  } else {
    if (image.bps < 8)
      std::cerr << "JPEGCodec: JPEG can not hold less than 8 bit-per-channel." << std::endl;
    else
      std::cerr << "Unhandled bps/spp combination." << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (!pixels)
    return false;
  if (image.width > 65500 || image.height > 65500) {
    reportFailure("JPEG", "", "image too large for JPEG");
    return false;
  }
  std::vector<uint8_t> rgb(image.spp == 4 ? size_t(image.width) * 3 : 0);

  jpeg_compress_struct cinfo{};
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JSAMPROW row[1];
  if (setjmp(err.jump)) {
    reportFailure("JPEG", "", err.message);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  cinfo.JFIF_minor_version = 2;
  if (image.xres > 0 && image.yres > 0 && image.xres <= 0xFFFF && image.yres <= 0xFFFF) {
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(image.xres);
    cinfo.Y_density = static_cast<UINT16>(image.yres);
  }
  jpeg_set_quality(&cinfo, quality, FALSE);
  if (space == JCS_RGB) {
    int h = 0, v = 0;
    if (takeOption(options, "4:4:4"))
      h = v = 1;
    else if (takeOption(options, "4:2:2"))
      h = 2, v = 1;
    else if (takeOption(options, "4:1:1"))
      h = v = 2;
    if (h) {
      cinfo.comp_info[0].h_samp_factor = h;
      cinfo.comp_info[0].v_samp_factor = v;
      for (int c = 1; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (!options.empty())
    std::cerr << "JPEGCodec: Unrecognized encoding options '" << joinOptions(options) << "'"
              << std::endl;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = image.stride();
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = pixels + cinfo.next_scanline * stride;
    if (image.spp == 4) {
      // Onto white, as every other writer without alpha does: the stored
      // colour of a transparent pixel is not what the image shows.
      for (int x = 0; x < image.width; ++x) {
        const uint8_t* in = src + size_t(x) * 4;
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c)
          rgb[size_t(x) * 3 + c] = static_cast<uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
      }
      src = rgb.data();
    }
    row[0] = const_cast<JSAMPROW>(src);
    if (jpeg_write_scanlines(&cinfo, row, 1) != 1) {
      std::cerr << "Could not write scanline." << std::endl;
      break;
    }
  }
  jpeg_finish_compress(&cinfo);
  const long warnings = cinfo.err->num_warnings;
  jpeg_destroy_compress(&cinfo);
  if (warnings)
    std::cerr << warnings << " Warnings." << std::endl;
  try {
    out = ByteBuffer(std::string_view(reinterpret_cast<char*>(buffer), size));
  } catch (...) {
    std::free(buffer);
    throw;
  }
  std::free(buffer);
  return true;
}

}  // namespace

bool JPEGCodec::writeImage(std::ostream& stream, Image& target, int quality,
                           const std::string& compress) {
  std::set<std::string> options = parseOptionSet(compress);
  // Without kept data there is nothing but pixels to encode from: the
  // word asks for what is done anyway.
  const bool recompress = takeOption(options, "recompress");
  if (image && !recompress) {
    if (!passOnProblem.empty())
      return writeFromPixels(stream, target, quality, options, passOnProblem);
    // The kept data decodes: the read checked it, or this library wrote it.
    if (!target.metaModified) {
      std::cerr << "Writing unmodified DCT buffer." << std::endl;
      stream.write(keptData.data(), static_cast<std::streamsize>(keptData.size()));
      return stream.good();
    }
    std::cerr << "Re-encoding DCT coefficients (due meta changes)." << std::endl;
    ByteBuffer data;
    std::string error;
    // The transformer refuses some data the decoder takes (a sampling it
    // has no grid for): the pixels still make a file.
    if (!transformedData(keptData, TJXOP_NONE, TJXOPT_COPYNONE, nullptr, data, error, shownWarning))
      return writeFromPixels(stream, target, quality, options,
                             "its coefficients cannot be re-encoded (" + error + ")");
    patchJFIFDensity(data, target.xres, target.yres);
    stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    return stream.good();
  }
  return writeFromPixels(stream, target, quality, options, "");
}

bool JPEGCodec::writeFromPixels(std::ostream& stream, Image& target, int quality,
                                std::set<std::string>& options, const std::string& why) {
  if (!why.empty()) {
    reportFailure("JPEG", sourceFile, why + "; encoding it again from the pixels");
    // The pixels were decoded at full resolution: halving their chroma
    // again would add to the loss (damaged data above all is colourful
    // noise), so it is kept unless the caller chose a sampling.
    if (target.spp != 1 && !options.count("4:4:4") && !options.count("4:2:2") &&
        !options.count("4:1:1"))
      options.insert("4:4:4");
    // That line says what the decoder's warning about the data would.
    if (!target.hasPixelData()) {
      try {
        if (!decode(target, 1, false))
          return false;
      } catch (const std::bad_alloc&) {
        reportFailure("JPEG", sourceFile, "out of memory");
        return false;
      }
      target.modified = false;  // the pixels are the data's, as a lazy decode leaves them
    }
  }
  if (target.width < 1 || target.height < 1) {
    std::cerr << "Can not write image with 0 dimension" << std::endl;
    return false;
  }
  const bool cache = takeOption(options, "cache");
  ByteBuffer data;
  try {
    if (!encode(target, quality, options, data))
      return false;
  } catch (const std::bad_alloc&) {
    reportFailure("JPEG", "", "out of memory");
    return false;
  }
  stream.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (cache) {
    // Deletes this instance, when it is the one attached: nothing of it is
    // used after.
    target.attachCodec(new JPEGCodec(&target, std::move(data)));
    target.markUnmodified();
  }
  return stream.good();
}

namespace {
JPEGCodec jpegPrototype;
CodecRegistration jpegRegistration(&jpegPrototype, CodecRank::JPEG, {"jpeg", "jpg"});
}  // namespace

}  // namespace lumbo::codecs
