// Writing of compiled chunks: the header, then the main function's record
// with every integer, instruction and number in VarioCode.
#include "lobject.h"
#include "lundump.h"
#include "lvario.h"

namespace lua_engine {

namespace {

// Passed through all the dump functions. status holds the writer's last result, and a nonzero
// value stops further output while the traversal runs on to its end.
struct DumpState {
  lua_State* L;
  lua_Writer writer;
  void* data;
  int status;
};

// Every byte goes to the writer in a call of its own; after a failure
// nothing more is written.
void dumpbytes(DumpState* D, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n && D->status == 0; i++)
    D->status = (*D->writer)(D->L, b + i, 1, D->data);
}

void dumpbyte(DumpState* D, int v) {
  uint8_t b = static_cast<uint8_t>(v);
  dumpbytes(D, &b, 1);
}

// Encodes size bytes starting at value into a local buffer and writes the n bytes the encoder
// reports, so a slot's length in the output may vary.
void dumpslot(DumpState* D, const void* value, int size) {
  uint8_t out[VARIO_MAXBYTES];
  int n = VarioEnCode(out, value, size);
  dumpbytes(D, out, n);
}

// Goes through uint32_t so that negative values have a defined 32-bit pattern.
void dumpint(DumpState* D, int v) {
  uint32_t u = static_cast<uint32_t>(v);
  dumpslot(D, &u, 4);
}

void dumpnumber(DumpState* D, lua_Number x) {
  dumpslot(D, &x, 8);
}

// The length is stored plus one, which keeps a missing string (0) apart from an empty one (1). For
// "abc" this writes 4 and then three bytes, each XORed with the key byte at its index modulo 4.
void dumpstring(DumpState* D, const TString* s) {
  if (s == nullptr) {
    dumpint(D, 0);
    return;
  }
  dumpint(D, static_cast<int>(s->len + 1));
  const char* p = s->data();
  for (size_t i = 0; i < s->len; i++)
    dumpbyte(D, static_cast<uint8_t>(p[i]) ^ kStringKey[i % 4]);
}

// Writes one prototype and, through recursion, the nested ones. There are no field tags, so a
// reader has to follow exactly this order.
void dumpfunction(DumpState* D, const Proto* f, const TString* parentsource) {
  // A source shared with the enclosing function is written as missing. The comparison is by
  // pointer, and the main function is compared with null.
  dumpstring(D, (f->source == parentsource) ? nullptr : f->source);
  dumpint(D, f->linedefined);
  dumpint(D, f->lastlinedefined);
  dumpbyte(D, f->nups);
  dumpbyte(D, f->numparams);
  dumpbyte(D, f->is_vararg);
  dumpbyte(D, f->maxstacksize);
  dumpint(D, f->sizecode);
  for (int i = 0; i < f->sizecode; i++)
    dumpslot(D, &f->code[i], 4);
  dumpint(D, f->sizek);
  for (int i = 0; i < f->sizek; i++) {
    const TValue* o = &f->k[i];
    // The type tag comes first because it determines what follows; for nil the tag is the whole
    // record.
    dumpbyte(D, ttype(o));
    switch (ttype(o)) {
      case LUA_TBOOLEAN:
        dumpbyte(D, bvalue(o));
        break;
      case LUA_TNUMBER:
        dumpnumber(D, nvalue(o));
        break;
      case LUA_TSTRING:
        dumpstring(D, rawtsvalue(o));
        break;
      default:
        break;
    }
  }
  dumpint(D, f->sizep);
  for (int i = 0; i < f->sizep; i++)
    dumpfunction(D, f->p[i], f->source);
  dumpint(D, f->sizelineinfo);
  for (int i = 0; i < f->sizelineinfo; i++)
    dumpint(D, f->lineinfo[i]);
  dumpint(D, f->sizelocvars);
  for (int i = 0; i < f->sizelocvars; i++) {
    dumpstring(D, f->locvars[i].varname);
    dumpint(D, f->locvars[i].startpc);
    dumpint(D, f->locvars[i].endpc);
  }
  dumpint(D, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; i++)
    dumpstring(D, f->upvalues[i]);
}

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int) {
  DumpState D;
  D.L = L;
  D.writer = w;
  D.data = data;
  // The header bypasses dumpbytes and goes out in a single call. If that fails, its status already
  // suppresses the rest.
  D.status = (*w)(L, kChunkHeader, CHUNK_HEADER_SIZE, data);
  dumpfunction(&D, f, nullptr);
  return D.status;
}

}  // namespace lua_engine
