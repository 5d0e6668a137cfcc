// Internal representation of the script engine: values, collectable objects,
// the per-thread and the global state, and the declarations of the internal
// modules (one prefix per module). Everything but lua_State lives in the
// namespace lua_engine so that no plain global name of ours can collide with
// the C modules linked beside the engine.
#ifndef LUMBO_LOBJECT_H
#define LUMBO_LOBJECT_H

#include <cstdarg>
#include <cstddef>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "lua.h"

namespace lua_engine {

typedef unsigned char lu_byte;
typedef uint32_t lu_int32;
typedef size_t lu_mem;
typedef uint32_t Instruction;

// Internal tags beyond the public ones.
enum { LUA_TPROTO = LUA_TTHREAD + 1, LUA_TUPVAL, LUA_TDEADKEY };

const int MAX_INT = INT_MAX - 2;
// Sits a little below the largest size_t; the vector templates below divide it by the element size
// to bound their counts.
const size_t MAX_SIZET = ~size_t(0) - 2;
const int MAXSTACK = 250;
const int MAXTAGLOOP = 100;
const int LFIELDS_PER_FLUSH = 50;
const int MINSTRTABSIZE = 32;
const int LUA_MINBUFFER = 32;
const int MAXBITS = 26;
const int MINSIZEARRAY = 4;
const int BASIC_CI_SIZE = 8;
const int BASIC_STACK_SIZE = 2 * LUA_MINSTACK;
const int EXTRA_STACK = 5;

union GCObject;
struct Table;
struct TString;
struct Udata;
struct Proto;
struct UpVal;
union Closure;
struct global_State;
struct CallInfo;

// Carries no hint of which member is valid; the tag beside it in TValue decides that.
union Value {
  GCObject* gc;
  void* p;
  lua_Number n;
  int b;
};

// A value with its type tag. For nil the payload is meaningless and may hold leftovers, so read tt
// before touching value.
struct TValue {
  Value value;
  int tt;
};
// Points into a thread's stack. The stack can be reallocated when it grows, so a StkId held across
// such a call must be saved as an offset with savestack and rebuilt with restorestack.
typedef TValue* StkId;

// Must come first in every collectable struct, so that any of them can be viewed as a GCheader.
// The names are fully qualified because lua_State uses the macro outside the namespace.
#define CommonHeader            \
  ::lua_engine::GCObject* next; \
  ::lua_engine::lu_byte tt;     \
  ::lua_engine::lu_byte marked

struct GCheader {
  CommonHeader;
};

// The characters lie right behind the header in the same block, so data() is meaningful only for a
// string allocated with room for them. A copy of the struct alone would lose the text.
struct TString {
  CommonHeader;
  lu_byte reserved;
  unsigned int hash;
  size_t len;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Aligned so that the user block right after the header suits any scalar.
struct alignas(16) Udata {
  CommonHeader;
  Table* metatable;
  Table* env;
  size_t len;
  // The alignment of the type makes sizeof(Udata) a multiple of 16, so the block is aligned to 16
  // whenever the header is.
  void* block() { return reinterpret_cast<char*>(this) + sizeof(Udata); }
};

struct LocVar {
  TString* varname;
  int startpc;
  int endpc;
};

struct Proto {
  CommonHeader;
  TValue* k;
  Instruction* code;
  Proto** p;
  int* lineinfo;
  LocVar* locvars;
  TString** upvalues;
  TString* source;
  // Element counts of the arrays above. The memory functions take the old size along with the
  // block, so a count must change together with its array.
  int sizeupvalues, sizek, sizecode, sizelineinfo, sizep, sizelocvars;
  int linedefined, lastlinedefined;
  GCObject* gclist;
  // One byte each, so none can go beyond 255; the MAXSTACK limit of 250 fits.
  lu_byte nups, numparams, is_vararg, maxstacksize;
};

enum { VARARG_HASARG = 1, VARARG_ISVARARG = 2, VARARG_NEEDSARG = 4 };

// Access to the variable goes through v, which points at a stack slot while the upvalue is open
// and at its own u.value once it is closed. The list links share storage with that value, so they
// are lost on closing.
struct UpVal {
  CommonHeader;
  TValue* v;
  union {
    TValue value;
    struct {
      UpVal* prev;
      UpVal* next;
    } l;
  } u;
};

// Shared start of both closure kinds. isC sits here so that it can be read before it is known
// which kind the object is.
#define ClosureHeader \
  CommonHeader;       \
  lu_byte isC;        \
  lu_byte nupvalues;  \
  GCObject* gclist;   \
  Table* env

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  // Declared with one element but used as a trailing array of nupvalues entries, so
  // sizeof(CClosure) is not the size of a real object.
  TValue upvalue[1];
};

struct LClosure {
  ClosureHeader;
  Proto* p;
  UpVal* upvals[1];
};

union Closure {
  CClosure c;
  LClosure l;
};

// The first two members repeat the layout of TValue, because key2tval reinterprets a key as one.
// Moving next in front of them would break every key read made that way.
struct TKey {
  Value value;
  int tt;
  struct Node* next;
};

struct Node {
  TValue i_val;
  TKey i_key;
};

struct Table {
  CommonHeader;
  // Bit e set means that metamethod e is known to be absent, which lets fasttm skip the lookup. A
  // bit left set after the metamethod is added would hide it.
  lu_byte flags;
  // Base-2 logarithm of the node count, so the hash part is a power of two in size and has at
  // least one node: 0 means 1 node, 3 means 8.
  lu_byte lsizenode;
  Table* metatable;
  TValue* array;
  Node* node;
  Node* lastfree;
  GCObject* gclist;
  int sizearray;
};

// One active call. base, func and top point into the stack and have to be corrected whenever the
// stack moves.
struct CallInfo {
  StkId base;
  StkId func;
  StkId top;
  const Instruction* savedpc;
  int nresults;
  int tailcalls;
};

struct stringtable {
  GCObject** hash;
  lu_int32 nuse;
  int size;
};

// Growable scratch space: n bytes are in use out of buffsize allocated.
struct Mbuffer {
  char* buffer;
  size_t n;
  size_t buffsize;
};

// Metamethod events, in the order of their numbers.
enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  // The last event with a bit in Table::flags. That field is one byte, so an event cached there
  // needs a number of at most 7, and new events belong after this one.
  TM_EQ,
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_MOD,
  TM_POW,
  TM_UNM,
  TM_LEN,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_BOR,
  TM_BAND,
  TM_BXOR,
  TM_SHL,
  TM_SHR,
  TM_BNOT,
  TM_INTDIV,
  // Number of events, which sizes tmname in the global state; it has to stay last.
  TM_N
};

