// Loading of compiled chunks. Every refusal is a syntax error; vectors grow
// only as their elements arrive, so a short or hostile chunk cannot make the
// reader allocate more than its own size justifies.
#include <cstring>

#include "lobject.h"
#include "lundump.h"
#include "lvario.h"

namespace lua_engine {

namespace {

// Rebuilds a function prototype, with its nested functions, from a compiled chunk read one byte at
// a time. luaU_undump checks the header and hands over to loadfunction, which reads the fields in
// a fixed order and reaches itself again through loadconstants for inner functions. Integers,
// instructions and numbers are decoded by VarioDeCode, while tags, flags and string bytes come
// singly from loadbyte. One LoadState carries the Lua state, the input and the chunk name through
// all of it, and refusals leave through error, which throws and does not return.
struct LoadState {
  lua_State* L;
  ZIO* Z;
  const char* name;
};

[[noreturn]] void error(LoadState* S, const char* why) {
  luaO_pushfstring(S->L, "%s: %s in precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

// Passes EOZ on unchanged, because VarioDeCode takes a negative value as the end of input;
// loadbyte raises the error itself.
int nextbyte(LoadState* S) {
  return zgetc(S->Z);
}

int loadbyte(LoadState* S) {
  int c = nextbyte(S);
  if (c == EOZ)
    error(S, "unexpected end");
  return c;
}

void loadslot(LoadState* S, void* value, int size) {
  if (!VarioDeCode([S]() { return nextbyte(S); }, value, size))
    error(S, "unexpected end");
}

// Serves counts and line numbers, so a pattern with the top bit set, such as 0x80000000, is
// refused before it can become a negative size.
int loadint(LoadState* S) {
  uint32_t u;
  loadslot(S, &u, 4);
  int32_t v = static_cast<int32_t>(u);
  if (v < 0)
    error(S, "bad integer");
  return v;
}

lua_Number loadnumber(LoadState* S) {
  lua_Number x;
  loadslot(S, &x, 8);
  return x;
}

// The stored count is the length plus one: 0 means no string and gives null, 1 is the empty
// string, 6 announces five bytes. The buffer is shared through the global state and is free for
// reuse once luaS_newlstr has built the string.
TString* loadstring(LoadState* S) {
  int n = loadint(S);
  if (n == 0)
    return nullptr;
  size_t len = static_cast<size_t>(n) - 1;
  Mbuffer* b = &G(S->L)->buff;
  // Grows with the bytes that actually arrive.
  size_t cap = len < 256 ? len : 256;
  char* p = luaZ_openspace(S->L, b, cap);
  for (size_t i = 0; i < len; i++) {
    // Starting from a 256-byte buffer, a 1000-byte string grows it to 512 and then to exactly
    // 1000. p is taken again because growing may move the buffer.
    if (i >= b->buffsize)
      p = luaZ_openspace(S->L, b, b->buffsize * 2 < len ? b->buffsize * 2 : len);
    p[i] = static_cast<char>(loadbyte(S) ^ kStringKey[i % 4]);
  }
  return luaS_newlstr(S->L, p, len);
}

// Local and upvalue names are never absent: error messages and the debug
// interface read them.
TString* loadname(LoadState* S) {
  TString* name = loadstring(S);
  if (name == nullptr)
    error(S, "bad name");
  return name;
}

// Makes room for element i of a vector read element by element; new slots
// are cleared with init.
template <typename T, typename Init>
void growfor(lua_State* L, T*& v, int& size, int i, Init init) {
  if (i < size)
    return;
  // Relies on i rising by one from 0, so one doubling is enough. Five elements take the vector
  // from 0 to 4 and then 8 slots, and shrinkto cuts it to 5.
  int newsize = size < 4 ? 4 : size * 2;
  luaM_reallocvector(L, v, size, newsize);
  for (int j = size; j < newsize; j++)
    init(v[j]);
  size = newsize;
}

template <typename T>
void shrinkto(lua_State* L, T*& v, int& size, int n) {
  luaM_reallocvector(L, v, size, n);
  size = n;
}

Proto* loadfunction(LoadState* S, TString* p);

void loadconstants(LoadState* S, Proto* f) {
  lua_State* L = S->L;
  int n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->k, f->sizek, i, [](TValue& o) { setnilvalue(&o); });
    TValue* o = &f->k[i];
    int t = loadbyte(S);
    switch (t) {
      case LUA_TNIL:
        setnilvalue(o);
        break;
      case LUA_TBOOLEAN:
        setbvalue(o, loadbyte(S) != 0);
        break;
      case LUA_TNUMBER:
        setnvalue(o, loadnumber(S));
        break;
      case LUA_TSTRING: {
        TString* s = loadstring(S);
        if (s == nullptr)
          error(S, "bad constant");
        setsvalue(o, s);
        // The incremental collector may already have marked f, so it is told of each object
        // attached to it.
        luaC_objbarrier(L, f, s);
        break;
      }
      default:
        error(S, "bad constant");
    }
  }
  shrinkto(L, f->k, f->sizek, n);
  n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->p, f->sizep, i, [](Proto*& p) { p = nullptr; });
    // The child has already left the stack, so it is stored in f and reported to the collector
    // before anything else is allocated. It inherits f->source if it carries no source of its own.
    f->p[i] = loadfunction(S, f->source);
    luaC_objbarrier(L, f, f->p[i]);
  }
  shrinkto(L, f->p, f->sizep, n);
}

