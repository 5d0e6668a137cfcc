// The one font engine of the program: FreeType faces through AGG's font
// engine, found by family and style through fontconfig (answers remembered
// in the font map), and the one glyph cache over it. Every drawing surface,
// the Text objects and the text drawing into images use it; it is made at
// first use so that programs that draw no text never start fontconfig.
//
// Nothing outside keeps a pointer into the glyph cache: a later glyph of
// another font may evict it. Callers keep a FontKey and a glyph code and
// look the glyph up at the moment they draw or measure.
#pragma once

#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumbo::canvas {

// Starts fontconfig before the font engine exists and stops it after the
// engine has released its faces.
struct FontconfigSession {
  FontconfigSession();
  ~FontconfigSession();
};

// At most this many faces are open and this many fonts (face and size)
// cached. AGG's own eviction moves its tables with overlapping memcpy, so it
// is never reached: the engine or cache is made anew instead (nothing keeps
// pointers into them).
constexpr unsigned kMaxFaces = 32, kMaxCachedFonts = 32;

// At most this many fonts are numbered for the fetched glyphs (a script may
// select any number of sizes over its run).
constexpr size_t kMaxNumberedFonts = 64;

// Whether a family lookup takes the font fontconfig offers in place of a
// family that is not installed: a script asking for a family by name wants
// that family or a refusal; drawing with a default family wants a font.
enum class FamilyMatch { exact, substitute };

// AGG's FreeType engine with 32-bit outline coordinates (glyphs of any
// height keep their shape) and face lookup by family and style.
class font_engine_fontconfig_base : public agg::font_engine_freetype_int32 {
 public:
  struct font_ref {
    std::string file;
    int index = 0;
  };

  font_engine_fontconfig_base() : agg::font_engine_freetype_int32(kMaxFaces + 1) {}

  using agg::font_engine_freetype_base::load_font;
  // With font bytes (`size` > 0) the face comes from them, whatever the
  // family names; else the font map's answer for the family, style and
  // match, else fontconfig's best scalable match, which the map then
  // remembers: of that family (its name compared without case) for
  // FamilyMatch::exact, of any family for FamilyMatch::substitute. On
  // success `loaded` names the face for load_font(name, index, ...).
  bool load_font(const char* family, const char* style, FamilyMatch match,
                 agg::glyph_rendering kind, const char* memory, long size,
                 font_ref* loaded = nullptr);

  // Loads a face by the name that load_font gave: a file, or bytes kept here.
  bool loadFace(const std::string& name, int index, agg::glyph_rendering kind);

  // How many times fontconfig was asked (the map answers the rest).
  static int fontconfigLookups();
  // Whether loading the face would open one more than kMaxFaces.
  bool full(const std::string& face) const {
    return open_.size() >= kMaxFaces && !open_.count(face);
  }
  bool full() const { return open_.size() >= kMaxFaces; }

 private:
  // Face name under which a copy of the bytes is kept until exit: FreeType
  // reads a memory face's bytes while it is open, and the caller's bytes (a
  // script string) may go at any time.
  static const std::string& keepBytes(const char* memory, long size);

  std::set<std::string> open_;  // names of the faces loaded
};

typedef agg::font_cache_manager<agg::font_engine_freetype_int32> GlyphCache;

// A face at a size: what a Text selects, and all that is needed to select
// it again later.
struct FontKey {
  std::string face;  // file name, or the name of bytes the engine keeps
  int index = 0;
  double height = 0;
  bool hinting = true;
  bool operator==(const FontKey& o) const {
    return face == o.face && index == o.index && height == o.height && hinting == o.hinting;
  }
};

struct GlyphMetrics {
  double advanceX = 0, advanceY = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool outline = false;
};

class Fonts : private FontconfigSession {
 public:
  // The one engine and cache, made at the first call.
  static Fonts& get();
  // Releases the engine (its faces, then fontconfig) and the cache; the
  // next get() makes them anew. Without a call they are released at exit.
  static void shutdown();

  font_engine_fontconfig_base& engine() { return *engine_; }
  GlyphCache& cache() { return *cache_; }

  // Finds the face (from `data` when not empty) and sets the size; null
  // when no face loads. Ascender and descender are the engine's at the size.
  std::optional<FontKey> open(const std::string& family, const std::string& style, double size,
                              bool hinting, const std::string& data, double* ascender,
                              double* descender, FamilyMatch match = FamilyMatch::exact);
  // A font file, face 0.
  std::optional<FontKey> openFile(const std::string& file, double size, bool hinting);
  // Makes the key's face and size the engine's current ones.
  bool select(const FontKey& key);
  // The glyph of a code point in the key's font, valid until the next call
  // into the engine or cache; null when none can be made. A character the
  // font lacks gives its "not defined" glyph, of glyph index 0.
  const agg::glyph_cache* glyph(const FontKey& key, unsigned code);
  // The same glyph for its metrics (advance, bounds): not counted as
  // fetched, so kerning stays between the last two glyphs fetched.
  const agg::glyph_cache* metrics(const FontKey& key, unsigned code);
  // Records the glyph of that index in the key's font as fetched, as
  // glyph() does, for one whose metrics the caller kept.
  void fetched(const FontKey& key, unsigned index);
  // Kerning between the last two glyphs fetched, when they are of one font.
  void kerning(double& dx, double& dy);
  // How many fonts are numbered now (at most kMaxNumberedFonts).
  size_t numberedFonts() const { return fonts_.size(); }

  ~Fonts();

 private:
  Fonts();

  // A fresh engine and cache when the faces about to be loaded would be too
  // many; then the cache's room for the engine's current font.
  void makeRoom(const std::string& face);
  void cacheCurrentFont();

  std::unique_ptr<font_engine_fontconfig_base> engine_;
  std::unique_ptr<GlyphCache> cache_;
  std::set<std::string> cachedFonts_;  // signatures the cache holds
  // Marks `key` as the engine's current font.
  void selected(const FontKey& key);
  // The key's number, given to it now when it has none.
  int number(const FontKey& key);

  std::optional<FontKey> selected_;
  // The face the engine has loaded, with the hinting it was loaded with:
  // selecting another size of it only sets the height (font after font of
  // one face is the common case, and loading is slow).
  struct LoadedFace {
    std::string face;
    int index = 0;
    bool hinting = true;
  };
  std::optional<LoadedFace> loaded_;
  // The fonts selected, numbered, so that a glyph fetched names its font by
  // number: fetching copies no file name. Only the fonts of the last two
  // glyphs fetched must keep theirs; when a new font would be one more than
  // kMaxNumberedFonts, the others are dropped and those two renumbered.
  std::vector<FontKey> fonts_;
  int selectedNumber_ = -1, lastNumber_ = -1;
  // The last two glyphs fetched: font number and glyph index.
  struct Fetched {
    int font = -1;
    unsigned index = 0;
  };
  std::optional<Fetched> previous_, last_;
  void keepFetchedFonts();
};

}  // namespace lumbo::canvas
