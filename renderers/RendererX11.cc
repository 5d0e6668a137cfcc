/*
 * Shows each window's RGBA pixel buffer through Xlib and turns X events into handler calls. The
 * root renderer opens the connection, makes the windows and runs the loop: a pass flushes
 * requests, waits in runLoopPass, then processEvents finds an event's window in the process-wide
 * state and lets it translate the event. Drawing goes the other way: update converts the pixels to
 * the visual's layout and puts a region of them on the server. createWindow and run need a
 * successful init first, and run deletes closed windows between passes, while the connection is
 * still open.
 */
#include "RendererX11.hh"

#include <X11/Xatom.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include "RendererFactory.hh"

namespace lumbo::renderers {

namespace {

// One display connection per process: the input method, the descriptors of
// the connection, the exit request and the windows by X id live here.
struct XProcessState {
  // Null when XOpenIM failed; windows then get no input context and keys are read with
  // XLookupString alone.
  XIM inputMethod = nullptr;
  // 0 when the input method offers no style we can serve; no input context is made then either.
  XIMStyle inputStyle = 0;
  XFontSet fontSet = nullptr;  // made once for over-the-spot input, kept
  // Set at the first attempt, so that a failure is neither repeated nor reported again for later
  // windows.
  bool fontSetTried = false;
  // Filled by run: the display's own socket first, then the connections Xlib opens for itself,
  // which fdNotify adds and removes.
  std::vector<int> connectionDescriptors;
  bool exitRequested = false;
  int exitCode = 0;
  // An id leaves the map when its window is destroyed, from our side or from outside, so finding
  // it here tells that the window can still be used.
  std::map<unsigned long, RendererX11*> windows;
  // Every window this process made, also those gone since (Xlib does not
  // hand out an id twice on one connection).
  std::set<unsigned long> madeWindows;
  // Null until init has installed our handler, which is also how init knows whether it did.
  XErrorHandler previousErrorHandler = nullptr;
};

XProcessState& xState() {
  static XProcessState state;
  return state;
}

// Another client (a window manager ending ours) may destroy a window while
// requests for it are on their way: until its DestroyNotify is read they
// fail with BadWindow or BadDrawable, and Xlib's default handler would end
// the process for them. Such an error on a window of ours is the destruction
// showing early and is dropped; its DestroyNotify then closes the window as
// usual. Every other error goes to the handler Xlib had.
int dropErrorsOfDestroyedWindows(Display* display, XErrorEvent* error) {
  // Xlib forbids requests to the display from within an error handler, so this one only reads the
  // process state.
  const XProcessState& state = xState();
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
      state.madeWindows.count(error->resourceid))
    return 0;
  return state.previousErrorHandler ? state.previousErrorHandler(display, error) : 0;
}

// Window sizes travel as 16-bit numbers; the server refuses larger ones.
constexpr unsigned kLargestWindow = 32767;

// The low byte of a style says how preedit text is shown, the next byte how status is;
// chooseInputStyle compares the two separately.
constexpr XIMStyle kPreeditBits = 0xFF;
constexpr XIMStyle kStatusBits = 0xFF00;
// Styles we can serve: preedit position, nothing or none with status
// nothing or none.
constexpr XIMStyle kSupportedStyleBits =
    XIMPreeditPosition | XIMPreeditNothing | XIMPreeditNone | XIMStatusNothing | XIMStatusNone;

// Takes the style with the lowest preedit value, and among equals the lowest status value. With
// Xlib's constants that ranks preedit position before nothing before none, so text is composed at
// the cursor where the input method can do it. A style with any bit we cannot serve is passed
// over; 0 comes back when none is left.
XIMStyle chooseInputStyle(const XIMStyles& styles) {
  XIMStyle best = 0;
  for (unsigned short i = 0; i < styles.count_styles; ++i) {
    const XIMStyle style = styles.supported_styles[i];
    if ((style & kSupportedStyleBits) != style)
      continue;
    if (best == 0 || (style & kPreeditBits) < (best & kPreeditBits) ||
        ((style & kPreeditBits) == (best & kPreeditBits) &&
         (style & kStatusBits) < (best & kStatusBits)))
      best = style;
  }
  return best;
}

// Xlib calls this when it opens or closes an internal connection, for example to an input method.
// The loop has to wait on these as well, or input arriving there would not wake it.
void fdNotify(Display*, XPointer, int fd, Bool opening, XPointer*) {
  std::vector<int>& fds = xState().connectionDescriptors;
  if (opening) {
    std::cerr << "fd_notify: adding: " << fd << std::endl;
    fds.push_back(fd);
  } else {
    std::cerr << "fd_notify: removing: " << fd << std::endl;
    for (auto it = fds.begin(); it != fds.end(); ++it)
      if (*it == fd) {
        fds.erase(it);
        break;
      }
  }
}

// Expects the mask to be one run of ones. 0xF800 gives position 11 and 5 bits, so drop 3: an 8-bit
// value loses its 3 lowest bits. An empty mask gives drop 8, which makes placeChannel yield 0. A
// 10-bit channel gives drop -2, a shift upwards.
void channelFromMask(unsigned long mask, ChannelLayout& channel) {
  int position = 0, bits = 0;
  if (mask) {
    while (!(mask & 1)) {
      mask >>= 1;
      ++position;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  channel.position = position;
  channel.drop = 8 - bits;
}

// Number of bytes of a UTF-8 sequence starting with `lead` (1 for a stray
// continuation or invalid byte, so that text is never cut mid-character
// and never stalls).
size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7)
    return 4;
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0)
    return 2;
  return 1;
}

}  // namespace

