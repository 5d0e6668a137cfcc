// The drawing methods of Image: paths filled, stroked or painted with
// another image straight into the image's pixels, with the image's own
// colour, line style and transform.
#include "ImageDrawing.hh"

#include "PathBindings.hh"
#include "ScriptCanvas.hh"
#include "ScriptImage.hh"
#include "canvas/ImagePaint.hh"
#include "canvas/Surface.hh"

namespace lumbo::bindings::ImageDrawing {

namespace {

// Keeps drawing state on the image and turns it into canvas arguments at the moment of each draw.
// color, setLineStyle, setLineDash and setTransform only store values in the image. fillPath,
// strokePath and fillPathImage read them through transformOf and styleOf, so a script must set its
// state before it draws, and a later change leaves pixels already painted as they are.
agg::trans_affine transformOf(const ScriptImage& image) {
  const double* t = image.transform;
  return agg::trans_affine(t[0], t[1], t[2], t[3], t[4], t[5]);
}

LineStyle styleOf(const ScriptImage& image) {
  LineStyle style;
  style.cap = image.lineCap;
  style.join = image.lineJoin;
  style.miterLimit = image.miterLimit;
  style.dashStart = image.dashStart;
  style.dashes.assign(image.dashes.begin(), image.dashes.end());
  return style;
}

}  // namespace

void fillPath(ScriptImage& image, ScriptPath& path, std::optional<int> rule) {
  canvas::fillPath(image, path, transformOf(image), rule.value_or(0),
                   {image.r, image.g, image.b, image.a});
}

void strokePath(ScriptImage& image, ScriptPath& path, Finite width) {
  canvas::strokePath(image, path, transformOf(image), styleOf(image), width,
                     {image.r, image.g, image.b, image.a});
}

void color(ScriptImage& image, double r, double g, double b, double a) {
  image.r = r;
  image.g = g;
  image.b = b;
  image.a = a;
}

void fillPathImage(lua_State* L, ScriptImage& image, ScriptPath& path, ScriptImage& paint,
                   std::optional<double> opacity) {
  const ScriptTransform* placement = optionalTransform(L, 5);
  const bool filter = LuaWrapper::isPresent(L, 6) ? LuaWrapper::check<bool>(L, 6) : true;
  const agg::trans_affine drawing = transformOf(image);
  // The canvas gets an inverse, as ~ on an AGG matrix returns an inverted copy. Without a
  // placement the paint follows the drawing transform: a drawing scale of 2 gives a matrix that
  // takes 10 to 5. A given placement is used alone, not combined with the drawing transform.
  const agg::trans_affine matrix = placement ? ~*placement : ~drawing;
  canvas::fillPathImage(image, path, drawing, paint, matrix, filter, opacity.value_or(1.0));
}

void setLineStyle(lua_State* L, ScriptImage& image) {
  // Starting from the stored style matters: readLineStyle skips absent arguments, and a blank
  // style would then overwrite the image's values with defaults.
  LineStyle style = styleOf(image);
  readLineStyle(L, style);
  image.lineCap = style.cap;
  image.lineJoin = style.join;
  image.miterLimit = float(style.miterLimit);
}

void setLineDash(lua_State* L, ScriptImage& image) {
  // A blank style will do here, since only the dashes and their start are copied back; cap, join
  // and miter limit stay.
  LineStyle style;
  readLineDash(L, style);
  image.dashes.assign(style.dashes.begin(), style.dashes.end());
  image.dashStart = float(style.dashStart);
}

void setTransform(lua_State* L, ScriptImage& image) {
  // A new AGG matrix is the identity, so a call without a transform resets the image's own.
  agg::trans_affine t;
  if (const ScriptTransform* given = optionalTransform(L, 2))
    t = *given;
  t.store_to(image.transform);
}

// Drawing into an image always composes through the image's own pixel
// format: the name is read and changes nothing.
void setCompOp(ScriptImage& image, std::optional<std::string> name) {}

}  // namespace lumbo::bindings::ImageDrawing
