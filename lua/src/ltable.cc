// Tables: an array part for the keys 1..sizearray and a hash part of chained
// scatter with the collision chains kept inside the node vector.
#include <cmath>
#include <cstring>

#include "lobject.h"

namespace lua_engine {

// Stores, finds and lists the key-value pairs of script tables. Lookups try the array part first,
// then walk a chain of hash nodes, and return luaO_nilobject when the key is absent. The set
// functions reuse these lookups and hand back a slot for the caller to fill; a missing key goes
// through newkey, which calls rehash when no free node is left. Rehash counts the live keys, picks
// both sizes and has resize insert the entries again, so slot pointers taken before an insertion
// may not hold after it.
const int MAXASIZE = 1 << MAXBITS;

// The shared, read-only hash part of tables without one.
static Node dummynode_ = {{{nullptr}, LUA_TNIL}, {{nullptr}, LUA_TNIL, nullptr}};
// Insertion does not write here: newkey treats this node as taken, and getfreepos finds nothing
// because lastfree starts at the node itself, so the first new key leads to rehash.
static Node* const dummynode = &dummynode_;

static inline Node* hashpow2(const Table* t, unsigned int n) {
  return &t->node[n & (sizenode(t) - 1)];
}
// Uses an odd divisor because numbers and addresses often share their low bits, which a mask would
// pile up in a few slots. With 8 nodes the divisor is 7; with one node it is 0 | 1 = 1, not zero.
static inline Node* hashmod(const Table* t, unsigned int n) {
  return &t->node[n % ((sizenode(t) - 1) | 1)];
}

static Node* hashnum(const Table* t, lua_Number n) {
  if (n == 0)
    return &t->node[0];  // 0 and -0 share a slot
  uint32_t a[2];
  std::memcpy(a, &n, sizeof a);
  return hashmod(t, a[0] + a[1]);
}

static Node* mainposition(const Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TNUMBER:
      return hashnum(t, nvalue(key));
    case LUA_TSTRING:
      return hashpow2(t, rawtsvalue(key)->hash);
    case LUA_TBOOLEAN:
      return hashpow2(t, static_cast<unsigned int>(bvalue(key)));
    case LUA_TLIGHTUSERDATA:
      return hashmod(
          t, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pvalue(key)) & 0xffffffffu));
    default:
      return hashmod(
          t, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(gcvalue(key)) & 0xffffffffu));
  }
}

// The array index of a key, or -1 when it is not an integer in the array range.
static int arrayindex(const TValue* key) {
  if (ttisnumber(key)) {
    lua_Number n = nvalue(key);
    // The range test must come before the cast, since converting a value outside int is undefined;
    // NaN fails it and yields -1. Zero and negative integers are returned as they are, so callers
    // check the lower bound.
    if (n >= INT_MIN && n <= INT_MAX) {
      int k = static_cast<int>(n);
      if (static_cast<lua_Number>(k) == n)
        return k;
    }
  }
  return -1;
}

// Position of a key in the traversal: array index, then node index after it.
static int findindex(lua_State* L, Table* t, StkId key) {
  if (ttisnil(key))
    return -1;
  int i = arrayindex(key);
  if (0 < i && i <= t->sizearray)
    return i - 1;
  Node* n = mainposition(t, key);
  do {
    // An entry set to nil during a traversal may have its key marked dead by the collector.
    // Matching that key by address still finds its node, so the traversal can go on.
    const TValue* k = key2tval(n);
    if (luaO_rawequalObj(k, key) ||
        (ttype(k) == LUA_TDEADKEY && iscollectable(key) && gcvalue(k) == gcvalue(key))) {
      return static_cast<int>(n - gnode(t, 0)) + t->sizearray;
    }
    n = gnext(n);
  } while (n);
  luaG_runerror(L, "invalid key to 'next'");
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i = findindex(L, t, key);
  for (i++; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, i + 1);
      setobj(key + 1, &t->array[i]);
      return 1;
    }
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {
    if (!ttisnil(gval(gnode(t, i)))) {
      setobj(key, key2tval(gnode(t, i)));
      setobj(key + 1, gval(gnode(t, i)));
      return 1;
    }
  }
  return 0;
}

