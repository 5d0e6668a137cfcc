/*
 * Finds font faces, makes one current at a size, and hands out cached glyphs. Fonts::open gets a
 * face from given bytes, from a remembered answer or from fontconfig, and returns a FontKey naming
 * the file or kept bytes; select brings that key back later without asking fontconfig. glyph and
 * fetched record the last two glyphs, which kerning then reads. selected_ and loaded_ mirror the
 * engine's state, so a step that changes or replaces the engine must update or clear them.
 */
#include "canvas/Fonts.hh"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>

namespace lumbo::canvas {

namespace {

// Answers of fontconfig by family + ":" + style, kept until exit: a lookup
// is slow and its answer does not change while the program runs.
std::map<std::string, font_engine_fontconfig_base::font_ref>& fontMap() {
  static std::map<std::string, font_engine_fontconfig_base::font_ref> map;
  return map;
}

// Nothing erases an entry, and a std::map leaves its elements in place when others are added, so
// the data pointer that loadFace passes on stays valid as more fonts are kept.
std::map<std::string, std::string>& memoryFaces() {
  static std::map<std::string, std::string> faces;  // face name -> bytes
  return faces;
}

int lookups = 0;

// Whether one of the font's family names is `family`, case ignored.
// fontconfig answers every lookup with its nearest font, of another family
// when it has none of the one asked for; such a font is not the one asked
// for.
bool hasFamily(FcPattern* font, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0)
      return true;
  return false;
}

std::unique_ptr<Fonts>& instance() {
  static std::unique_ptr<Fonts> fonts;
  return fonts;
}

}  // namespace

FontconfigSession::FontconfigSession() {
  FcInit();
}

FontconfigSession::~FontconfigSession() {
  FcFini();
}

int font_engine_fontconfig_base::fontconfigLookups() {
  return lookups;
}

const std::string& font_engine_fontconfig_base::keepBytes(const char* memory, long size) {
  auto& memoryFaces_ = memoryFaces();
  const std::string_view bytes(memory, size_t(size));
  char name[64];
  std::snprintf(name, sizeof name, "memory:%016zx:%ld", std::hash<std::string_view>()(bytes), size);
  // Equal hashes of different bytes get names of their own.
  std::string key = name;
  // Ends at the first key that is free or already holds these bytes, so the same font given twice
  // is stored once. Different bytes under a taken name get the suffix #1, then #2.
  for (int n = 1;; ++n) {
    auto found = memoryFaces_.find(key);
    if (found == memoryFaces_.end())
      return memoryFaces_.emplace(key, std::string(bytes)).first->first;
    if (found->second == bytes)
      return found->first;
    key = std::string(name) + "#" + std::to_string(n);
  }
}

bool font_engine_fontconfig_base::load_font(const char* family, const char* style,
                                            FamilyMatch match, agg::glyph_rendering kind,
                                            const char* memory, long size, font_ref* loaded) {
  if (memory && size > 0) {
    const std::string& name = keepBytes(memory, size);
    if (!loadFace(name, 0, kind))
      return false;
    if (loaded)
      *loaded = font_ref{name, 0};
    return true;
  }

  // Substitute answers get a key of their own: they may name a font of another family, which an
  // exact lookup must refuse.
  const std::string key =
      std::string(family) + ":" + style + (match == FamilyMatch::substitute ? ":substitute" : "");
  auto& map = fontMap();
  auto known = map.find(key);
  // A remembered face that no longer loads falls through to a new lookup, whose answer replaces
  // it.
  if (known != map.end() && loadFace(known->second.file, known->second.index, kind)) {
    if (loaded)
      *loaded = known->second;
    return true;
  }

  ++lookups;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  bool found = false;
  for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
    if (match == FamilyMatch::exact && !hasFamily(fonts->fonts[i], family))
      continue;
    FcPattern* font = FcFontRenderPrepare(nullptr, pattern, fonts->fonts[i]);
    if (!font)
      continue;
    FcBool scalable;
    FcChar8* file = nullptr;
    int index = 0;
    // Only a font that says it is not scalable is turned away by the first test; one without that
    // property passes. loadFace is part of the condition, so a file that does not open lets the
    // loop try the next candidate.
    if (!(FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) &&
        FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch &&
        loadFace(reinterpret_cast<const char*>(file), index, kind)) {
      // file points into the pattern, so the name is copied before FcPatternDestroy frees it.
      font_ref ref{reinterpret_cast<const char*>(file), index};
      map[key] = ref;
      if (loaded)
        *loaded = ref;
      found = true;
    }
    FcPatternDestroy(font);
  }
  if (fonts)
    FcFontSetDestroy(fonts);
  FcPatternDestroy(pattern);
  return found;
}

