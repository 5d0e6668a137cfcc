// Auxiliary library: argument checks, registration, buffers, references
// and chunk loading, written on the public C interface alone.

#include "lauxlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua.h"

namespace {

// Pseudo-indices stay as they are; other negative indices are turned into
// absolute ones so that pushing does not shift them.
int absIndex(lua_State* L, int i) {
  // With five values on the stack, -1 becomes 5 + (-1) + 1 = 5 and keeps naming that slot after
  // further pushes.
  return (i > 0 || i <= LUA_REGISTRYINDEX) ? i : lua_gettop(L) + i + 1;
}

int tagError(lua_State* L, int narg, int tag) {
  return luaL_typerror(L, narg, lua_typename(L, tag));
}

}  // namespace

// ---------------------------------------------------------------- errors

LUALIB_API int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
  // Level 0 is the running native function. Its call record tells whether it was called with
  // method syntax, which decides how arguments are numbered.
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar))  // called from native code, no record
    return luaL_error(L, "bad argument #%d (%s)", narg, extramsg);
  lua_getinfo(L, "n", &ar);
  if (ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0) {
    // The object itself is argument 1 of a method call; the script author
    // counts from the first explicit argument.
    narg--;
    if (narg == 0)
      return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
  }
  const char* fname = ar.name != nullptr ? ar.name : "?";
  return luaL_error(L, "bad argument #%d to '%s' (%s)", narg, fname, extramsg);
}

LUALIB_API int luaL_typerror(lua_State* L, int narg, const char* tname) {
  const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
  return luaL_argerror(L, narg, msg);
}

// Pushes exactly one string on both paths, empty when no current line is known, so luaL_error can
// concatenate two values without checking.
LUALIB_API void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  if (lua_getstack(L, level, &ar)) {
    lua_getinfo(L, "Sl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushliteral(L, "");
}

LUALIB_API int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  // Level 1 is the caller of the running function, so an error raised in native code is blamed on
  // the script line that called it. The position must be pushed before the message, because
  // lua_concat joins from the bottom up.
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  return lua_error(L);
}

// ------------------------------------------------------- argument checks

LUALIB_API int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
  const char* name = def != nullptr ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
  for (int i = 0; lst[i] != nullptr; i++)
    if (std::strcmp(lst[i], name) == 0)
      return i;
  return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

// Leaves one value on the stack either way; the result is 1 only when the table was created here,
// which tells the caller whether it still needs filling.
LUALIB_API int luaL_newmetatable(lua_State* L, const char* tname) {
  lua_getfield(L, LUA_REGISTRYINDEX, tname);
  if (!lua_isnil(L, -1))
    return 0;  // already registered: leave it pushed
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, tname);
  return 1;
}

// The type test is identity: the value's metatable must be the very table the registry holds under
// tname. A name that was not registered yields nil there and so cannot match.
LUALIB_API void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  void* p = lua_touserdata(L, ud);
  if (p != nullptr && lua_getmetatable(L, ud)) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (same)
      return p;
  }
  // Raises an error and does not come back; the return below only satisfies the signature.
  luaL_typerror(L, ud, tname);
  return nullptr;
}

LUALIB_API void luaL_checkstack(lua_State* L, int space, const char* msg) {
  if (!lua_checkstack(L, space))
    luaL_error(L, "stack overflow (%s)", msg);
}

LUALIB_API void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t)
    tagError(L, narg, t);
}

// An explicit nil passes, since only a missing argument has type LUA_TNONE.
LUALIB_API void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE)
    luaL_argerror(L, narg, "value expected");
}

LUALIB_API const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  // lua_tolstring turns a number into a string in its stack slot, so the argument's type can
  // change here. The pointer stays usable only while that string is reachable.
  const char* s = lua_tolstring(L, narg, len);
  if (s == nullptr)
    tagError(L, narg, LUA_TSTRING);
  return s;
}

LUALIB_API const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len != nullptr)
      *len = def != nullptr ? std::strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

LUALIB_API lua_Number luaL_checknumber(lua_State* L, int narg) {
  lua_Number d = lua_tonumber(L, narg);
  // Zero is also what a failed conversion gives, so only then is the type test needed; other
  // results skip it.
  if (d == 0 && !lua_isnumber(L, narg))
    tagError(L, narg, LUA_TNUMBER);
  return d;
}

LUALIB_API lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
  return luaL_opt(L, luaL_checknumber, narg, def);
}

LUALIB_API lua_Integer luaL_checkinteger(lua_State* L, int narg) {
  lua_Integer d = lua_tointeger(L, narg);
  // A fraction such as 0.5 can convert to 0, yet it is a number and therefore passes.
  if (d == 0 && !lua_isnumber(L, narg))
    tagError(L, narg, LUA_TNUMBER);
  return d;
}