// ---- rehash ----------------------------------------------------------------

static int computesizes(int nums[], int* narray) {
  int twotoi = 1, a = 0, na = 0, n = 0;
  // nums[i] counts the integer keys above 2^(i-1) and up to 2^i. The loop keeps the largest power
  // of two that is more than half filled, and ends when the candidates are too few to half fill a
  // larger one. Keys 1, 2, 3 and 5 give a = 1, 2, 3 for sizes 1, 2, 4, so n = 4, na = 3 and key 5
  // goes to a node.
  for (int i = 0; twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {
        n = twotoi;
        na = a;
      }
    }
    if (a == *narray)
      break;
  }
  *narray = n;
  return na;
}

static int countint(const TValue* key, int* nums) {
  int k = arrayindex(key);
  if (0 < k && k <= MAXASIZE) {
    // Rounds the base-2 logarithm up: k = 5 gives luaO_log2(4) + 1 = 3, the slice 5..8. Key 1
    // passes 0, for which luaO_log2 must return -1 to reach nums[0].
    nums[luaO_log2(static_cast<unsigned int>(k - 1)) + 1]++;
    return 1;
  }
  return 0;
}

static int numusearray(const Table* t, int* nums) {
  int ause = 0, i = 1;
  for (int lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
    int lc = 0, lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;
      if (i > lim)
        break;
    }
    for (; i <= lim; i++)
      if (!ttisnil(&t->array[i - 1]))
        lc++;
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

static int numusehash(const Table* t, int* nums, int* pnasize) {
  int totaluse = 0, ause = 0;
  int i = sizenode(t);
  while (i--) {
    Node* n = &t->node[i];
    if (!ttisnil(gval(n))) {
      ause += countint(key2tval(n), nums);
      totaluse++;
    }
  }
  *pnasize += ause;
  return totaluse;
}

static void setarrayvector(lua_State* L, Table* t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size);
  for (int i = t->sizearray; i < size; i++)
    setnilvalue(&t->array[i]);
  t->sizearray = size;
}

static void setnodevector(lua_State* L, Table* t, int size) {
  int lsize;
  if (size == 0) {
    t->node = dummynode;
    lsize = 0;
  } else {
    // Rounds up to a power of two, which the mask in hashpow2 needs: 5 requested nodes become 1 <<
    // 3 = 8.
    lsize = luaO_log2(static_cast<unsigned int>(size - 1)) + 1;
    if (lsize > MAXBITS)
      luaG_runerror(L, "table overflow");
    size = 1 << lsize;
    t->node = luaM_newvector<Node>(L, size);
    for (int i = 0; i < size; i++) {
      Node* n = gnode(t, i);
      n->i_key.next = nullptr;
      setnilvalue(key2tval(n));
      setnilvalue(gval(n));
    }
  }
  t->lsizenode = static_cast<lu_byte>(lsize);
  t->lastfree = gnode(t, size);
}

static void resize(lua_State* L, Table* t, int nasize, int nhsize) {
  int oldasize = t->sizearray;
  int oldhsize = t->lsizenode;
  Node* nold = t->node;
  if (nasize > oldasize)
    setarrayvector(L, t, nasize);
  setnodevector(L, t, nhsize);
  if (nasize < oldasize) {
    // The size drops first, so that luaH_setnum sends the keys of the cut slice to the new nodes
    // and not back into the array. The memory is cut only after they are copied.
    t->sizearray = nasize;
    for (int i = nasize; i < oldasize; i++) {
      if (!ttisnil(&t->array[i]))
        setobj(luaH_setnum(L, t, i + 1), &t->array[i]);
    }
    luaM_reallocvector(L, t->array, oldasize, nasize);
  }
  for (int i = (1 << oldhsize) - 1; i >= 0; i--) {
    Node* old = nold + i;
    if (!ttisnil(gval(old)))
      setobj(luaH_set(L, t, key2tval(old)), gval(old));
  }
  if (nold != dummynode)
    luaM_freearray(L, nold, static_cast<size_t>(1) << oldhsize);
}