// Integer division rounds down to the half step: 96 dpi gives 2 and scale 1, 120 dpi also gives 2,
// and 144 dpi gives 3 and scale 1.5. Below 48 dpi the result would be 0, which every later
// division by the scale forbids, so 1 is used.
float scaleForDpi(int dpi) {
  const int halfSteps = dpi / 48;
  return halfSteps > 0 ? float(halfSteps) * 0.5f : 1.0f;
}

VisualLayout layoutFromMasks(unsigned long redMask, unsigned long greenMask, unsigned long blueMask,
                             int depth) {
  VisualLayout layout;
  channelFromMask(redMask, layout.red);
  channelFromMask(greenMask, layout.green);
  channelFromMask(blueMask, layout.blue);
  // Alpha lives in the bits that no colour covers; it needs 32-bit pixels.
  const unsigned long rest = ~(redMask | greenMask | blueMask) & 0xFFFFFFFFul;
  // At depth 24 the bits left over in a 32-bit pixel are padding, not alpha. With three 10-bit
  // colours at depth 32 only 2 bits remain, and channelFromMask then reduces alpha 255 to 3.
  if (depth > 24 && rest) {
    // The highest 8 bits of the free span carry the alpha byte.
    unsigned long alphaMask = rest;
    // Counts the free bits; each m &= m - 1 clears the lowest one that is set.
    int width = 0;
    for (unsigned long m = rest; m; m &= m - 1)
      ++width;
    if (width > 8) {
      // Finds the highest free bit. With 5-6-5 colours in the low half, the rest is 0xFFFF0000,
      // top is 31 and alpha gets 0xFF000000.
      int top = 31;
      while (!(rest & (1ul << top)))
        --top;
      alphaMask = 0xFFul << (top - 7);
    }
    channelFromMask(alphaMask, layout.alpha);
    layout.withAlpha = true;
  }
  return layout;
}

namespace {

// The sign of drop picks the direction, since shifting by a negative count is undefined. For a
// 5-bit channel at position 11, value 255 becomes 31 and lands as 0xF800.
inline uint32_t placeChannel(uint8_t value, const ChannelLayout& channel) {
  const uint32_t v =
      channel.drop >= 0 ? uint32_t(value) >> channel.drop : uint32_t(value) << -channel.drop;
  return v << channel.position;
}

inline uint32_t loadWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// Four pixels at a time in plain vector code (SSE2 on x86-64): a source
// pixel loaded as a little-endian word holds R, G, B, A from the bottom.
typedef uint32_t Words __attribute__((vector_size(16)));
typedef uint16_t Halves __attribute__((vector_size(8)));

// Moves the byte at bit `from` of each word to bit `to`.
struct ByteMove {
  // At most one of the two shifts is not zero. Moving bit 0 to bit 16 gives left 16 and mask
  // 0xFF0000; moving bit 16 to bit 0 gives right 16 and mask 0xFF.
  int right, left;
  uint32_t mask;
  ByteMove(int from, int to)
      : right(from > to ? from - to : 0), left(to > from ? to - from : 0), mask(0xFFu << to) {}
  template <typename V>
  V operator()(V s) const {
    // The mask comes last because the shifts carry the neighbouring bytes along. The same
    // expression serves a vector of four words and a single word, so the row's main loop and its
    // tail agree.
    return ((s >> right) << left) & mask;
  }
};

// Needs a little-endian machine and channels of exactly 8 bits, which convertToVisual checks. A
// row of 10 pixels takes two vector steps and then two single ones; memcpy does the loads and
// stores because a row may start at any address.
void convertRowTo8888(const uint8_t* in, uint8_t* out, unsigned width, const VisualLayout& l) {
  const ByteMove red(0, l.red.position), green(8, l.green.position), blue(16, l.blue.position);
  const ByteMove alpha(24, l.withAlpha ? l.alpha.position : 24);
  // Without an alpha channel the alpha byte is masked away, so the unused bits of the pixel are 0.
  const uint32_t alphaMask = l.withAlpha ? 0xFFFFFFFFu : 0;
  unsigned i = 0;
  for (; i + 4 <= width; i += 4) {
    Words s;
    std::memcpy(&s, in + 4 * i, 16);
    const Words word = red(s) | green(s) | blue(s) | (alpha(s) & alphaMask);
    std::memcpy(out + 4 * i, &word, 16);
  }
  for (; i < width; ++i) {
    const uint32_t s = loadWord(in + 4 * i);
    const uint32_t word = red(s) | green(s) | blue(s) | (alpha(s) & alphaMask);
    std::memcpy(out + 4 * i, &word, 4);
  }
}

// The three terms keep the top 5, 6 and 5 bits of red, green and blue and place them at bits 11, 5
// and 0. Red 255, green 128, blue 8 give 0xF800 | 0x0400 | 0x0001, that is 0xFC01. Alpha is
// ignored.
void convertRowTo565(const uint8_t* in, uint8_t* out, unsigned width) {
  unsigned i = 0;
  for (; i + 4 <= width; i += 4) {
    Words s;
    std::memcpy(&s, in + 4 * i, 16);
    const Words word = (s & 0xF8) << 8 | (s >> 5 & 0x7E0) | (s >> 19 & 0x1F);
    // Narrows each 32-bit word to 16 bits; nothing is lost, as the terms above use only the low
    // half.
    const Halves half = __builtin_convertvector(word, Halves);
    std::memcpy(out + 2 * i, &half, 8);
  }
  for (; i < width; ++i) {
    const uint32_t s = loadWord(in + 4 * i);
    const uint16_t half = uint16_t((s & 0xF8) << 8 | (s >> 5 & 0x7E0) | (s >> 19 & 0x1F));
    std::memcpy(out + 2 * i, &half, 2);
  }
}

}  // namespace