// Covers the public tags 0 to 8, from nil to thread. The internal tags start above them and have
// no slot in mt.
const int NUM_TYPE_TAGS = 9;

struct lua_longjmp;

// State shared by all threads of one engine, reached from each thread through l_G.
struct global_State {
  stringtable strt;
  lua_Alloc frealloc;
  void* ud;
  lu_byte currentwhite;
  lu_byte gcstate;
  int sweepstrgc;
  GCObject* rootgc;
  GCObject** sweepgc;
  GCObject* gray;
  GCObject* grayagain;
  GCObject* weak;
  GCObject* tmudata;
  Mbuffer buff;
  // A collection step becomes due once totalbytes reaches this figure; luaC_checkGC compares the
  // two.
  lu_mem GCthreshold;
  lu_mem totalbytes;
  lu_mem estimate;
  lu_mem gcdept;
  int gcpause;
  int gcstepmul;
  lua_CFunction panic;
  TValue l_registry;
  lua_State* mainthread;
  UpVal uvhead;
  Table* mt[NUM_TYPE_TAGS];
  TString* tmname[TM_N];
  // Test aid (environment variable LUMBO_GC_STRESS, read only by engines built
  // with LUMBO_GC_STRESS_HOOK: the test runners and the sanitizer build): every collection check
  // runs a full collection, except while a finalizer runs.
  bool gcstress;
  // Keeps the stress mode of luaC_checkGC from starting a full collection while a finalizer is
  // running.
  bool infinalizer;
};

}  // namespace lua_engine