bool font_engine_fontconfig_base::loadFace(const std::string& name, int index,
                                           agg::glyph_rendering kind) {
  auto kept = memoryFaces().find(name);
  const bool loaded =
      kept != memoryFaces().end()
          ? font_engine_freetype_base::load_font(name.c_str(), 0, kind, kept->second.data(),
                                                 long(kept->second.size()))
          : font_engine_freetype_base::load_font(name.c_str(), unsigned(index), kind);
  if (loaded)
    open_.insert(name);
  return loaded;
}

Fonts::Fonts()
    : engine_(std::make_unique<font_engine_fontconfig_base>()),
      cache_(std::make_unique<GlyphCache>(*engine_, kMaxCachedFonts + 1)) {}

// Returns at once while the face is open already or fewer than kMaxFaces are. The font numbers and
// fetched glyphs survive the exchange, since they refer to fonts by key and not by pointer.
void Fonts::makeRoom(const std::string& face) {
  if (!engine_->full(face))
    return;
  cache_.reset();
  engine_ = std::make_unique<font_engine_fontconfig_base>();
  cache_ = std::make_unique<GlyphCache>(*engine_, kMaxCachedFonts + 1);
  cachedFonts_.clear();
  selected_.reset();
  loaded_.reset();
}

void Fonts::cacheCurrentFont() {
  const std::string signature = engine_->font_signature();
  if (cachedFonts_.count(signature))
    return;
  // The signature changes with the size, so one face used at 33 sizes gets here: the new cache
  // starts with the 33rd.
  if (cachedFonts_.size() >= kMaxCachedFonts) {
    cache_ = std::make_unique<GlyphCache>(*engine_, kMaxCachedFonts + 1);
    cachedFonts_.clear();
  }
  cachedFonts_.insert(signature);
}

// The cache goes first: it refers to the engine.
Fonts::~Fonts() {
  cache_.reset();
  engine_.reset();
}

Fonts& Fonts::get() {
  if (!instance())
    instance().reset(new Fonts);
  return *instance();
}

void Fonts::shutdown() {
  // The map of answers and the kept bytes are outside the instance, so keys made before can still
  // be selected after the next get().
  instance().reset();
}

namespace {

// FreeType takes sizes in 26.6 fixed point; beyond this a size is no font
// size but a fault, and would not fit.
bool usableSize(double size) {
  return size > 0 && size <= 10000;
}

}  // namespace

std::optional<FontKey> Fonts::open(const std::string& family, const std::string& style, double size,
                                   bool hinting, const std::string& data, double* ascender,
                                   double* descender, FamilyMatch match) {
  if (!usableSize(size))
    return std::nullopt;
  // A lookup opens at most one more face.
  if (engine_->full())
    makeRoom(std::string());
  // Whatever happens, the engine's current face is no longer a known one.
  selected_.reset();
  loaded_.reset();
  font_engine_fontconfig_base& e = *engine_;
  e.hinting(hinting);
  e.flip_y(true);
  e.height(size);
  font_engine_fontconfig_base::font_ref ref;
  if (!e.load_font(family.c_str(), style.c_str(), match, agg::glyph_ren_outline, data.data(),
                   long(data.size()), &ref))
    return std::nullopt;
  // Set again with the new face current, before its signature, ascender and descender are read.
  e.height(size);
  loaded_ = LoadedFace{ref.file, ref.index, hinting};
  FontKey key{ref.file, ref.index, size, hinting};
  selected(key);
  cacheCurrentFont();
  if (ascender)
    *ascender = e.ascender();
  if (descender)
    *descender = e.descender();
  return key;
}