// Both pointers name the first pixel of the full image, and x and y are applied to source and
// destination alike, so a region lands at the same place it came from. The caller keeps the region
// inside both buffers; nothing is checked here.
void convertToVisual(const uint8_t* source, size_t sourceStride, unsigned x, unsigned y,
                     unsigned width, unsigned height, int bitsPerPixel, uint8_t* destination,
                     size_t destinationStride, const VisualLayout& l) {
  // A drop of 0 means a channel is exactly 8 bits wide, so whole bytes can be moved without
  // scaling any value.
  const bool eightBit = l.red.drop == 0 && l.green.drop == 0 && l.blue.drop == 0 &&
                        (!l.withAlpha || l.alpha.drop == 0);
  const size_t bytesPerPixel = bitsPerPixel == 15 ? 2 : size_t(bitsPerPixel + 7) / 8;
  for (unsigned row = y; row < y + height; ++row) {
    const uint8_t* in = source + row * sourceStride + size_t(x) * 4;
    uint8_t* out = destination + row * destinationStride + size_t(x) * bytesPerPixel;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bitsPerPixel == 32 && eightBit) {
      convertRowTo8888(in, out, width, l);
      continue;
    }
    if ((bitsPerPixel == 16 || bitsPerPixel == 15) && !l.withAlpha && l.red.position == 11 &&
        l.green.position == 5 && l.blue.position == 0 && l.red.drop == 3 && l.green.drop == 2 &&
        l.blue.drop == 3) {
      convertRowTo565(in, out, width);
      continue;
    }
#endif
    // The general path for any other layout: builds the pixel as a 32-bit word, one channel at a
    // time, and stores as many bytes of it as the format has.
    for (unsigned i = 0; i < width; ++i, in += 4) {
      uint32_t word =
          placeChannel(in[0], l.red) | placeChannel(in[1], l.green) | placeChannel(in[2], l.blue);
      if (l.withAlpha)
        word |= placeChannel(in[3], l.alpha);
      switch (bitsPerPixel) {
        case 15:
        case 16: {
          const uint16_t half = uint16_t(word);
          std::memcpy(out, &half, 2);
          out += 2;
          break;
        }
        case 24: {
          // Three bytes are written and no fourth, which would spill into the next pixel or past
          // the end of the last row.
          const uint16_t low = uint16_t(word);
          std::memcpy(out, &low, 2);
          out[2] = uint8_t(word >> 16);
          out += 3;
          break;
        }
        case 32:
          std::memcpy(out, &word, 4);
          out += 4;
          break;
        default:
          *out++ = uint8_t(word);
          break;
      }
    }
  }
}

// ---------------------------------------------------------------------------

RendererX11::RendererX11() = default;

// A window borrows the root's connection; only the root closes it.
RendererX11::RendererX11(RendererX11* parent)
    : parent(parent), display(parent->display), screen(parent->screen) {}

// Every resource is tested before it is released, because setUpWindow may have given up half way
// and a window may already have been destroyed from outside.
RendererX11::~RendererX11() {
  XProcessState& state = xState();
  if (!parent) {
    // Must happen here and not be left to the base destructor, which runs after the display is
    // closed, when the windows could no longer free their X resources. The input method goes
    // before the display for the same reason.
    deletePendingWindows();
    if (state.inputMethod) {
      XCloseIM(state.inputMethod);
      state.inputMethod = nullptr;
      state.inputStyle = 0;
    }
    if (display)
      XCloseDisplay(display);
    state.connectionDescriptors.clear();
    return;
  }
  dropImage();
  if (gc)
    XFreeGC(display, gc);
  if (inputContext)
    XDestroyIC(inputContext);
  // Zero after a DestroyNotify: the server's window and the map entry are then gone already.
  if (window) {
    XDestroyWindow(display, window);
    state.windows.erase(window);
  }
  if (ownColormap)
    XFreeColormap(display, ownColormap);
  // Sends the destruction now; otherwise it would sit in Xlib's buffer until something else
  // flushes it.
  XFlush(display);
}