LUALIB_API lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) {
  return luaL_opt(L, luaL_checkinteger, narg, def);
}

// ------------------------------------------------------------ metafields

LUALIB_API int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  if (!lua_getmetatable(L, obj))
    return 0;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);  // the nil and the metatable
    return 0;
  }
  lua_remove(L, -2);
  return 1;
}

LUALIB_API int luaL_callmeta(lua_State* L, int obj, const char* event) {
  // The index must be fixed first: the handler is pushed before obj is copied, and -1 would then
  // name the handler itself.
  obj = absIndex(L, obj);
  if (!luaL_getmetafield(L, obj, event))
    return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

// ---------------------------------------------------------- registration

LUALIB_API const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
  lua_pushvalue(L, idx);
  for (;;) {
    const char* dot = std::strchr(fname, '.');
    const char* end = dot != nullptr ? dot : fname + std::strlen(fname);
    lua_pushlstring(L, fname, static_cast<size_t>(end - fname));
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      // A table made for an inner part needs room for one child; only the last gets the caller's
      // size hint.
      lua_createtable(L, 0, dot != nullptr ? 1 : szhint);
      lua_pushlstring(L, fname, static_cast<size_t>(end - fname));
      lua_pushvalue(L, -2);
      lua_settable(L, -4);  // parent[part] = new table
    } else if (!lua_istable(L, -1)) {
      lua_pop(L, 2);  // the value in the way and its parent
      return fname;
    }
    lua_remove(L, -2);  // parent
    if (dot == nullptr)
      return nullptr;
    fname = dot + 1;
  }
}

// Expects nup upvalues on top of the stack and, when libname is null, the target table right below
// them. The upvalues are consumed and the table ends up on top.
LUALIB_API void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup) {
  if (libname != nullptr) {
    int size = 0;
    for (const luaL_Reg* r = l; r->name != nullptr; r++)
      size++;
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
    lua_getfield(L, -1, libname);
    // A table already recorded under this name is reused, so registering twice adds functions to
    // the same library.
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, size) != nullptr)
        luaL_error(L, "name conflict for module '%s'", libname);
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, libname);  // _LOADED[libname] = table
    }
    lua_remove(L, -2);  // _LOADED
    // Puts the table under the upvalues, the layout the loop below relies on: with nup = 2, "u1 u2
    // t" becomes "t u1 u2".
    lua_insert(L, -(nup + 1));
  }
  for (; l->name != nullptr; l++) {
    // The index stays -nup because each push shifts the stack by one, so the copies come out in
    // the original order.
    for (int i = 0; i < nup; i++)
      lua_pushvalue(L, -nup);
    lua_pushcclosure(L, l->func, nup);
    // Above the table now sit nup upvalues and the closure, hence -(nup + 2).
    lua_setfield(L, -(nup + 2), l->name);
  }
  lua_pop(L, nup);
}

LUALIB_API void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) {
  luaI_openlib(L, libname, l, 0);
}

// ------------------------------------------------------------ references

namespace {
constexpr int kFreeListKey = 0;  // t[0] heads the list of freed references
}

// Pops the top value and stores it in t under an integer key. Freed keys are reused first: t[0]
// holds the latest one and each freed slot holds the next, so taking a key moves t[ref] into t[0].
LUALIB_API int luaL_ref(lua_State* L, int t) {
  t = absIndex(L, t);
  // A stored nil would leave its slot looking empty and the key could be handed out again, so nil
  // gets a fixed reference instead.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return LUA_REFNIL;
  }
  lua_rawgeti(L, t, kFreeListKey);
  // A missing t[0] reads as 0, which means the free list is empty.
  int ref = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  if (ref != 0) {
    lua_rawgeti(L, t, ref);  // next free reference
    lua_rawseti(L, t, kFreeListKey);
  } else {
    // Reached only with no freed slots left, so the length is a sound guide to the next unused
    // key.
    ref = static_cast<int>(lua_objlen(L, t)) + 1;
  }
  lua_rawseti(L, t, ref);
  return ref;
}

// Links the slot into the list: with t[0] = 5, releasing 3 sets t[3] = 5 and then t[0] = 3.
// Release a reference once only; a second time makes t[3] = 3, and the same key goes to two
// owners. Negative values such as LUA_NOREF are ignored.
LUALIB_API void luaL_unref(lua_State* L, int t, int ref) {
  if (ref < 0)
    return;
  t = absIndex(L, t);
  lua_rawgeti(L, t, kFreeListKey);
  lua_rawseti(L, t, ref);
  lua_pushinteger(L, ref);
  lua_rawseti(L, t, kFreeListKey);
}

// --------------------------------------------------------------- buffers