// One thread. It begins with the common header because threads are collectable themselves and take
// part in the GCObject union.
struct lua_State {
  CommonHeader;
  lua_engine::lu_byte status;
  // First free slot: a push writes here and then advances it with incr_top.
  lua_engine::StkId top;
  lua_engine::StkId base;
  lua_engine::global_State* l_G;
  lua_engine::CallInfo* ci;
  const lua_engine::Instruction* savedpc;
  lua_engine::StkId stack_last;
  lua_engine::StkId stack;
  lua_engine::CallInfo* end_ci;
  lua_engine::CallInfo* base_ci;
  int stacksize;
  int size_ci;
  unsigned short nCcalls;
  unsigned short baseCcalls;
  lua_engine::lu_byte hookmask;
  lua_engine::lu_byte allowhook;
  int basehookcount;
  int hookcount;
  lua_Hook hook;
  lua_engine::TValue l_gt;
  lua_engine::TValue env;
  lua_engine::GCObject* openupval;
  lua_engine::GCObject* gclist;
  lua_engine::lua_longjmp* errorJmp;
  // Kept as a stack offset instead of a pointer, so it remains valid when the stack is
  // reallocated.
  ptrdiff_t errfunc;
};

namespace lua_engine {

// Every member starts with the common header, so gch can be read for any object, and gch.tt tells
// which other member applies. All the member types must be complete here, lua_State included.
union GCObject {
  GCheader gch;
  TString ts;
  Udata u;
  Closure cl;
  Table h;
  Proto p;
  UpVal uv;
  lua_State th;
};

// ---- value access ----------------------------------------------------------
inline int ttype(const TValue* o) {
  return o->tt;
}
inline bool ttisnil(const TValue* o) {
  return o->tt == LUA_TNIL;
}
inline bool ttisnumber(const TValue* o) {
  return o->tt == LUA_TNUMBER;
}
inline bool ttisstring(const TValue* o) {
  return o->tt == LUA_TSTRING;
}
inline bool ttistable(const TValue* o) {
  return o->tt == LUA_TTABLE;
}
inline bool ttisfunction(const TValue* o) {
  return o->tt == LUA_TFUNCTION;
}
inline bool ttisboolean(const TValue* o) {
  return o->tt == LUA_TBOOLEAN;
}
inline bool ttisuserdata(const TValue* o) {
  return o->tt == LUA_TUSERDATA;
}
inline bool ttisthread(const TValue* o) {
  return o->tt == LUA_TTHREAD;
}
inline bool ttislightuserdata(const TValue* o) {
  return o->tt == LUA_TLIGHTUSERDATA;
}
// Relies on the order of the tags: nil, boolean, light userdata and number come before string,
// while string and everything after it live on the collected heap. A new tag must be placed on the
// right side of LUA_TSTRING.
inline bool iscollectable(const TValue* o) {
  return o->tt >= LUA_TSTRING;
}

// Like the accessors that follow, this does not check the tag; the caller must have tested the
// type first.
inline GCObject* gcvalue(const TValue* o) {
  return o->value.gc;
}
inline void* pvalue(const TValue* o) {
  return o->value.p;
}
inline lua_Number nvalue(const TValue* o) {
  return o->value.n;
}
inline TString* rawtsvalue(const TValue* o) {
  return &o->value.gc->ts;
}
inline TString* tsvalue(const TValue* o) {
  return &o->value.gc->ts;
}
// The pointer leads into the string object itself and is good only as long as that string is not
// collected.
inline const char* svalue(const TValue* o) {
  return rawtsvalue(o)->data();
}
inline Udata* uvalue(const TValue* o) {
  return &o->value.gc->u;
}
inline Closure* clvalue(const TValue* o) {
  return &o->value.gc->cl;
}
inline Table* hvalue(const TValue* o) {
  return &o->value.gc->h;
}
inline int bvalue(const TValue* o) {
  return o->value.b;
}
inline lua_State* thvalue(const TValue* o) {
  return &o->value.gc->th;
}
// Only nil and false count as false; the number 0 and the empty string are true.
inline bool l_isfalse(const TValue* o) {
  return o->tt == LUA_TNIL || (o->tt == LUA_TBOOLEAN && o->value.b == 0);
}

inline GCObject* obj2gco(void* p) {
  return static_cast<GCObject*>(p);
}

// Changes the tag alone and leaves the old payload in place.
inline void setnilvalue(TValue* o) {
  o->tt = LUA_TNIL;
}
inline void setnvalue(TValue* o, lua_Number n) {
  o->value.n = n;
  o->tt = LUA_TNUMBER;
}
inline void setpvalue(TValue* o, void* p) {
  o->value.p = p;
  o->tt = LUA_TLIGHTUSERDATA;
}
// Normalizes to 0 or 1, because boolean equality compares the stored integers: without this, 7 and
// 1 would be two different trues.
inline void setbvalue(TValue* o, int b) {
  o->value.b = b != 0;
  o->tt = LUA_TBOOLEAN;
}
// Stores the reference without a collector barrier. When the destination belongs to a collectable
// object, the caller has to run the matching luaC_ barrier as well.
inline void setgcvalue(TValue* o, void* g, int tt) {
  o->value.gc = static_cast<GCObject*>(g);
  o->tt = tt;
}
inline void setsvalue(TValue* o, TString* s) {
  setgcvalue(o, s, LUA_TSTRING);
}
inline void setuvalue(TValue* o, Udata* u) {
  setgcvalue(o, u, LUA_TUSERDATA);
}
inline void setthvalue(TValue* o, lua_State* th) {
  setgcvalue(o, th, LUA_TTHREAD);
}
inline void setclvalue(TValue* o, Closure* c) {
  setgcvalue(o, c, LUA_TFUNCTION);
}
inline void sethvalue(TValue* o, Table* h) {
  setgcvalue(o, h, LUA_TTABLE);
}
inline void setptvalue(TValue* o, Proto* p) {
  setgcvalue(o, p, LUA_TPROTO);
}
inline void setobj(TValue* o1, const TValue* o2) {
  *o1 = *o2;
}

inline TValue* key2tval(Node* n) {
  return reinterpret_cast<TValue*>(&n->i_key);
}
inline TValue* gval(Node* n) {
  return &n->i_val;
}
inline Node* gnext(Node* n) {
  return n->i_key.next;
}
inline int sizenode(const Table* t) {
  return 1 << t->lsizenode;
}
inline Node* gnode(Table* t, int i) {
  return &t->node[i];
}

// The tag test must come first, since isC exists only in a closure.
inline bool isLfunction(const TValue* o) {
  return ttisfunction(o) && !clvalue(o)->c.isC;
}
inline bool iscfunction(const TValue* o) {
  return ttisfunction(o) && clvalue(o)->c.isC;
}
inline bool isLua(const CallInfo* ci) {
  return ttisfunction(ci->func) && !clvalue(ci->func)->c.isC;
}
inline Closure* ci_func(const CallInfo* ci) {
  return clvalue(ci->func);
}

inline global_State* G(lua_State* L) {
  return L->l_G;
}
inline TValue* registry(lua_State* L) {
  return &G(L)->l_registry;
}
inline TValue* gt(lua_State* L) {
  return &L->l_gt;
}

// Byte offset from the start of the stack, which survives a move of the stack. With 16-byte values
// slot 3 gives 48, and restorestack adds the 48 to the new start.
inline ptrdiff_t savestack(lua_State* L, StkId p) {
  return reinterpret_cast<char*>(p) - reinterpret_cast<char*>(L->stack);
}
inline StkId restorestack(lua_State* L, ptrdiff_t n) {
  return reinterpret_cast<StkId>(reinterpret_cast<char*>(L->stack) + n);
}
// The same technique for the CallInfo array, which luaD_reallocCI can move.
inline ptrdiff_t saveci(lua_State* L, CallInfo* p) {
  return reinterpret_cast<char*>(p) - reinterpret_cast<char*>(L->base_ci);
}
inline CallInfo* restoreci(lua_State* L, ptrdiff_t n) {
  return reinterpret_cast<CallInfo*>(reinterpret_cast<char*>(L->base_ci) + n);
}

extern const TValue luaO_nilobject_;
#define luaO_nilobject (&::lua_engine::luaO_nilobject_)
extern const char* const luaT_typenames[];
inline const char* luaT_typename(int t) {
  return luaT_typenames[t];
}

// Collector bits of `marked`.
enum {
  WHITE0BIT = 0,
  WHITE1BIT = 1,
  BLACKBIT = 2,
  FINALIZEDBIT = 3,
  // Shares bit 3 with FINALIZEDBIT, so the two meanings cannot be told apart on one object and
  // must be kept to different kinds of objects.
  KEYWEAKBIT = 3,
  VALUEWEAKBIT = 4,
  FIXEDBIT = 5,
  SFIXEDBIT = 6
};
const lu_byte WHITEBITS = (1 << WHITE0BIT) | (1 << WHITE1BIT);

// ---- luaM_: memory ---------------------------------------------------------
void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t size);
[[noreturn]] void luaM_toobig(lua_State* L);
void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elem, int limit,
                    const char* errormsg);