bool RendererX11::init(void (*)(), Renderer**) {
  if (!std::setlocale(LC_ALL, ""))
    std::cerr << "Failed to set locale" << std::endl;
  // Text input follows the user's locale; numbers in scripts, PDF and
  // PostScript output must not.
  std::setlocale(LC_NUMERIC, "C");
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "Failed to open display" << std::endl;
    // Say which display was meant, and the way to run without one.
    const std::string name = XDisplayName(nullptr);
    std::cerr << "lumbo: x11: "
              << (name.empty() ? "DISPLAY is not set"
                               : "cannot open the display \"" + name + "\" that DISPLAY names")
              << "; to run without a display, start lumbo with --renderer null" << std::endl;
    return false;
  }
  screen = DefaultScreen(display);
  // Installed once per process. A second XSetErrorHandler would return our own handler as the
  // previous one, and it would then call itself without end.
  if (!xState().previousErrorHandler)
    xState().previousErrorHandler = XSetErrorHandler(&dropErrorsOfDestroyedWindows);
  XSetLocaleModifiers("");
  if (!XSupportsLocale())
    std::cerr << "X does not support locale!?" << std::endl;
  XProcessState& state = xState();
  // Opened after the locale and its modifiers are set, since Xlib picks the input method by them.
  // A failure here or below is no reason to refuse the display: init still returns true and keys
  // work without composing.
  state.inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
  if (!state.inputMethod) {
    std::cerr << "XOpenIM failed: " << 0 << std::endl;
    return true;
  }
  XIMStyles* styles = nullptr;
  if (XGetIMValues(state.inputMethod, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles) {
    std::cerr << "no xim_style" << std::endl;
    return true;
  }
  state.inputStyle = chooseInputStyle(*styles);
  XFree(styles);
  return true;
}

RendererX11* RendererX11::newWindow() {
  return new RendererX11(this);
}

// Only an initialised root makes windows. The new window is not mapped yet; setHidden(false) shows
// it.
Renderer* RendererX11::createWindow(int x, int y, int width, int height, bool argbVisual) {
  if (parent || !display)
    return nullptr;
  RendererX11* child = newWindow();
  child->argb = argbVisual;
  child->setUpWindow(x, y, width, height);
  // No window when the size is beyond the limit or X gave no id. The child is not in the window
  // map yet, so deleting it is enough.
  if (!child->window) {
    delete child;
    return nullptr;
  }
  xState().windows[child->window] = child;
  return child;
}