void luaH_resizearray(lua_State* L, Table* t, int nasize) {
  // A table without a hash part has no entries to move into a larger array
  // (constructors grow their array this way).
  if (t->node == dummynode && nasize >= t->sizearray) {
    setarrayvector(L, t, nasize);
    return;
  }
  // With lsizenode 0, sizenode reports one node even for dummynode, so that case is mapped to 0 to
  // avoid allocating a node nobody asked for.
  int nsize = (t->node == dummynode) ? 0 : sizenode(t);
  resize(L, t, nasize, nsize);
}

static void rehash(lua_State* L, Table* t, const TValue* ek) {
  int nums[MAXBITS + 1];
  for (int i = 0; i <= MAXBITS; i++)
    nums[i] = 0;
  int nasize = numusearray(t, nums);
  int totaluse = nasize;
  totaluse += numusehash(t, nums, &nasize);
  // ek is the key waiting to be inserted; counting it as well makes room for it when newkey tries
  // again.
  nasize += countint(ek, nums);
  totaluse++;
  int na = computesizes(nums, &nasize);
  resize(L, t, nasize, totaluse - na);
}

// ---- creation and release ----------------------------------------------------

Table* luaH_new(lua_State* L, int narray, int nhash) {
  Table* t = static_cast<Table*>(luaM_malloc(L, sizeof(Table)));
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  t->metatable = nullptr;
  // All bits set mark the cached metamethods as absent, which is true of an empty table; the set
  // functions clear them.
  t->flags = static_cast<lu_byte>(~0);
  t->array = nullptr;
  t->sizearray = 0;
  t->lsizenode = 0;
  t->node = dummynode;
  t->gclist = nullptr;
  setarrayvector(L, t, narray);
  setnodevector(L, t, nhash);
  return t;
}

void luaH_free(lua_State* L, Table* t) {
  if (t->node != dummynode)
    luaM_freearray(L, t->node, static_cast<size_t>(sizenode(t)));
  luaM_freearray(L, t->array, t->sizearray);
  luaM_freemem(L, t, sizeof(Table));
}

static Node* getfreepos(Table* t) {
  // lastfree only moves down until the nodes are replaced. A removed entry keeps its key, so its
  // node does not count as free here.
  while (t->lastfree-- > t->node) {
    if (ttisnil(key2tval(t->lastfree)))
      return t->lastfree;
  }
  return nullptr;
}

// The key must be absent, and neither nil nor NaN. If the node at its main position holds a key
// that belongs elsewhere, that key moves to a free node; otherwise the new key takes the free node
// and is linked second in the chain.
static TValue* newkey(lua_State* L, Table* t, const TValue* key) {
  Node* mp = mainposition(t, key);
  if (!ttisnil(gval(mp)) || mp == dummynode) {
    Node* n = getfreepos(t);
    if (n == nullptr) {
      rehash(L, t, key);
      return luaH_set(L, t, key);
    }
    Node* othern = mainposition(t, key2tval(mp));
    if (othern != mp) {
      // The colliding node is out of its main position: move it away.
      while (gnext(othern) != mp)
        othern = gnext(othern);
      othern->i_key.next = n;
      *n = *mp;
      mp->i_key.next = nullptr;
      setnilvalue(gval(mp));
    } else {
      n->i_key.next = gnext(mp);
      mp->i_key.next = n;
      mp = n;
    }
  }
  // Only the value and tag are written. A node reused after its value became nil keeps its next
  // link, because other keys may be reachable only through it.
  mp->i_key.value = key->value;
  mp->i_key.tt = key->tt;
  luaC_barriert(L, t, key);
  return gval(mp);
}

// ---- lookup ----------------------------------------------------------------