template <typename T>
inline T* luaM_newvector(lua_State* L, size_t n) {
  // The limit is divided instead of the count being multiplied, because the product could wrap
  // around to a small size.
  if (n + 1 > MAX_SIZET / sizeof(T))
    luaM_toobig(L);
  // A null block with old size 0 asks for a new allocation; the free helpers below use the same
  // function with a new size of 0.
  return static_cast<T*>(luaM_realloc_(L, nullptr, 0, n * sizeof(T)));
}
template <typename T>
inline void luaM_reallocvector(lua_State* L, T*& v, size_t oldn, size_t n) {
  if (n + 1 > MAX_SIZET / sizeof(T))
    luaM_toobig(L);
  // v is a reference and is assigned after the call returns, so it still names the old block if
  // the call leaves by an error. Both sizes are passed in bytes.
  v = static_cast<T*>(luaM_realloc_(L, v, oldn * sizeof(T), n * sizeof(T)));
}
template <typename T>
inline void luaM_freearray(lua_State* L, T* v, size_t n) {
  luaM_realloc_(L, v, n * sizeof(T), 0);
}
template <typename T>
inline void luaM_growvector(lua_State* L, T*& v, int nelems, int& size, int limit,
                            const char* msg) {
  // Makes room for one more element, not for several: with size 4 the array grows when nelems is
  // 4, but not when it is 3. Both v and size may change.
  if (nelems + 1 > size)
    v = static_cast<T*>(luaM_growaux_(L, v, &size, sizeof(T), limit, msg));
}
inline void luaM_freemem(lua_State* L, void* b, size_t s) {
  luaM_realloc_(L, b, s, 0);
}
inline void* luaM_malloc(lua_State* L, size_t s) {
  return luaM_realloc_(L, nullptr, 0, s);
}