namespace {

constexpr int kMaxPartials = 10;  // partial strings kept on the stack

size_t bufferUsed(const luaL_Buffer* B) {
  return static_cast<size_t>(B->p - B->buffer);
}

size_t bufferFree(const luaL_Buffer* B) {
  return LUAL_BUFFERSIZE - bufferUsed(B);
}

// Moves the area's bytes to the stack as one more partial string.
bool flushArea(luaL_Buffer* B) {
  size_t n = bufferUsed(B);
  // Nothing is pushed for an empty area; luaL_addvalue depends on the result to know whether the
  // stack order changed.
  if (n == 0)
    return false;
  lua_pushlstring(B->L, B->buffer, n);
  B->p = B->buffer;
  B->lvl++;
  return true;
}

// Concatenates the top partial strings while there are too many of them or
// while a shorter one sits below a longer one, so lengths shrink upward.
void mergePartials(luaL_Buffer* B) {
  if (B->lvl <= 1)
    return;
  lua_State* L = B->L;
  int group = 1;
  size_t groupLen = lua_objlen(L, -1);
  do {
    size_t below = lua_objlen(L, -(group + 1));
    // Lengths 100, 30, 50 from the bottom: 50 > 30 joins them to 80, and 80 > 100 fails, leaving
    // 100, 80. Merging this way keeps long strings from being copied at every flush. With ten
    // partials the top two are joined whatever their lengths.
    if (B->lvl - group + 1 >= kMaxPartials || groupLen > below) {
      groupLen += below;
      group++;
    } else {
      break;
    }
  } while (group < B->lvl);
  lua_concat(L, group);
  B->lvl = B->lvl - group + 1;
}

}  // namespace

// Pushes nothing yet. From the first flush on, the partial strings must be on top of the stack at
// every buffer call, so callers have to remove their own values in between.
LUALIB_API void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
  B->L = L;
  B->p = B->buffer;
  B->lvl = 0;
}

// The whole area is free on return. Bytes written there directly count only once the caller
// advances p, as luaL_addsize does.
LUALIB_API char* luaL_prepbuffer(luaL_Buffer* B) {
  if (flushArea(B))
    mergePartials(B);
  return B->buffer;
}

LUALIB_API void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
  while (l > 0) {
    if (bufferFree(B) == 0)
      luaL_prepbuffer(B);
    size_t n = l < bufferFree(B) ? l : bufferFree(B);
    std::memcpy(B->p, s, n);
    B->p += n;
    s += n;
    l -= n;
  }
}

LUALIB_API void luaL_addstring(luaL_Buffer* B, const char* s) {
  luaL_addlstring(B, s, std::strlen(s));
}

// Takes the value on top of the stack, which sits above the partials and is not yet counted in
// lvl.
LUALIB_API void luaL_addvalue(luaL_Buffer* B) {
  lua_State* L = B->L;
  size_t vl = 0;
  const char* s = lua_tolstring(L, -1, &vl);
  if (vl <= bufferFree(B)) {
    // Copy before popping, since s points into the string that the stack keeps alive.
    std::memcpy(B->p, s, vl);
    B->p += vl;
    lua_pop(L, 1);
  } else {
    // Only flushes, without merging: until the value is counted in lvl, mergePartials would take
    // the wrong strings.
    if (flushArea(B))
      lua_insert(L, -2);  // keep the value on top
    B->lvl++;
    mergePartials(B);
  }
}

LUALIB_API void luaL_pushresult(luaL_Buffer* B) {
  flushArea(B);
  // With no partials this pushes an empty string, so there is one result in every case.
  lua_concat(B->L, B->lvl);
  B->lvl = 1;
}