const TValue* luaH_getnum(Table* t, int key) {
  // Key 0 wraps to the largest unsigned value, so a single comparison checks the whole range
  // 1..sizearray.
  if (static_cast<unsigned int>(key) - 1u < static_cast<unsigned int>(t->sizearray))
    return &t->array[key - 1];
  // Tables without a hash part (leaves, plain arrays) answer at once rather
  // than paying for the number hash.
  if (t->node == dummynode)
    return luaO_nilobject;
  lua_Number nk = key;
  Node* n = hashnum(t, nk);
  do {
    if (ttisnumber(key2tval(n)) && nvalue(key2tval(n)) == nk)
      return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_getstr(Table* t, TString* key) {
  Node* n = hashpow2(t, key->hash);
  do {
    if (ttisstring(key2tval(n)) && rawtsvalue(key2tval(n)) == key)
      return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_get(Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TNIL:
      return luaO_nilobject;
    case LUA_TSTRING:
      return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNUMBER: {
      int k = arrayindex(key);
      // The array part is the common case; reach it without a call.
      if (static_cast<unsigned int>(k) - 1u < static_cast<unsigned int>(t->sizearray))
        return &t->array[k - 1];
      // arrayindex returns -1 both for the key -1 and for keys that are not integers; only the
      // first kind may go to luaH_getnum.
      if (k != -1 || nvalue(key) == -1)
        return luaH_getnum(t, k);
    }
    // fall through
    default: {
      Node* n = mainposition(t, key);
      do {
        if (luaO_rawequalObj(key2tval(n), key))
          return gval(n);
        n = gnext(n);
      } while (n);
      return luaO_nilobject;
    }
  }
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
  const TValue* p = luaH_get(t, key);
  // The caller may store a metamethod through the returned slot, so the absences cached by
  // luaT_gettm are dropped even when the key already exists.
  t->flags = 0;
  if (p != luaO_nilobject)
    return const_cast<TValue*>(p);
  if (ttisnil(key))
    luaG_runerror(L, "table index is nil");
  if (ttisnumber(key) && std::isnan(nvalue(key)))
    luaG_runerror(L, "table index is NaN");
  return newkey(L, t, key);
}

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
  const TValue* p = luaH_getnum(t, key);
  t->flags = 0;
  if (p != luaO_nilobject)
    return const_cast<TValue*>(p);
  TValue k;
  setnvalue(&k, key);
  return newkey(L, t, &k);
}

TValue* luaH_setstr(lua_State* L, Table* t, TString* key) {
  const TValue* p = luaH_getstr(t, key);
  t->flags = 0;
  if (p != luaO_nilobject)
    return const_cast<TValue*>(p);
  TValue k;
  setsvalue(&k, key);
  return newkey(L, t, &k);
}

// ---- border ------------------------------------------------------------------

static int unbound_search(Table* t, unsigned int j) {
  // On entry j is 0 or an index whose value is not nil. With keys 1, 2, 3 in nodes and no array, j
  // doubles through 1, 2, 4; t[4] is nil, and testing 3 leaves i = 3.
  unsigned int i = j;
  j++;
  while (!ttisnil(luaH_getnum(t, static_cast<int>(j)))) {
    i = j;
    j *= 2;
    if (j > static_cast<unsigned int>(MAX_INT)) {
      // Pathological table: fall back to a linear scan.
      i = 1;
      while (!ttisnil(luaH_getnum(t, static_cast<int>(i))))
        i++;
      return static_cast<int>(i - 1);
    }
  }
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getnum(t, static_cast<int>(m))))
      j = m;
    else
      i = m;
  }
  return static_cast<int>(i);
}

int luaH_getn(Table* t) {
  unsigned int j = static_cast<unsigned int>(t->sizearray);
  // A nil last slot means a border lies below it. The bisection keeps t[j] nil and i either 0 or a
  // filled index: with 8 slots and values at 1..3, m is 4, 2, 3 and the result is 3.
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    unsigned int i = 0;
    while (j - i > 1) {
      unsigned int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1]))
        j = m;
      else
        i = m;
    }
    return static_cast<int>(i);
  }
  if (t->node == dummynode)
    return static_cast<int>(j);
  return unbound_search(t, j);
}

}  // namespace lua_engine