// ---- luaO_: shared object helpers -----------------------------------------
int luaO_int2fb(unsigned int x);
int luaO_fb2int(int x);
int luaO_log2(unsigned int x);
int luaO_rawequalObj(const TValue* t1, const TValue* t2);
int luaO_str2d(const char* s, lua_Number* result);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, size_t len);
// Number to 64-bit integer by truncation; NaN, infinities and values outside
// the int64 range give INT64_MIN so that no conversion is undefined.
int64_t luaO_num2int64(lua_Number n);
// The 32-bit operand of every bitwise operation: the low 32 bits of the
// 64-bit truncation, so folding and run time agree.
inline uint32_t luaO_num2bits(lua_Number n) {
  // Going through uint64_t keeps the low bits of negative numbers: -1 gives 0xFFFFFFFF, 2^32 + 5
  // gives 5, and NaN gives 0 because the low half of INT64_MIN is empty.
  return static_cast<uint32_t>(static_cast<uint64_t>(luaO_num2int64(n)));
}

// ---- luaZ_: input streams and buffers -------------------------------------
struct ZIO {
  size_t n;
  const char* p;
  lua_Reader reader;
  void* data;
  lua_State* L;
};
// Lies outside 0 to 255, so it cannot be mistaken for a byte of input.
const int EOZ = -1;
int luaZ_fill(ZIO* z);
int luaZ_lookahead(ZIO* z);
void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
inline int zgetc(ZIO* z) {
  // The test sees the count before the decrement. The cast keeps high bytes positive; a plain
  // signed char of 0xFF would become -1 and look like the end of the stream.
  return (z->n--) > 0 ? static_cast<unsigned char>(*z->p++) : luaZ_fill(z);
}
inline void luaZ_initbuffer(Mbuffer* b) {
  b->buffer = nullptr;
  b->n = 0;
  b->buffsize = 0;
}
// Forgets the contents but keeps the memory, so the next use need not allocate again.
inline void luaZ_resetbuffer(Mbuffer* b) {
  b->n = 0;
}
void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t size);
inline void luaZ_freebuffer(lua_State* L, Mbuffer* b) {
  luaZ_resizebuffer(L, b, 0);
}
char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n);