void loaddebug(LoadState* S, Proto* f) {
  lua_State* L = S->L;
  int n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->lineinfo, f->sizelineinfo, i, [](int& x) { x = 0; });
    f->lineinfo[i] = loadint(S);
  }
  shrinkto(L, f->lineinfo, f->sizelineinfo, n);
  n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->locvars, f->sizelocvars, i, [](LocVar& v) {
      v.varname = nullptr;
      v.startpc = v.endpc = 0;
    });
    TString* name = loadname(S);
    f->locvars[i].varname = name;
    luaC_objbarrier(L, f, name);
    f->locvars[i].startpc = loadint(S);
    f->locvars[i].endpc = loadint(S);
  }
  shrinkto(L, f->locvars, f->sizelocvars, n);
  n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->upvalues, f->sizeupvalues, i, [](TString*& s) { s = nullptr; });
    TString* name = loadname(S);
    f->upvalues[i] = name;
    luaC_objbarrier(L, f, name);
  }
  shrinkto(L, f->upvalues, f->sizeupvalues, n);
}

Proto* loadfunction(LoadState* S, TString* p) {
  lua_State* L = S->L;
  // Nested functions recurse here, so the depth is held to LUAI_MAXCCALLS, which protects the C
  // stack.
  if (++L->nCcalls > LUAI_MAXCCALLS)
    error(S, "code too deep");
  Proto* f = luaF_newproto(L);
  setptvalue(L->top, f);  // anchored while it is filled
  incr_top(L);
  f->source = loadstring(S);
  if (f->source == nullptr)
    f->source = p;
  f->linedefined = loadint(S);
  f->lastlinedefined = loadint(S);
  f->nups = static_cast<lu_byte>(loadbyte(S));
  f->numparams = static_cast<lu_byte>(loadbyte(S));
  f->is_vararg = static_cast<lu_byte>(loadbyte(S));
  f->maxstacksize = static_cast<lu_byte>(loadbyte(S));
  int n = loadint(S);
  for (int i = 0; i < n; i++) {
    growfor(L, f->code, f->sizecode, i, [](Instruction& x) { x = 0; });
    uint32_t word;
    loadslot(S, &word, 4);
    f->code[i] = word;
  }
  shrinkto(L, f->code, f->sizecode, n);
  loadconstants(S, f);
  loaddebug(S, f);
  // Runs when code, constants and debug data are all in place; inner functions have passed their
  // own check by then.
  if (!luaG_checkcode(S->L, f))
    error(S, "bad code");
  L->top--;
  L->nCcalls--;
  return f;
}

}  // namespace

Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer*, const char* name) {
  LoadState S;
  // A leading '@' or '=' only marks the kind of name and is left out of messages.
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (static_cast<uint8_t>(*name) == kChunkHeader[0])
    S.name = "binary string";
  else
    S.name = name;
  S.L = L;
  S.Z = Z;
  uint8_t h[CHUNK_HEADER_SIZE];
  for (int i = 0; i < CHUNK_HEADER_SIZE; i++)
    h[i] = static_cast<uint8_t>(loadbyte(&S));
  if (std::memcmp(h, kChunkHeader, CHUNK_HEADER_SIZE) != 0)
    error(&S, "bad header");
  return loadfunction(&S, luaS_newliteral(L, "=?"));
}

}  // namespace lua_engine