std::optional<FontKey> Fonts::openFile(const std::string& file, double size, bool hinting) {
  FontKey key{file, 0, size, hinting};
  if (!usableSize(size) || !select(key))
    return std::nullopt;
  return key;
}

bool Fonts::select(const FontKey& key) {
  if (selected_ && *selected_ == key)
    return true;
  selected_.reset();
  // May replace the engine and clear loaded_, so it comes before the reference to the engine is
  // taken and before loaded_ is tested.
  makeRoom(key.face);
  font_engine_fontconfig_base& e = *engine_;
  if (loaded_ && loaded_->face == key.face && loaded_->index == key.index &&
      loaded_->hinting == key.hinting) {
    e.height(key.height);
  } else {
    // Cleared first, so a failed load does not leave the old face recorded as current.
    loaded_.reset();
    e.hinting(key.hinting);
    e.flip_y(true);
    e.height(key.height);
    if (!e.loadFace(key.face, key.index, agg::glyph_ren_outline))
      return false;
    e.height(key.height);
    loaded_ = LoadedFace{key.face, key.index, key.hinting};
  }
  selected(key);
  cacheCurrentFont();
  return true;
}

void Fonts::selected(const FontKey& key) {
  // number may call keepFetchedFonts, which clears selected_, so selected_ is set after it.
  selectedNumber_ = number(key);
  selected_ = key;
}

int Fonts::number(const FontKey& key) {
  if (lastNumber_ >= 0 && size_t(lastNumber_) < fonts_.size() && fonts_[size_t(lastNumber_)] == key)
    return lastNumber_;
  auto known = std::find(fonts_.begin(), fonts_.end(), key);
  if (known == fonts_.end()) {
    // With 64 fonts numbered, a 65th first cuts the list to the two or fewer still needed, then
    // takes the next number, at most 2.
    if (fonts_.size() >= kMaxNumberedFonts)
      keepFetchedFonts();
    fonts_.push_back(key);
    known = fonts_.end() - 1;
  }
  return lastNumber_ = int(known - fonts_.begin());
}

void Fonts::keepFetchedFonts() {
  std::vector<FontKey> kept;
  for (std::optional<Fetched>* fetched : {&previous_, &last_}) {
    if (!*fetched)
      continue;
    const FontKey& font = fonts_[size_t((*fetched)->font)];
    // Two glyphs of one font must share an entry, because kerning compares numbers: fonts 5 and 9
    // become 0 and 1, while 9 and 9 both become 0.
    auto at = std::find(kept.begin(), kept.end(), font);
    if (at == kept.end())
      at = kept.insert(kept.end(), font);
    (*fetched)->font = int(at - kept.begin());
  }
  fonts_ = std::move(kept);
  // The numbers changed: the current font gets its own again when next
  // selected.
  lastNumber_ = -1;
  selected_.reset();
}

const agg::glyph_cache* Fonts::glyph(const FontKey& key, unsigned code) {
  if (!select(key))
    return nullptr;
  const agg::glyph_cache* found = cache_->glyph(code);
  if (!found)
    return nullptr;
  previous_ = last_;
  last_ = Fetched{selectedNumber_, found->glyph_index};
  return found;
}

void Fonts::fetched(const FontKey& key, unsigned index) {
  previous_ = last_;
  last_ = Fetched{number(key), index};
}

const agg::glyph_cache* Fonts::metrics(const FontKey& key, unsigned code) {
  return select(key) ? cache_->glyph(code) : nullptr;
}

void Fonts::kerning(double& dx, double& dy) {
  // dx and dy stay unchanged unless both glyphs are of one font. That font is selected again
  // because metrics or open may have made another current. The key is an element of fonts_ and so
  // has its number already, so selecting it does not change the list.
  if (!previous_ || !last_ || previous_->font != last_->font ||
      !select(fonts_[size_t(last_->font)]))
    return;
  engine_->add_kerning(previous_->index, last_->index, &dx, &dy);
}

}  // namespace lumbo::canvas