// ---- luaS_: strings ---------------------------------------------------------
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
inline TString* luaS_new(lua_State* L, const char* s);
void luaS_resize(lua_State* L, int newsize);
Udata* luaS_newudata(lua_State* L, size_t s, Table* e);
// Protects the string from collection, since isdead rejects objects that carry this bit.
inline void luaS_fix(TString* s) {
  s->marked |= 1 << FIXEDBIT;
}
void luaS_freeall(lua_State* L);

// ---- luaT_: metamethods -----------------------------------------------------
void luaT_init(lua_State* L);
const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
// Returns null without a lookup when there is no metatable or the flag bit is set: TM_INDEX tests
// 1 and TM_EQ tests 16. The range check comes before the shift, so later events go straight to
// luaT_gettm.
inline const TValue* fasttm(lua_State* L, Table* et, TMS e) {
  // Only the first events are cached in the flags byte.
  if (et == nullptr || (e <= TM_EQ && (et->flags & (1u << e))))
    return nullptr;
  return luaT_gettm(et, e, G(L)->tmname[e]);
}

// ---- luaH_: tables ----------------------------------------------------------
Table* luaH_new(lua_State* L, int narray, int lnhash);
const TValue* luaH_getnum(Table* t, int key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
const TValue* luaH_getstr(Table* t, TString* key);
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
int luaH_getn(Table* t);

// ---- luaF_: functions and upvalues -----------------------------------------
Proto* luaF_newproto(lua_State* L);
Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e);
Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e);
UpVal* luaF_newupval(lua_State* L);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
void luaF_freeupval(lua_State* L, UpVal* uv);
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);

// ---- luaC_: incremental collector --------------------------------------------
enum { GCSpause, GCSpropagate, GCSsweepstring, GCSsweep, GCSfinalize };