LUALIB_API const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r) {
  size_t plen = std::strlen(p);
  if (plen == 0) {  // an empty pattern would match forever
    lua_pushstring(L, s);
    return lua_tostring(L, -1);
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  const char* hit;
  while ((hit = std::strstr(s, p)) != nullptr) {
    luaL_addlstring(&b, s, static_cast<size_t>(hit - s));
    luaL_addstring(&b, r);
    // The search resumes after the match, so replacement text is not scanned again: "aaa" with
    // "aa" replaced by "b" gives "ba".
    s = hit + plen;
  }
  luaL_addstring(&b, s);
  luaL_pushresult(&b);
  return lua_tostring(L, -1);
}

// --------------------------------------------------------------- loading

namespace {

constexpr int kChunkSignature = 0x8E;  // first byte of a compiled chunk

struct FileReader {
  bool owesNewline;  // a skipped "#" line still counts as a line
  FILE* f;
  char area[LUAL_BUFFERSIZE];
};

// Reader callback for lua_load; null ends the input. A read error ends it the same way, so
// luaL_loadfile has to ask ferror afterwards.
const char* readFile(lua_State*, void* ud, size_t* size) {
  FileReader* fr = static_cast<FileReader*>(ud);
  if (fr->owesNewline) {
    fr->owesNewline = false;
    *size = 1;
    return "\n";
  }
  if (std::feof(fr->f))
    return nullptr;
  *size = std::fread(fr->area, 1, sizeof fr->area, fr->f);
  return *size > 0 ? fr->area : nullptr;
}

// Replaces the chunk name at fnameindex with the message. The name is removed last because
// filename points into it.
int fileError(lua_State* L, const char* what, int fnameindex, int err) {
  const char* serr = std::strerror(err);
  const char* filename = lua_tostring(L, fnameindex) + 1;  // skip '@'/'='
  lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

// Reads past the rest of the current line; returns the byte after it.
int skipLine(FILE* f) {
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
  }
  return c == '\n' ? std::getc(f) : c;
}

struct StringReader {
  const char* s;
  size_t size;
};

const char* readString(lua_State*, void* ud, size_t* size) {
  StringReader* sr = static_cast<StringReader*>(ud);
  if (sr->size == 0)
    return nullptr;
  *size = sr->size;
  // The whole string is delivered in one piece; a zero size makes the next call report the end.
  sr->size = 0;
  return sr->s;
}

}  // namespace

LUALIB_API int luaL_loadfile(lua_State* L, const char* filename) {
  FileReader fr;
  fr.owesNewline = false;
  // Slot of the chunk name pushed next. It stays there during the load, as both lua_load and
  // fileError read it.
  int fnameindex = lua_gettop(L) + 1;
  if (filename == nullptr) {
    lua_pushliteral(L, "=stdin");
    fr.f = stdin;
  } else {
    lua_pushfstring(L, "@%s", filename);
    fr.f = std::fopen(filename, "r");
    if (fr.f == nullptr)
      return fileError(L, "open", fnameindex, errno);
  }
  int c = std::getc(fr.f);
  bool hashLine = false;
  if (c == '#') {  // interpreter line: skipped, but still counted
    hashLine = true;
    fr.owesNewline = true;
    c = skipLine(fr.f);
  }
  if (c == kChunkSignature) {
    // A compiled chunk carries no line numbers to keep in step, and a
    // leading newline would make the loader take it for source text.
    fr.owesNewline = false;
    // Standard input cannot be reopened by name, so it goes on in its current mode.
    if (filename != nullptr) {
      fr.f = std::freopen(filename, "rb", fr.f);
      // freopen closes the old stream even when it fails, so there is nothing left to close here.
      if (fr.f == nullptr)
        return fileError(L, "reopen", fnameindex, errno);
      // Skip the "#" line again rather than searching for the signature
      // byte: the line itself may contain 0x8E (UTF-8 text does).
      c = hashLine ? skipLine(fr.f) : std::getc(fr.f);
    }
  }
  // Returns the byte read ahead to the stream, so that readFile delivers it first.
  if (c != EOF)
    std::ungetc(c, fr.f);
  int status = lua_load(L, readFile, &fr, lua_tostring(L, -1));
  bool readError = std::ferror(fr.f) != 0;
  // Saved before fclose, which may overwrite errno.
  int err = errno;
  if (filename != nullptr)
    std::fclose(fr.f);
  // Takes precedence over lua_load's status, since a cut-off file may still have compiled.
  if (readError) {
    lua_settop(L, fnameindex);  // drop whatever lua_load left
    return fileError(L, "read", fnameindex, err);
  }
  lua_remove(L, fnameindex);
  return status;
}

// The reader can live on the native stack because lua_load is finished with it on return.
LUALIB_API int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  StringReader sr{buff, size};
  return lua_load(L, readString, &sr, name);
}

// The source text doubles as the chunk name, and it ends at the first zero byte.
LUALIB_API int luaL_loadstring(lua_State* L, const char* s) {
  return luaL_loadbuffer(L, s, std::strlen(s), s);
}

// ----------------------------------------------------------------- state

namespace {

void* defaultAlloc(void*, void* block, size_t, size_t nsize) {
  // Freed explicitly because realloc with size 0 differs between C libraries. A null block with a
  // nonzero size makes realloc act as malloc.
  if (nsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, nsize);
}

int defaultPanic(lua_State* L) {
  // Null when the error value is neither a string nor a number.
  const char* msg = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               msg != nullptr ? msg : "(null)");
  std::fflush(stderr);
  return 0;
}

}  // namespace

// Returns null if the state could not be allocated, and then no panic handler is set.
LUALIB_API lua_State* luaL_newstate(void) {
  lua_State* L = lua_newstate(defaultAlloc, nullptr);
  if (L != nullptr)
    lua_atpanic(L, defaultPanic);
  return L;
}
