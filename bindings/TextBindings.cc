// The class Text: a font at a size and one selected glyph, to measure and
// draw text glyph by glyph.
#include "TextBindings.hh"

#include "ScriptBinding.hh"
#include "ScriptCanvas.hh"

namespace lumbo::bindings {

using ScriptBinding::bound;
using ScriptBinding::Optional;

namespace {

// Every script Text is made here; both the method "delete" and the garbage collector's "__gc" end
// in deleteObject, which is its counterpart.
ScriptText* newText() {
  return new ScriptText;
}

// Only stores the flag; a font that is already set is not set again here.
void setHinting(ScriptText& t, bool hinting) {
  t.hinting = hinting;
}

// An absent `data` reaches the font code as an empty string, so that code sees no difference
// between a missing argument and an empty one.
bool setFont(ScriptText& t, ScriptBinding::CString family, ScriptBinding::CString style,
             double size, Optional<std::string> data) {
  return t.setFont(family, style, size, data.value_or(std::string()));
}

std::pair<double, double> getAscenderDescender(ScriptText& t) {
  return {t.ascender, t.descender};
}

bool selectGlyph(ScriptText& t, unsigned code) {
  return t.selectGlyph(code);
}

std::pair<double, double> getAdvancements(ScriptText& t) {
  return t.advance();
}

std::pair<double, double> getKerning(ScriptText& t) {
  return t.kerning();
}

ScriptBinding::Pushed getBounds(lua_State* L, ScriptText& t) {
  // Pushes the bounds in their own order; the count returned below has to equal the number of
  // values pushed.
  for (int v : t.bounds())
    lua_pushnumber(L, v);
  return {4};
}

// Both coordinates are checked while the arguments are read, so a NaN or an infinity raises the
// argument error before the path is touched.
bool addToPath(ScriptText& t, Finite x, Finite y, ScriptPath& path) {
  return t.addToPath(x, y, path);
}

const ScriptBinding::Method textClassFunctions[] = {
    {"new", bound<newText>},
};

const ScriptBinding::Method textMethods[] = {
    {"delete", ScriptBinding::deleteObject<ScriptText>},
    {"__gc", ScriptBinding::deleteObject<ScriptText>},
    {"setHinting", bound<setHinting>},
    {"setFont", bound<setFont>},
    {"getAscenderDescender", bound<getAscenderDescender>},
    {"selectGlyph", bound<selectGlyph>},
    {"getAdvancements", bound<getAdvancements>},
    {"getKerning", bound<getKerning>},
    {"getBounds", bound<getBounds>},
    {"addToPath", bound<addToPath>},
};

}  // namespace

// The class itself is registered first, then the constructor table and the method table are added
// to it.
void registerTextClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptText>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptText>(L, textClassFunctions);
  ScriptBinding::registerMethods<ScriptText>(L, textMethods);
}

}  // namespace lumbo::bindings