inline lu_byte luaC_white(global_State* g) {
  return g->currentwhite & WHITEBITS;
}
inline bool iswhite(const GCObject* o) {
  return (o->gch.marked & WHITEBITS) != 0;
}
inline bool isblack(const GCObject* o) {
  return (o->gch.marked & (1 << BLACKBIT)) != 0;
}
// Gray has no bit of its own; it is the absence of both white bits and the black one.
inline bool isgray(const GCObject* o) {
  return !isblack(o) && !iswhite(o);
}
inline lu_byte otherwhite(const global_State* g) {
  // With a current white of 1 the exclusive or gives 2, and with 2 it gives 1. The mask drops any
  // other bits.
  return static_cast<lu_byte>(g->currentwhite ^ WHITEBITS) & WHITEBITS;
}
// Dead: carries the white of the previous cycle and is not fixed.
inline bool isdead(const global_State* g, const GCObject* o) {
  return (o->gch.marked & otherwhite(g)) != 0 &&
         (o->gch.marked & ((1 << FIXEDBIT) | (1 << SFIXEDBIT))) == 0;
}
// Swaps one white for the other, so it is meant for objects with exactly one white bit; an object
// with neither would end up with both.
inline void changewhite(GCObject* o) {
  o->gch.marked ^= WHITEBITS;
}

void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
void luaC_linkupval(lua_State* L, UpVal* uv);
void luaC_freeall(lua_State* L);
void luaC_step(lua_State* L);
void luaC_fullgc(lua_State* L);
size_t luaC_separateudata(lua_State* L, int all);
void luaC_callGCTM(lua_State* L);
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback(lua_State* L, Table* t);

// Can run collection work, so a new object must already be reachable, for instance from the stack,
// before this is called.
inline void luaC_checkGC(lua_State* L) {
  global_State* g = G(L);
  if (g->totalbytes >= g->GCthreshold)
    luaC_step(L);
  else if (g->gcstress && !g->infinalizer)
    luaC_fullgc(L);
}
// Keeps the invariant that no black object refers to a white one.
inline void luaC_barrier(lua_State* L, void* p, const TValue* v) {
  // The tag test comes first because gcvalue is meaningless for numbers, booleans and nil. The
  // slow call is made only for a black owner and a white value.
  if (iscollectable(v) && iswhite(gcvalue(v)) && isblack(obj2gco(p)))
    luaC_barrierf(L, obj2gco(p), gcvalue(v));
}
// Variant for tables: it hands over the table instead of the value, so one call can cover many
// later stores into the same table.
inline void luaC_barriert(lua_State* L, Table* t, const TValue* v) {
  if (iscollectable(v) && iswhite(gcvalue(v)) && isblack(obj2gco(t)))
    luaC_barrierback(L, t);
}
// For references held as plain pointers instead of TValues. o must not be null, as its mark is
// read at once.
inline void luaC_objbarrier(lua_State* L, void* p, void* o) {
  if (iswhite(obj2gco(o)) && isblack(obj2gco(p)))
    luaC_barrierf(L, obj2gco(p), obj2gco(o));
}
inline void luaC_objbarriert(lua_State* L, Table* t, void* o) {
  if (iswhite(obj2gco(o)) && isblack(obj2gco(t)))
    luaC_barrierback(L, t);
}

// ---- luaE_: threads ---------------------------------------------------------
lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);

// ---- luaD_: calls, errors and the stack ------------------------------------
typedef void (*Pfunc)(lua_State* L, void* ud);
enum { PCRLUA = 0, PCRC = 1, PCRYIELD = 2 };
int luaD_protectedparser(lua_State* L, ZIO* z, const char* name);
void luaD_callhook(lua_State* L, int event, int line);
int luaD_precall(lua_State* L, StkId func, int nresults);
void luaD_call(lua_State* L, StkId func, int nresults);
// old_top and ef are offsets from savestack, because the stack may move while func runs.
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef);
int luaD_poscall(lua_State* L, StkId firstResult);
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
// Grows the stack unless more than n slots are free below stack_last; exactly n is not enough.
// After this call, pointers into the stack may be stale.
inline void luaD_checkstack(lua_State* L, int n) {
  if (reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <=
      n * static_cast<int>(sizeof(TValue)))
    luaD_growstack(L, n);
}
// Checks for room before advancing top, so the value must already have been written to the old top
// slot.
inline void incr_top(lua_State* L) {
  luaD_checkstack(L, 1);
  L->top++;
}

