// The classes Transform and Path.
#include "PathBindings.hh"

#include <agg_bounding_rect.h>

#include <array>
#include <cmath>
#include <string>

#include "ScriptBinding.hh"
#include "ScriptCanvas.hh"

namespace lumbo::bindings {

using ScriptBinding::bound;
using ScriptBinding::Optional;
using ScriptBinding::Pushed;

// Gives scripts two kinds of object, a matrix and a path, by wrapping small C++ functions with
// bound and listing them in tables that the two register functions publish under Lumbo. Transform
// methods change the matrix in place, so the order of calls shapes the result. Path methods work
// on the path's stored vertices or on its line style. The argument readers that come first are
// visible outside this unit, so that drawing code can parse transforms and line styles in the same
// way.
const ScriptTransform* optionalTransform(lua_State* L, int index) {
  if (!LuaWrapper::isPresent(L, index))
    return nullptr;
  return LuaWrapper::checkObject<ScriptTransform>(L, index);
}

// The object itself is argument 1, so cap, join and miter limit are 2, 3 and 4. An absent argument
// leaves its field as it was: a call with only a cap changes only the cap.
void readLineStyle(lua_State* L, LineStyle& style) {
  if (LuaWrapper::isPresent(L, 2))
    canvas::setLineCap(style, LuaWrapper::check<std::string>(L, 2));
  if (LuaWrapper::isPresent(L, 3))
    canvas::setLineJoin(style, LuaWrapper::check<std::string>(L, 3));
  if (LuaWrapper::isPresent(L, 4))
    style.miterLimit = float(LuaWrapper::check<double>(L, 4));
}

void readLineDash(lua_State* L, LineStyle& style) {
  std::vector<double> values;
  // The list ends at the first absent argument, so anything after a gap is not read. Each number
  // is narrowed to float precision although the list holds doubles.
  for (int i = 2; LuaWrapper::isPresent(L, i); ++i)
    values.push_back(float(LuaWrapper::check<double>(L, i)));
  canvas::setLineDash(style, std::move(values));
}

namespace {

// --- Transform ---------------------------------------------------------------

ScriptTransform* newTransform() {
  return new ScriptTransform;
}

ScriptTransform* newWithTransform(ScriptTransform& other) {
  // The new object is a copy; later changes to one do not reach the other.
  return new ScriptTransform(other);
}

void resetTransform(ScriptTransform& t) {
  t.reset();
}

void setTransform(ScriptTransform& t, Finite sx, Finite shy, Finite shx, Finite sy, Finite tx,
                  Finite ty) {
  // Replaces the whole matrix, whatever it held before.
  t = agg::trans_affine(sx, shy, shx, sy, tx, ty);
}

Pushed getTransform(lua_State* L, ScriptTransform& t) {
  // The order is that of the arguments of set, so the six results can be passed straight back to
  // it. The count returned below must match the numbers pushed here.
  for (double v : {t.sx, t.shy, t.shx, t.sy, t.tx, t.ty})
    lua_pushnumber(L, v);
  return {6};
}

void rotate(ScriptTransform& t, Finite angle) {
  // AGG takes the angle in radians and applies the turn after what the matrix already does.
  t.rotate(angle);
}

void scale(ScriptTransform& t, Finite sx, Optional<Finite> sy) {
  // The scale also acts on the translation already held: translate by 10, then scale by 2, takes x
  // = 0 to 20, while the opposite order takes it to 10.
  t.scale(sx, sy.value_or(sx));
}

void translate(ScriptTransform& t, Finite dx, Finite dy) {
  t.translate(dx, dy);
}

std::pair<double, double> transformPoint(ScriptTransform& t, double x, double y) {
  // AGG writes the result back through the pointers; x and y are this function's own copies, so
  // they can be overwritten and returned.
  t.transform(&x, &y);
  return {x, y};
}

std::pair<double, double> scaling(ScriptTransform& t) {
  double x, y;
  // AGG takes the rotation out before it measures, so a matrix scaled by 2 and turned by a quarter
  // still reports about 2 for both factors.
  t.scaling(&x, &y);
  return {x, y};
}

double rotation(ScriptTransform& t) {
  return t.rotation();
}

std::pair<double, double> translation(ScriptTransform& t) {
  double x, y;
  t.translation(&x, &y);
  return {x, y};
}

void multiply(ScriptTransform& t, ScriptTransform& other) {
  // The other matrix takes effect after this one, so swapping the two generally gives a different
  // result.
  t.multiply(other);
}

void invert(ScriptTransform& t) {
  t.invert();
}

const ScriptBinding::Method transformClassFunctions[] = {
    {"new", bound<newTransform>},
    {"newWithTransform", bound<newWithTransform>},
};

const ScriptBinding::Method transformMethods[] = {
    {"delete", ScriptBinding::deleteObject<ScriptTransform>},
    {"__gc", ScriptBinding::deleteObject<ScriptTransform>},
    {"reset", bound<resetTransform>},
    {"set", bound<setTransform>},
    {"get", bound<getTransform>},
    {"rotate", bound<rotate>},
    {"scale", bound<scale>},
    {"translate", bound<translate>},
    {"transform", bound<transformPoint>},
    {"scaling", bound<scaling>},
    {"rotation", bound<rotation>},
    {"translation", bound<translation>},
    {"multiply", bound<multiply>},
    {"invert", bound<invert>},
};

// --- Path --------------------------------------------------------------------

ScriptPath* newPath() {
  return new ScriptPath;
}

void moveTo(ScriptPath& p, Finite x, Finite y) {
  p.storage.move_to(x, y);
}
void lineTo(ScriptPath& p, Finite x, Finite y) {
  p.storage.line_to(x, y);
}
void lineRel(ScriptPath& p, Finite dx, Finite dy) {
  // AGG adds the offsets to the last vertex: from (10, 10), an offset of (5, 0) draws to (15, 10).
  p.storage.line_rel(dx, dy);
}
void arcRel(ScriptPath& p, Finite rx, Finite ry, Finite angle, bool large, bool sweep, Finite dx,
            Finite dy) {
  p.storage.arc_rel(rx, ry, angle, large, sweep, dx, dy);
}
void arcTo(ScriptPath& p, Finite rx, Finite ry, Finite angle, bool large, bool sweep, Finite x,
           Finite y) {
  // The angle is in radians; large picks the longer arc and sweep the direction. With no current
  // vertex to start from, AGG only moves to the end point.
  p.storage.arc_to(rx, ry, angle, large, sweep, x, y);
}
void transformPath(ScriptPath& p, ScriptTransform& t) {
  p.transform(t);
}
void curve3(ScriptPath& p, Finite x1, Finite y1, Finite x, Finite y) {
  p.storage.curve3(x1, y1, x, y);
}
void curve3Rel(ScriptPath& p, Finite dx1, Finite dy1, Finite dx, Finite dy) {
  // Both offsets count from the last vertex, not from each other: from x = 10, dx1 = 5 and dx = 10
  // put the control point at 15 and the end at 20.
  p.storage.curve3_rel(dx1, dy1, dx, dy);
}
void curve4(ScriptPath& p, Finite x1, Finite y1, Finite x2, Finite y2, Finite x, Finite y) {
  p.storage.curve4(x1, y1, x2, y2, x, y);
}
void curve4Rel(ScriptPath& p, Finite dx1, Finite dy1, Finite dx2, Finite dy2, Finite dx,
               Finite dy) {
  p.storage.curve4_rel(dx1, dy1, dx2, dy2, dx, dy);
}
void rect(ScriptPath& p, Finite x1, Finite y1, Finite x2, Finite y2) {
  p.rect(x1, y1, x2, y2);
}
void roundedRect(ScriptPath& p, Finite x1, Finite y1, Finite x2, Finite y2, Finite radius,
                 Optional<Finite> r7, Optional<Finite> r8, Optional<Finite> r9) {
  std::optional<std::array<double, 3>> more;
  // The three further radii count only together; if one is missing, the others are ignored and
  // radius alone is passed on.
  if (r7 && r8 && r9)
    more = std::array<double, 3>{*r7, *r8, *r9};
  p.roundedRect(x1, y1, x2, y2, radius, more);
}
void close(ScriptPath& p) {
  p.close();
}
void clear(ScriptPath& p) {
  // Only the vertices go; the line style and dashes belong to p.style and stay for the next
  // outline.
  p.storage.remove_all();
}
std::pair<double, double> getLast(ScriptPath& p) {
  double x, y;
  p.getLast(x, y);
  return {x, y};
}
bool isEmpty(ScriptPath& p) {
  return p.isEmpty();
}
void clip(ScriptPath& p, ScriptPath& other, bool evenOdd) {
  p.clip(other, evenOdd);
}
void strokePath(ScriptPath& p, Finite width) {
  p.strokePath(width);
}
Pushed getBounds(lua_State* L, ScriptPath& p) {
  for (double v : p.bounds())
    lua_pushnumber(L, v);
  return {4};
}
void addToPath(ScriptPath& p, ScriptPath& target) {
  p.addToPath(target);
}
void setLineStyle(lua_State* L, ScriptPath& p) {
  // Reads straight into the path's own style, so what the script leaves out keeps its earlier
  // value.
  readLineStyle(L, p.style);
}
void setLineDash(lua_State* L, ScriptPath& p) {
  readLineDash(L, p.style);
}

const ScriptBinding::Method pathClassFunctions[] = {
    {"new", bound<newPath>},
};

const ScriptBinding::Method pathMethods[] = {
    {"delete", ScriptBinding::deleteObject<ScriptPath>},
    {"__gc", ScriptBinding::deleteObject<ScriptPath>},
    {"moveTo", bound<moveTo>},
    {"lineTo", bound<lineTo>},
    {"lineRel", bound<lineRel>},
    {"arcRel", bound<arcRel>},
    {"arcTo", bound<arcTo>},
    {"transform", bound<transformPath>},
    {"curve3", bound<curve3>},
    {"curve3Rel", bound<curve3Rel>},
    {"curve4", bound<curve4>},
    {"curve4Rel", bound<curve4Rel>},
    {"rect", bound<rect>},
    {"roundedRect", bound<roundedRect>},
    {"close", bound<close>},
    {"reset", bound<clear>},
    {"clear", bound<clear>},
    {"getLast", bound<getLast>},
    {"isEmpty", bound<isEmpty>},
    {"clip", bound<clip>},
    {"strokePath", bound<strokePath>},
    {"getBounds", bound<getBounds>},
    {"addToPath", bound<addToPath>},
    {"setLineStyle", bound<setLineStyle>},
    {"setLineDash", bound<setLineDash>},
};

}  // namespace

// Class functions such as new are called without an object, while the methods take the object as
// their first argument, hence two separate tables.
void registerTransformClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptTransform>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptTransform>(L, transformClassFunctions);
  ScriptBinding::registerMethods<ScriptTransform>(L, transformMethods);
}

void registerPathClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptPath>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptPath>(L, pathClassFunctions);
  ScriptBinding::registerMethods<ScriptPath>(L, pathMethods);
}

}  // namespace lumbo::bindings