void RendererX11::setUpWindow(int x, int y, int logicalWidth, int logicalHeight) {
  // Scale from the display's resolution, in half steps of 48 dpi.
  const int widthMM = DisplayWidthMM(display, screen);
  // Pixels per inch, rounded: 1920 pixels across 508 mm give 96. Some displays report a width of 0
  // mm, and 96 is assumed for them.
  const int dpi = widthMM > 0 ? int(DisplayWidth(display, screen) * 25.4 / widthMM + 0.5) : 96;
  scale = scaleForDpi(dpi);

  // A negative size asks for the whole screen, turned into logical pixels because resizeBuffer
  // multiplies by the scale again. The scale therefore has to be set before this point.
  if (logicalWidth < 0)
    logicalWidth = int(DisplayWidth(display, screen) / scale);
  if (logicalHeight < 0)
    logicalHeight = int(DisplayHeight(display, screen) / scale);
  resizeBuffer(unsigned(logicalWidth), unsigned(logicalHeight));

  XSetWindowAttributes attributes = {};
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | ExposureMask | StructureNotifyMask | FocusChangeMask;
  attributes.background_pixmap = None;
  // A window whose depth differs from its parent's needs its own border pixel and a colormap of
  // its own visual; with the inherited ones the server refuses it with BadMatch.
  attributes.border_pixel = 0;
  attributes.bit_gravity = ForgetGravity;
  attributes.backing_store = NotUseful;

  visual = DefaultVisual(display, screen);
  depth = DefaultDepth(display, screen);
  attributes.colormap = DefaultColormap(display, screen);
  if (argb) {
    XVisualInfo wanted = {};
    wanted.screen = screen;
    wanted.depth = 32;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(
        display, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
    // Depth 32 alone does not promise transparency, so XRender is asked whether the visual has an
    // alpha mask. If none has, the window silently keeps the default visual and depth.
    for (int i = 0; i < count; ++i) {
      XRenderPictFormat* format = XRenderFindVisualFormat(display, found[i].visual);
      if (format && format->type == PictTypeDirect && format->direct.alphaMask) {
        visual = found[i].visual;
        depth = 32;
        ownColormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
        attributes.colormap = ownColormap;
        break;
      }
    }
    if (found)
      XFree(found);
  }

  // The buffer may be empty, but X refuses a window with a side of 0.
  const unsigned deviceWidth = unsigned(std::max(1, width));
  const unsigned deviceHeight = unsigned(std::max(1, height));
  if (deviceWidth > kLargestWindow || deviceHeight > kLargestWindow) {
    // The server would answer with an error that ends the process.
    std::cerr << "lumbo: x11: a window of " << deviceWidth << "x" << deviceHeight
              << " pixels is larger than X allows (" << kLargestWindow << ")" << std::endl;
    return;
  }
  window = XCreateWindow(
      display, RootWindow(display, screen), int(x * scale), int(y * scale), deviceWidth,
      deviceHeight, 0, depth, InputOutput, visual,
      CWBackPixmap | CWBorderPixel | CWBitGravity | CWBackingStore | CWEventMask | CWColormap,
      &attributes);
  if (!window)
    return;
  xState().madeWindows.insert(window);

  XStoreName(display, window, "canvas");
  XClassHint classHint;
  classHint.res_name = const_cast<char*>("canvas");
  classHint.res_class = const_cast<char*>("Main");
  XSetClassHint(display, window, &classHint);
  // Registering this protocol makes the window manager's close button send a ClientMessage, which
  // translateEvent turns into shouldClose, instead of cutting the connection.
  deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteAtom, 1);

  XProcessState& state = xState();
  if (state.inputMethod && state.inputStyle) {
    XVaNestedList preedit = nullptr;
    XPoint spot = {0, 0};
    if (state.inputStyle & XIMPreeditPosition) {
      // The font set is shared by all windows and tried a single time; without it the input method
      // is given the spot alone.
      if (!state.fontSetTried) {
        state.fontSetTried = true;
        char** missing = nullptr;
        int missingCount = 0;
        char* defaultText = nullptr;
        state.fontSet = XCreateFontSet(display, "-*-*-*-r-*-*-13-*-*-*-*-*-*,*", &missing,
                                       &missingCount, &defaultText);
        // The list of missing character sets belongs to the caller even when the font set was
        // made.
        if (missing)
          XFreeStringList(missing);
        if (!state.fontSet)
          std::cerr << "Unable to create fontset!" << std::endl;
      }
      preedit = state.fontSet ? XVaCreateNestedList(0, XNSpotLocation, &spot, XNFontSet,
                                                    state.fontSet, nullptr)
                              : XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    }
    if (preedit)
      inputContext =
          XCreateIC(state.inputMethod, XNInputStyle, state.inputStyle, XNClientWindow, window,
                    XNFocusWindow, window, XNPreeditAttributes, preedit, nullptr);
    else
      inputContext = XCreateIC(state.inputMethod, XNInputStyle, state.inputStyle, XNClientWindow,
                               window, XNFocusWindow, window, nullptr);
    if (preedit)
      XFree(preedit);
    if (!inputContext)
      std::cerr << "XCreateIC failed" << std::endl;
  }

  XSync(display, False);
  // A graphics context fits only drawables of the same depth, so it is made from this window; the
  // screen's default one would not do for a 32-bit window.
  gc = XCreateGC(display, window, 0, nullptr);
}

// Deletion waits until the pass is over, because the call may come from a handler that this very
// window is running. The pending set takes a second close of the same window without deleting it
// twice.
void RendererX11::close() {
  if (parent)
    parent->pendingDeletions.insert(this);
}

int RendererX11::run() {
  XProcessState& state = xState();
  if (parent || !display)
    return state.exitCode;
  // The display's socket is added by hand, as the watch reports only Xlib's internal connections.
  // For those already open it calls fdNotify at once, so the list has to be cleared before.
  state.connectionDescriptors.clear();
  state.connectionDescriptors.push_back(ConnectionNumber(display));
  XAddConnectionWatch(display, &fdNotify, nullptr);
  XFlush(display);
  while (!state.exitRequested) {
    // 0 sets no limit of its own: the pass lasts until a timer is due or a descriptor is ready.
    // Closed windows go after it, when none of their methods is running.
    runLoop(0);
    deletePendingWindows();
  }
  XRemoveConnectionWatch(display, &fdNotify, nullptr);
  return state.exitCode;
}

// Without a display the pass still serves timers and watched descriptors. The flush comes before
// the wait, since requests left in Xlib's buffer would get no answer and the loop could sleep for
// good.
void RendererX11::runLoop(double seconds) {
  if (parent)
    return;
  if (display) {
    XFlush(display);
    // Events Xlib has already read do not make the connection readable
    // again: wait no longer than a moment, then hand them out.
    if (XEventsQueued(display, QueuedAlready) > 0)
      seconds = 1e-6;
  }
  runLoopPass(seconds, xState().connectionDescriptors);
  if (display)
    processEvents();
}