// ---- luaV_: virtual machine -------------------------------------------------
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2);
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
int luaV_tostring(lua_State* L, StkId obj);
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_execute(lua_State* L, int nexeccalls);
// Joins total values ending at index last, counted from L->base.
void luaV_concat(lua_State* L, int total, int last);
// The tag comparison comes first, so luaV_equalval is called with two values of the same type.
inline int equalobj(lua_State* L, const TValue* o1, const TValue* o2) {
  return o1->tt == o2->tt && luaV_equalval(L, o1, o2);
}
// A value that is not a string is converted in its own slot, so the original is replaced on
// success.
inline bool tostring(lua_State* L, StkId o) {
  return ttisstring(o) || luaV_tostring(L, o);
}
// o is a reference: for a non-number it is redirected to the converted value or set to null on
// failure. Callers must read the number through o afterwards, not through a saved copy of the
// pointer.
inline bool tonumber(const TValue*& o, TValue* n) {
  return ttisnumber(o) || (o = luaV_tonumber(o, n)) != nullptr;
}

// ---- luaG_: debug interface and run-time errors ---------------------------
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2,
                                  const char* opname);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
int luaG_checkcode(lua_State* L, const Proto* pt);
int luaG_currentline(lua_State* L, CallInfo* ci);
int luaG_currentpc(lua_State* L, CallInfo* ci);

// ---- luaU_: compiled chunks -------------------------------------------------
Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name);
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

// ---- luaY_: parser ----------------------------------------------------------
Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name);

// ---- luaX_: lexer -----------------------------------------------------------
void luaX_init(lua_State* L);

// Measures up to the first zero byte; text with embedded zeros needs luaS_newlstr and an explicit
// length.
inline TString* luaS_new(lua_State* L, const char* s) {
  return luaS_newlstr(L, s, __builtin_strlen(s));
}
inline TString* luaS_newliteral(lua_State* L, const char* s) {
  return luaS_new(L, s);
}

// Number formatting shared by tostring, concatenation and the API. Whole
// numbers of up to 14 digits come out of "%.14g" as their plain digits, so
// they are written directly (the C library's floating-point formatter costs
// far more); -0 and everything else go through the format.
inline int lua_number2str(char* buf, lua_Number n) {
  // The range also makes the cast below well defined, and NaN fails both comparisons and goes to
  // the format.
  if (n >= -99999999999999.0 && n <= 99999999999999.0) {
    const long long whole = static_cast<long long>(n);
    // The round trip rejects fractions: 2.5 becomes 2, which differs from 2.5. The sign test sends
    // -0 to the format, since a plain integer would lose its sign.
    if (static_cast<lua_Number>(whole) == n && (whole != 0 || !std::signbit(n))) {
      char digits[16];
      int count = 0;
      // The magnitude is taken in unsigned arithmetic, so the remainders below are not negative.
      unsigned long long rest = whole < 0 ? 0ull - static_cast<unsigned long long>(whole)
                                          : static_cast<unsigned long long>(whole);
      // Runs at least once, so 0 yields a digit. Digits come out lowest first: 305 is stored as 5,
      // 0, 3 and reversed by the copy loop.
      do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      } while (rest != 0);
      int length = 0;
      if (whole < 0)
        buf[length++] = '-';
      while (count > 0)
        buf[length++] = digits[--count];
      buf[length] = '\0';
      // The length leaves out the terminator, matching what snprintf returns on the other path.
      return length;
    }
  }
  return std::snprintf(buf, LUAI_MAXNUMBER2STR, LUA_NUMBER_FMT, n);
}

}  // namespace lua_engine

#endif