void RendererX11::processEvents() {
  XProcessState& state = xState();
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    const bool isKey = event.type == KeyPress || event.type == KeyRelease;
    // The input method must see each event before anyone else does, or it cannot compose; None
    // makes it go by the event's own window.
    const bool consumed = XFilterEvent(&event, None);
    // The keyboard mapping is the connection's, not a window's: refresh it
    // whatever window the event names, or keys map to stale symbols.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    // Looked up afresh for each event, because the handler of the one before may have deleted the
    // window. Events for an id no longer in the map are dropped.
    auto it = state.windows.find(event.xany.window);
    if (it == state.windows.end())
      continue;
    InputEvent input = {};
    if (consumed && isKey)
      input.flags |= InputFlagDeadKey;
    // True when no preedit text is shown at the cursor. A key the input method took is then still
    // passed on, flagged as a dead key; with the position style it is withheld.
    const bool preeditElsewhere =
        !state.inputMethod || (state.inputStyle & (XIMPreeditNothing | XIMPreeditNone));
    if (!consumed || (isKey && preeditElsewhere))
      it->second->translateEvent(event, input);
  }
}

// Only leaves a note for run, which looks at it between passes; whatever else the current pass has
// to do is still done.
void RendererX11::exit(int code) {
  XProcessState& state = xState();
  state.exitRequested = true;
  state.exitCode = code;
}

void RendererX11::deliverKeyText(XKeyEvent& key, InputEvent& input) {
  KeySym symbol = NoSymbol;
  if (input.flags & InputFlagDeadKey) {
    // The input method took the key into a sequence: its text comes with
    // the method's commit, so this event carries the key alone (reading
    // its text here would deliver the commit twice).
    char ignored[4];
    XLookupString(&key, ignored, sizeof ignored, &symbol, nullptr);
    input.keycode = int(symbol);
    if (handler)
      handler->input(this, input);
    return;
  }
  // Xutf8LookupString is defined for key presses only, so releases always take the path at the
  // end.
  if (key.type == KeyPress && inputContext) {
    std::vector<char> text(64);
    Status status = 0;
    int length =
        Xutf8LookupString(inputContext, &key, text.data(), int(text.size()), &symbol, &status);
    // On overflow the call returns the length it needs: a text of 100 bytes gets a buffer of 101
    // and is read again.
    if (status == XBufferOverflow) {
      text.resize(size_t(length) + 1);
      length =
          Xutf8LookupString(inputContext, &key, text.data(), int(text.size()), &symbol, &status);
    }
    if (length > 0 && (status == XLookupChars || status == XLookupBoth)) {
      input.keycode = int(symbol);
      // One event per character: the record holds at most 4 bytes, one
      // UTF-8 sequence.
      const Window id = window;
      // A text of "a" and a two-byte character makes two events with the same keycode. The id is
      // copied beforehand because the handler may delete this object, after which no member may be
      // read.
      for (size_t at = 0; at < size_t(length);) {
        // The limit keeps a sequence that is cut short from being read past the end: a lead byte
        // that promises 3 with 2 left copies 2.
        const size_t n = std::min(utf8SequenceLength(uint8_t(text[at])), size_t(length) - at);
        std::memset(input.text, 0, sizeof input.text);
        std::memcpy(input.text, &text[at], n);
        at += n;
        if (handler)
          handler->input(this, input);
        if (!xState().windows.count(id))
          return;  // the script deleted the window
      }
      return;
    }
  }
  // Reached by releases, by keys without text such as the arrows, and by windows without an input
  // context. A symbol already found above is kept, and unused bytes of the text stay zero.
  char latin1[4] = {0, 0, 0, 0};
  KeySym plain = NoSymbol;
  XLookupString(&key, latin1, sizeof latin1, &plain, nullptr);
  if (symbol == NoSymbol)
    symbol = plain;
  input.keycode = int(symbol);
  std::memcpy(input.text, latin1, sizeof input.text);
  if (handler)
    handler->input(this, input);
}

void RendererX11::translateEvent(XEvent& event, InputEvent& input) {
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      input.type = event.type == KeyPress ? InputKeyPress : InputKeyRelease;
      deliverKeyText(event.xkey, input);
      break;
    case ButtonPress:
    case ButtonRelease:
      input.type = event.type == ButtonPress ? InputButtonPress : InputButtonRelease;
      // X counts device pixels and handlers get logical ones: 301 at scale 1.5 becomes 200.
      input.x = int(event.xbutton.x / scale);
      input.y = int(event.xbutton.y / scale);
      input.button = int(event.xbutton.button);
      if (handler)
        handler->input(this, input);
      break;
    case MotionNotify:
      input.type = InputPointerMove;
      input.x = int(event.xmotion.x / scale);
      input.y = int(event.xmotion.y / scale);
      if (handler)
        handler->input(this, input);
      break;
    case FocusIn:
      if (inputContext)
        XSetICFocus(inputContext);
      break;
    case FocusOut:
      if (inputContext)
        XUnsetICFocus(inputContext);
      break;
    case Expose: {
      const XExposeEvent& e = event.xexpose;
      // The window can be larger than the buffer for a while after a resize; the part beyond the
      // buffer has no pixels to show.
      if (e.x < width && e.y < height)
        expose(e.x, e.y, std::min(e.width, width - e.x), std::min(e.height, height - e.y));
      break;
    }
    case MapNotify:
      // Makes up for a grab that was refused because the window was not viewable yet.
      if (grabPending)
        grabPointer(true);
      break;
    case UnmapNotify:
    case MapRequest:
    case ReparentNotify:
      break;
    case ConfigureNotify: {
      // Dragging an edge queues many of these. The ones already waiting for this window are taken
      // out and only the last is reported, so the handler does not lay out for sizes that are
      // outdated.
      XEvent newest = event;
      while (XCheckTypedWindowEvent(display, window, ConfigureNotify, &newest)) {
      }
      const XConfigureEvent& c = newest.xconfigure;
      if (handler)
        handler->frame(this, int(c.x / scale), int(c.y / scale), unsigned(c.width / scale),
                       unsigned(c.height / scale), false);
      break;
    }
    case ClientMessage:
      if (Atom(event.xclient.data.l[0]) == deleteAtom && handler)
        handler->shouldClose(this);
      break;
    case DestroyNotify:
      // Destroyed from outside (another client, or a window manager ending
      // the client): the id is gone, so nothing may use it again, and the
      // script hears a close request, as from the window manager's close
      // button. The handler may delete this renderer: it comes last.
      if (event.xdestroywindow.window == window) {
        xState().windows.erase(window);
        window = 0;
        if (handler)
          handler->shouldClose(this);
      }
      break;
    default:
      std::cerr << "unhandled X event: " << event.type << std::endl;
      break;
  }
}

void RendererX11::expose(int x, int y, int w, int h) {
  // Back to logical pixels, rounding outwards so that no exposed device
  // pixel is left out; update cuts to the buffer.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (w <= 0 || h <= 0)
    return;
  // At scale 1.5, device pixel 1 alone gives lx 0 and an end of 2 / 1.5, rounded up to 2: logical
  // pixels 0 and 1, which cover device pixels 0 to 2.
  const int lx = int(x / scale), ly = int(y / scale);
  const int lw = int(std::ceil((x + w) / scale)) - lx;
  const int lh = int(std::ceil((y + h) / scale)) - ly;
  if (lw > 0 && lh > 0)
    update(unsigned(lx), unsigned(ly), unsigned(lw), unsigned(lh));
}

VisualLayout RendererX11::visualLayout() const {
  return layoutFromMasks(visual->red_mask, visual->green_mask, visual->blue_mask, depth);
}

void RendererX11::dropImage() {
  if (image) {
    XDestroyImage(image);
    image = nullptr;
  }
}

bool RendererX11::resizeBuffer(unsigned logicalWidth, unsigned logicalHeight) {
  const bool changed = Renderer::resizeBuffer(logicalWidth, logicalHeight);
  // An image made for the old size no longer matches the buffer.
  if (changed)
    dropImage();
  return changed;
}

bool deviceRegion(float scale, int bufferWidth, int bufferHeight, unsigned x, unsigned y,
                  unsigned w, unsigned h, int region[4]) {
  const double dx = double(x) * scale, dy = double(y) * scale;
  double dw = double(w) * scale, dh = double(h) * scale;
  // A start at or beyond the buffer's edge has nothing to draw; the region is left unset then.
  if (dx >= bufferWidth || dy >= bufferHeight)
    return false;
  // Limits the size to what is left of the buffer: with 300 columns and a start at 225, at most 75
  // remain. Doubles are used so that huge unsigned arguments cannot wrap.
  dw = std::min(dw, bufferWidth - std::floor(dx));
  dh = std::min(dh, bufferHeight - std::floor(dy));
  region[0] = int(dx);
  region[1] = int(dy);
  region[2] = int(dw);
  region[3] = int(dh);
  return region[2] > 0 && region[3] > 0;
}

void RendererX11::update(unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!hasWindow() || !pixels)
    return;
  dropImage();
  int region[4];
  if (!deviceRegion(scale, width, height, x, y, w, h, region))
    return;
  // Rows are padded to 32 bits, so bytes_per_line can exceed the pixels' bytes: 3 pixels of 24
  // bits take 12, not 9. Both the allocation and the conversion go by it.
  XImage* whole = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, nullptr,
                               unsigned(width), unsigned(height), 32, 0);
  if (!whole)
    return;
  // The conversion stores whole words in this machine's byte order; Xlib swaps them if the
  // server's differs.
  whole->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  whole->bitmap_bit_order = MSBFirst;
  // Has to come from malloc, because XDestroyImage releases it with free.
  whole->data = static_cast<char*>(std::malloc(size_t(whole->bytes_per_line) * size_t(height)));
  if (!whole->data) {
    XDestroyImage(whole);
    std::cerr << "lumbo: x11: cannot allocate the window image" << std::endl;
    return;
  }
  convertToVisual(pixels, size_t(width) * 4, 0, 0, unsigned(width), unsigned(height),
                  whole->bits_per_pixel, reinterpret_cast<uint8_t*>(whole->data),
                  size_t(whole->bytes_per_line), visualLayout());
  XPutImage(display, window, gc, whole, region[0], region[1], region[0], region[1],
            unsigned(region[2]), unsigned(region[3]));
  XSync(display, False);
  XDestroyImage(whole);  // frees the pixels too
}

void RendererX11::move(int x, int y) {
  if (!hasWindow())
    return;
  // Negative means not asked yet. Setting both to 0 first makes this a single query, even when the
  // window manager does not supply the property.
  if (frameLeft < 0 || frameTop < 0) {
    frameLeft = frameTop = 0;
    Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      if (items == 4 && format == 32) {
        // The order is left, right, top, bottom. Xlib hands out 32-bit items as longs, 8 bytes
        // each on most 64-bit systems, so they must not be read as int.
        const long* values = reinterpret_cast<const long*>(data);
        frameLeft = int(values[0]);
        frameTop = int(values[2]);
      }
      XFree(data);
    }
  }
  // Takes the frame off so that the content, not the decoration, lands at the position: x 100 at
  // scale 1 with a left border of 5 asks for 95.
  XMoveWindow(display, window, int(x * scale) - frameLeft, int(y * scale) - frameTop);
}

void RendererX11::resizeMinMax(unsigned minWidth, unsigned minHeight, unsigned maxWidth,
                               unsigned maxHeight) {
  if (!hasWindow())
    return;
  XSizeHints hints = {};
  hints.flags = USSize | PSize | PMinSize | PMaxSize;
  hints.width = width;  // the size flags are set: give them the current size
  hints.height = height;
  hints.min_width = int(minWidth * scale);
  hints.min_height = int(minHeight * scale);
  hints.max_width = int(maxWidth * scale);
  hints.max_height = int(maxHeight * scale);
  XSetWMNormalHints(display, window, &hints);
}

// Only asks the server and leaves the pixel buffer alone; the new size comes back as a
// ConfigureNotify and reaches the handler's frame.
void RendererX11::resizeWindow(unsigned w, unsigned h) {
  if (!hasWindow())
    return;
  auto device = [this](unsigned logical) {
    // X accepts neither 0 nor more than the limit, so 0 becomes 1. The product is a double, which
    // keeps a large size from wrapping to a small one.
    return unsigned(std::clamp(double(logical) * scale, 1.0, double(kLargestWindow)));
  };
  XResizeWindow(display, window, device(w), device(h));
}

// Tells the input method where to show the text being composed, which only the position style
// makes use of.
void RendererX11::setInputPos(unsigned x, unsigned y, unsigned, unsigned) {
  if (!hasWindow() || !inputContext || !(xState().inputStyle & XIMPreeditPosition))
    return;
  XPoint spot;
  spot.x = short(x * scale);
  spot.y = short(y * scale);
  XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
  XSetICValues(inputContext, XNPreeditAttributes, preedit, nullptr);
  XFree(preedit);
}

void RendererX11::setTitle(const char* utf8) {
  if (!hasWindow() || !utf8)
    return;
  // Sets the title twice: the old property has no declared UTF-8 encoding, and window managers
  // that know the newer one prefer it.
  XStoreName(display, window, utf8);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8), int(std::strlen(utf8)));
}

void RendererX11::setHidden(bool hidden) {
  if (!hasWindow())
    return;
  if (hidden)
    XUnmapWindow(display, window);
  else
    XMapWindow(display, window);
  XSync(display, False);
}

void RendererX11::setDecoration(bool decorated) {
  if (!hasWindow())
    return;
  const Atom hintsAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // Items of format 32 are passed as longs whatever the size of a long. The third one carries the
  // choice.
  long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
  XChangeProperty(display, window, hintsAtom, hintsAtom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

void RendererX11::setFloating(bool floating) {
  if (!hasWindow())
    return;
  XSetWindowAttributes attributes = {};
  // The window manager leaves such a window alone. It looks at the flag when the window is mapped,
  // so a change on a visible window shows at its next mapping.
  attributes.override_redirect = floating ? True : False;
  XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
}

void RendererX11::grabPointer(bool grab) {
  if (!hasWindow())
    return;
  if (grab) {
    // Lets the server work through earlier requests first, a mapping among them, so that the grab
    // meets the window's current state.
    XSync(display, False);
    const int result = XGrabPointer(display, window, False,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // Only this refusal is worth another try, which follows at MapNotify; any other is reported
    // and given up. Releasing the pointer also cancels a grab still waiting.
    grabPending = result == GrabNotViewable;
    if (result != GrabSuccess && result != GrabNotViewable)
      std::cerr << "grab failed: " << result << std::endl;
  } else {
    grabPending = false;
    if (!XUngrabPointer(display, CurrentTime))
      std::cerr << "ungrab failed" << std::endl;
  }
}

namespace {

// An empty name never selects this backend, since lookup passes over "x11"; it has to be asked for
// by name.
class X11Factory : public RendererFactory {
 public:
  X11Factory() : RendererFactory("x11") {}
  std::string description() override { return "x11 bitmap based renderer (not recommended)"; }
  Renderer* create() override { return new RendererX11(); }
};

X11Factory x11Factory;

}  // namespace

}  // namespace lumbo::renderers
