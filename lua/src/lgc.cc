// Incremental collector: tri-colour mark and sweep with two whites, weak
// tables and finalizers for full userdata, interleaved with execution.
#include <cstring>

#include "lobject.h"

namespace lua_engine {

namespace {

// Bytes of allocation between two steps of a running cycle; luaC_step also derives its work limit
// from it.
const size_t GCSTEPSIZE = 1024;
// List entries examined in one GCSsweep step.
const int GCSWEEPMAX = 40;
// Work units charged for a swept entry, on the same scale as the byte counts returned by
// propagatemark.
const int GCSWEEPCOST = 10;
const int GCFINALIZECOST = 100;

const lu_byte BLACK = 1 << BLACKBIT;
const lu_byte FINALIZED = 1 << FINALIZEDBIT;
const lu_byte KEYWEAK = 1 << KEYWEAKBIT;
const lu_byte VALUEWEAK = 1 << VALUEWEAKBIT;

// The collector walks objects spread over the whole heap, so most of its
// time is spent waiting for memory: it asks for the next object's cache line
// while it works on the current one.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// How many array slots ahead the mark phase fetches the referenced objects.
const int MARK_PREFETCH_DISTANCE = 4;

inline void prefetchvalue(const TValue* v) {
  if (iscollectable(v))
    prefetch(gcvalue(v));
}

// Gray is the absence of both white bits and the black bit, so no bit has to be set here.
inline void white2gray(GCObject* o) {
  o->gch.marked &= static_cast<lu_byte>(~WHITEBITS);
}
inline void gray2black(GCObject* o) {
  o->gch.marked |= BLACK;
}
inline void black2gray(GCObject* o) {
  o->gch.marked &= static_cast<lu_byte>(~BLACK);
}
inline void makewhite(global_State* g, GCObject* o) {
  o->gch.marked = static_cast<lu_byte>((o->gch.marked & ~(WHITEBITS | BLACK)) | luaC_white(g));
}
inline bool isfinalized(const Udata* u) {
  return (u->marked & FINALIZED) != 0;
}

void reallymarkobject(global_State* g, GCObject* o);

inline void markobject(global_State* g, void* p) {
  GCObject* o = obj2gco(p);
  if (iswhite(o))
    reallymarkobject(g, o);
}
inline void markvalue(global_State* g, const TValue* v) {
  if (iscollectable(v) && iswhite(gcvalue(v)))
    reallymarkobject(g, gcvalue(v));
}

// Looks up an event in a metatable through the absent-event cache.
const TValue* gfasttm(global_State* g, Table* mt, TMS e) {
  // A set flag bit records that the metatable lacks the event. Such bits exist just for events up
  // to TM_EQ; later ones need the lookup.
  if (mt == nullptr || (e <= TM_EQ && (mt->flags & (1u << e))))
    return nullptr;
  return luaT_gettm(mt, e, g->tmname[e]);
}

// Turns a white object gray. Strings need no more, userdata and closed upvalues are finished at
// once, and the types with many references are queued on g->gray for propagatemark.
void reallymarkobject(global_State* g, GCObject* o) {
  white2gray(o);
  switch (o->gch.tt) {
    case LUA_TSTRING:
      return;
    case LUA_TUSERDATA: {
      Udata* u = &o->u;
      gray2black(o);
      if (u->metatable)
        markobject(g, u->metatable);
      markobject(g, u->env);
      return;
    }
    case LUA_TUPVAL: {
      UpVal* uv = &o->uv;
      markvalue(g, uv->v);
      if (uv->v == &uv->u.value)
        gray2black(o);  // open ones are rechecked at the atomic step
      return;
    }
    case LUA_TFUNCTION:
      o->cl.c.gclist = g->gray;
      break;
    case LUA_TTABLE:
      o->h.gclist = g->gray;
      break;
    case LUA_TTHREAD:
      o->th.gclist = g->gray;
      break;
    case LUA_TPROTO:
      o->p.gclist = g->gray;
      break;
    default:
      return;
  }
  g->gray = o;
}

// Marks the userdata waiting for finalizers and whatever they refer to. The list is circular with
// tmudata as its last element, so the walk begins at the element after it.
void marktmu(global_State* g) {
  GCObject* last = g->tmudata;
  if (last == nullptr)
    return;
  GCObject* u = last;
  do {
    u = u->gch.next;
    makewhite(g, u);  // they may be black from an earlier mark
    reallymarkobject(g, u);
  } while (u != last);
}

void markmt(global_State* g) {
  for (int i = 0; i < NUM_TYPE_TAGS; i++)
    if (g->mt[i])
      markobject(g, g->mt[i]);
}

void removeentry(Node* n) {
  if (iscollectable(key2tval(n)))
    n->i_key.tt = LUA_TDEADKEY;  // keeps the chain and traversal working
}

// Returns true when the table is weak (it then stays gray).
bool traversetable(global_State* g, Table* h) {
  // Weak sides are not marked, so their referents can still die; the table joins g->weak for
  // cleartable to visit. With weak keys alone, the values are marked as usual.
  bool weakkey = false, weakvalue = false;
  if (h->metatable)
    markobject(g, h->metatable);
  const TValue* mode = gfasttm(g, h->metatable, TM_MODE);
  if (mode && ttisstring(mode)) {
    weakkey = std::strchr(svalue(mode), 'k') != nullptr;
    weakvalue = std::strchr(svalue(mode), 'v') != nullptr;
    if (weakkey || weakvalue) {
      h->marked &= static_cast<lu_byte>(~(KEYWEAK | VALUEWEAK));
      h->marked |= static_cast<lu_byte>((weakkey ? KEYWEAK : 0) | (weakvalue ? VALUEWEAK : 0));
      h->gclist = g->weak;
      g->weak = obj2gco(h);
    }
  }
  // With both sides weak there is nothing in the table to mark.
  if (weakkey && weakvalue)
    return true;
  if (!weakvalue) {
    const int n = h->sizearray;
    for (int i = 0; i < n && i < MARK_PREFETCH_DISTANCE; i++)
      prefetchvalue(&h->array[i]);
    for (int i = 0; i < n; i++) {
      if (i + MARK_PREFETCH_DISTANCE < n)
        prefetchvalue(&h->array[i + MARK_PREFETCH_DISTANCE]);
      markvalue(g, &h->array[i]);
    }
  }
  for (int i = sizenode(h) - 1; i >= 0; i--) {
    Node* n = gnode(h, i);
    if (ttisnil(gval(n))) {
      // An entry with a nil value is empty, so its collectable key is not marked and may be freed;
      // the dead tag stops it from being treated as a live reference.
      removeentry(n);
    } else {
      if (!weakkey)
        markvalue(g, key2tval(n));
      if (!weakvalue)
        markvalue(g, gval(n));
    }
  }
  return weakkey || weakvalue;
}

void traverseproto(global_State* g, Proto* f) {
  // Strings hold no references, so clearing the white bits is all the marking they need.
  if (f->source)
    white2gray(obj2gco(f->source));
  for (int i = 0; i < f->sizek; i++)
    markvalue(g, &f->k[i]);
  for (int i = 0; i < f->sizeupvalues; i++)
    if (f->upvalues[i])
      white2gray(obj2gco(f->upvalues[i]));
  for (int i = 0; i < f->sizep; i++)
    if (f->p[i])
      markobject(g, f->p[i]);
  for (int i = 0; i < f->sizelocvars; i++)
    if (f->locvars[i].varname)
      white2gray(obj2gco(f->locvars[i].varname));
}

void traverseclosure(global_State* g, Closure* cl) {
  markobject(g, cl->c.env);
  if (cl->c.isC) {
    for (int i = 0; i < cl->c.nupvalues; i++)
      markvalue(g, &cl->c.upvalue[i]);
  } else {
    markobject(g, cl->l.p);
    // Entries can be null while a closure is under construction.
    for (int i = 0; i < cl->l.nupvalues; i++)
      if (cl->l.upvals[i])
        markobject(g, cl->l.upvals[i]);
  }
}

// Halves the arrays when less than a quarter is in use, which leaves room to grow again before the
// next reallocation. With size_ci = 64, up to 15 frames in use allow a cut to 32, if the basic
// size permits it.
void checkstacksizes(lua_State* L, StkId max) {
  int ci_used = static_cast<int>(L->ci - L->base_ci);
  int s_used = static_cast<int>(max - L->stack);
  if (L->size_ci > LUAI_MAXCALLS)
    return;  // handling an overflow: leave it alone
  if (4 * ci_used < L->size_ci && 2 * BASIC_CI_SIZE < L->size_ci)
    luaD_reallocCI(L, L->size_ci / 2);
  if (4 * s_used < L->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L->stacksize)
    luaD_reallocstack(L, L->stacksize / 2);
}

void traversestack(global_State* g, lua_State* l) {
  markvalue(g, gt(l));
  StkId lim = l->top;
  for (CallInfo* ci = l->base_ci; ci <= l->ci; ci++)
    if (lim < ci->top)
      lim = ci->top;
  StkId o;
  for (o = l->stack; o < l->top; o++)
    markvalue(g, o);
  // Slots above top may hold stale pointers to freed objects. They are set to nil up to the
  // highest frame limit, since a frame may later raise its top over them.
  for (; o <= lim; o++)
    setnilvalue(o);
  checkstacksizes(l, lim);
}

// Traverses one gray object and returns roughly how much memory it covers.
size_t propagatemark(lua_State* L, global_State* g) {
  GCObject* o = g->gray;
  gray2black(o);
  switch (o->gch.tt) {
    case LUA_TTABLE: {
      Table* h = &o->h;
      g->gray = h->gclist;
      // A weak table has to stay gray, so that storing into it does not trigger a barrier meant
      // for black objects.
      if (traversetable(g, h))
        black2gray(o);
      return sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * sizenode(h);
    }
    case LUA_TFUNCTION: {
      Closure* cl = &o->cl;
      g->gray = cl->c.gclist;
      traverseclosure(g, cl);
      return cl->c.isC ? sizeof(CClosure) + sizeof(TValue) * cl->c.nupvalues
                       : sizeof(LClosure) + sizeof(UpVal*) * cl->l.nupvalues;
    }
    case LUA_TTHREAD: {
      lua_State* th = &o->th;
      g->gray = th->gclist;
      // The stack changes without barriers, so the thread stays gray and is queued for the atomic
      // step.
      th->gclist = g->grayagain;  // threads are always traversed again
      g->grayagain = o;
      black2gray(o);
      traversestack(g, th);
      return sizeof(lua_State) + sizeof(TValue) * th->stacksize + sizeof(CallInfo) * th->size_ci;
    }
    case LUA_TPROTO: {
      Proto* p = &o->p;
      g->gray = p->gclist;
      traverseproto(g, p);
      return sizeof(Proto) + sizeof(Instruction) * p->sizecode + sizeof(Proto*) * p->sizep +
             sizeof(TValue) * p->sizek + sizeof(int) * p->sizelineinfo +
             sizeof(LocVar) * p->sizelocvars + sizeof(TString*) * p->sizeupvalues;
    }
    default:
      return 0;
  }
}

size_t propagateall(lua_State* L, global_State* g) {
  size_t m = 0;
  while (g->gray)
    m += propagatemark(L, g);
  return m;
}

// Whether a weak entry goes: white objects, and finalized userdata as values.
// Strings are values, not references: they are kept (marked) instead.
bool iscleared(const TValue* o, bool iskey) {
  if (!iscollectable(o))
    return false;
  if (ttisstring(o)) {
    // Marking here prevents the string sweep from freeing a string that stays in the weak table.
    white2gray(gcvalue(o));
    return false;
  }
  // A finalized userdata is dropped as a value even though it was marked for its finalizer, but is
  // kept as a key so that the finalizer can still look up data stored under it.
  return iswhite(gcvalue(o)) || (ttisuserdata(o) && !iskey && isfinalized(uvalue(o)));
}

// Runs at the end of the mark, when a white object is certainly unreachable. Values in the array
// part are examined just for weak values, because otherwise they were marked.
void cleartable(GCObject* l) {
  while (l) {
    Table* h = &l->h;
    if (h->marked & VALUEWEAK) {
      for (int i = 0; i < h->sizearray; i++)
        if (iscleared(&h->array[i], false))
          setnilvalue(&h->array[i]);
    }
    for (int i = sizenode(h) - 1; i >= 0; i--) {
      Node* n = gnode(h, i);
      if (!ttisnil(gval(n)) && (iscleared(key2tval(n), true) || iscleared(gval(n), false))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
    l = h->gclist;
  }
}

void freeobj(lua_State* L, GCObject* o) {
  switch (o->gch.tt) {
    case LUA_TPROTO:
      luaF_freeproto(L, &o->p);
      break;
    case LUA_TFUNCTION:
      luaF_freeclosure(L, &o->cl);
      break;
    case LUA_TUPVAL:
      luaF_freeupval(L, &o->uv);
      break;
    case LUA_TTABLE:
      luaH_free(L, &o->h);
      break;
    case LUA_TTHREAD:
      luaE_freethread(L, &o->th);
      break;
    case LUA_TSTRING:
      // The string count must follow each release, as checkSizes uses it to decide on shrinking
      // the table.
      G(L)->strt.nuse--;
      // The characters follow the header in the same block, with one byte more for the terminator.
      luaM_freemem(L, o, sizeof(TString) + o->ts.len + 1);
      break;
    case LUA_TUSERDATA:
      luaM_freemem(L, o, sizeof(Udata) + o->u.len);
      break;
    default:
      break;
  }
}

GCObject** sweeplist(lua_State* L, GCObject** p, size_t count);

void sweepwholelist(lua_State* L, GCObject** p) {
  sweeplist(L, p, ~size_t(0));
}

// Frees the dead objects of a list (up to count of them are looked at) and
// repaints the survivors with the current white.
GCObject** sweeplist(lua_State* L, GCObject** p, size_t count) {
  global_State* g = G(L);
  GCObject* curr;
  while ((curr = *p) != nullptr && count-- > 0) {
    prefetch(curr->gch.next);
    // A thread's open upvalues are on its own list and not on rootgc, so they are swept along with
    // it, before the thread itself may be freed.
    if (curr->gch.tt == LUA_TTHREAD)
      sweepwholelist(L, &curr->th.openupval);
    if (!isdead(g, curr)) {
      makewhite(g, curr);
      // p addresses the link that leads to the current object, so unlinking needs no special case
      // for the list head. The returned link is where the next step resumes.
      p = &curr->gch.next;
    } else {
      *p = curr->gch.next;
      freeobj(L, curr);
    }
  }
  return p;
}

// Shrinks the string table when it is less than a quarter full and halves an oversized buffer,
// with a minimum size for each.
void checkSizes(lua_State* L) {
  global_State* g = G(L);
  if (g->strt.nuse < static_cast<lu_int32>(g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
    luaS_resize(L, g->strt.size / 2);
  if (g->buff.buffsize > LUA_MINBUFFER * 2)
    luaZ_resizebuffer(L, &g->buff, g->buff.buffsize / 2);
}

// Takes the first waiting userdata off the circular list and runs its finalizer, if there is one.
// The object goes back to the normal list as white, so a later cycle can free it once it is
// unreachable.
void GCTM(lua_State* L) {
  global_State* g = G(L);
  GCObject* o = g->tmudata->gch.next;  // the list is circular: tmudata is its last element
  Udata* udata = &o->u;
  if (o == g->tmudata)
    g->tmudata = nullptr;
  else
    g->tmudata->gch.next = udata->next;
  udata->next = g->mainthread->next;  // back among the userdata of the all-objects list
  g->mainthread->next = o;
  makewhite(g, o);
  const TValue* tm = gfasttm(g, udata->metatable, TM_GC);
  if (tm != nullptr) {
    lu_byte oldah = L->allowhook;
    lu_mem oldt = g->GCthreshold;
    bool oldfin = g->infinalizer;
    L->allowhook = 0;
    g->GCthreshold = 2 * g->totalbytes;  // no collection inside the finalizer
    g->infinalizer = true;
    // Pushes the finalizer and the userdata as its one argument; the call discards all results.
    setobj(L->top, tm);
    setuvalue(L->top + 1, udata);
    L->top += 2;
    // luaD_call may leave by a C++ exception, and the destructor runs on that path too.
    struct Restore {  // also when the finalizer raises an error
      global_State* g;
      bool fin;
      ~Restore() { g->infinalizer = fin; }
    } restore{g, oldfin};
    luaD_call(L, L->top - 2, 0);
    L->allowhook = oldah;
    g->GCthreshold = oldt;
  }
}

// Starts a cycle by resetting the work lists and marking the roots: main thread, its globals, the
// registry and the metatables of basic types.
void markroot(lua_State* L) {
  global_State* g = G(L);
  g->gray = nullptr;
  g->grayagain = nullptr;
  g->weak = nullptr;
  markobject(g, g->mainthread);
  markvalue(g, gt(g->mainthread));
  markvalue(g, registry(L));
  markmt(g);
  g->gcstate = GCSpropagate;
}

void remarkupvals(global_State* g) {
  // An open upvalue stays gray because its stack slot can be assigned without a barrier, so the
  // current value is marked again here.
  for (UpVal* uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next) {
    if (isgray(obj2gco(uv)))
      markvalue(g, uv->v);
  }
}

// Finishes the mark without returning to the program, so nothing can change between the last
// marking and the switch of whites. The order matters: all reachable objects are marked first,
// then dead userdata are separated and revived, and only then are weak tables cleared.
void atomic(lua_State* L) {
  global_State* g = G(L);
  remarkupvals(g);
  propagateall(L, g);
  g->gray = g->weak;  // weak tables are traversed again
  g->weak = nullptr;
  // The running thread may not be reachable from the roots.
  markobject(g, L);
  markmt(g);
  propagateall(L, g);
  g->gray = g->grayagain;
  g->grayagain = nullptr;
  propagateall(L, g);
  size_t udsize = luaC_separateudata(L, 0);
  marktmu(g);  // they must live until finalized
  udsize += propagateall(L, g);
  cleartable(g->weak);
  // Swapping the whites turns every object still white into a dead one, while objects created
  // during the sweep get the new white and survive. Bits other than the whites are kept.
  g->currentwhite = static_cast<lu_byte>(otherwhite(g) | (g->currentwhite & ~WHITEBITS));
  g->sweepstrgc = 0;
  g->sweepgc = &g->rootgc;
  g->gcstate = GCSsweepstring;
  // Userdata awaiting finalizers, with what they keep alive, are expected to go soon and are left
  // out of the estimate.
  g->estimate = g->totalbytes - udsize;
}

// Does one unit of work for the current state and returns its cost, which luaC_step subtracts from
// its limit. Transitions that return 0 cost nothing, although atomic can take long.
size_t singlestep(lua_State* L) {
  global_State* g = G(L);
  switch (g->gcstate) {
    case GCSpause:
      markroot(L);
      return 0;
    case GCSpropagate:
      if (g->gray)
        return propagatemark(L, g);
      atomic(L);
      return 0;
    case GCSsweepstring: {
      lu_mem old = g->totalbytes;
      // One hash chain per call, so the sweep takes as many calls as the table has chains.
      sweepwholelist(L, &g->strt.hash[g->sweepstrgc++]);
      if (g->sweepstrgc >= g->strt.size)
        g->gcstate = GCSsweep;
      g->estimate -= old - g->totalbytes;
      return GCSWEEPCOST;
    }
    case GCSsweep: {
      lu_mem old = g->totalbytes;
      g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
      // The end of the list has been reached, so no dead object is left on it and the finalizers
      // can begin.
      if (*g->sweepgc == nullptr) {
        checkSizes(L);
        g->gcstate = GCSfinalize;
      }
      g->estimate -= old - g->totalbytes;
      return GCSWEEPMAX * GCSWEEPCOST;
    }
    case GCSfinalize:
      // One finalizer runs per step; the cycle ends when the list is empty.
      if (g->tmudata) {
        GCTM(L);
        if (g->estimate > GCFINALIZECOST)
          g->estimate -= GCFINALIZECOST;
        return GCFINALIZECOST;
      }
      g->gcstate = GCSpause;
      g->gcdept = 0;
      return 0;
    default:
      return 0;
  }
}

void setthreshold(global_State* g) {
  // gcpause is a percentage of the estimated live memory. With an estimate of 50000 and a pause of
  // 200, the next cycle starts at 500 * 200 = 100000 bytes.
  g->GCthreshold = (g->estimate / 100) * g->gcpause;
}

}  // namespace

// Moves unreachable userdata with a finalizer, or with all set every one not yet finalized, to the
// tmudata list, and returns the size of those moved.
size_t luaC_separateudata(lua_State* L, int all) {
  global_State* g = G(L);
  size_t deadmem = 0;
  // Userdata are linked behind the main thread, so this walk covers them without passing over
  // other objects.
  GCObject** p = &g->mainthread->next;
  GCObject* curr;
  while ((curr = *p) != nullptr) {
    if (!(iswhite(curr) || all) || isfinalized(&curr->u)) {
      p = &curr->gch.next;  // reachable, or finalized already
    } else if (gfasttm(g, curr->u.metatable, TM_GC) == nullptr) {
      curr->gch.marked |= FINALIZED;  // nothing to call
      p = &curr->gch.next;
    } else {
      deadmem += sizeof(Udata) + curr->u.len;
      // Set before the finalizer runs, which keeps the object from being queued a second time.
      curr->gch.marked |= FINALIZED;
      *p = curr->gch.next;
      if (g->tmudata == nullptr) {
        curr->gch.next = curr;
        g->tmudata = curr;
      } else {
        // Inserts after the current last element and then makes this one the last, so finalizers
        // run in the order of the walk.
        curr->gch.next = g->tmudata->gch.next;
        g->tmudata->gch.next = curr;
        g->tmudata = curr;
      }
    }
  }
  return deadmem;
}

void luaC_callGCTM(lua_State* L) {
  while (G(L)->tmudata)
    GCTM(L);
}

void luaC_step(lua_State* L) {
  global_State* g = G(L);
  // With a step multiplier of 200 the limit is 10 * 200 = 2000 units, enough for five GCSsweep
  // steps at 400 each.
  lu_mem lim = (GCSTEPSIZE / 100) * static_cast<lu_mem>(g->gcstepmul);
  if (lim == 0)
    lim = (~lu_mem(0) - 1) / 2;  // no limit
  // gcdept collects the bytes by which allocation has overrun the threshold.
  if (g->totalbytes > g->GCthreshold)
    g->gcdept += g->totalbytes - g->GCthreshold;
  do {
    size_t cost = singlestep(L);
    // The limit is unsigned, so it is clamped at 0; a plain subtraction would wrap round to a huge
    // value.
    lim = cost >= lim ? 0 : lim - cost;
    if (g->gcstate == GCSpause)
      break;
  } while (lim > 0);
  if (g->gcstate != GCSpause) {
    // With little debt the program may allocate another GCSTEPSIZE bytes. Otherwise the threshold
    // equals current use, so the next step comes almost at once, and one step's worth of debt is
    // paid off.
    if (g->gcdept < GCSTEPSIZE) {
      g->GCthreshold = g->totalbytes + GCSTEPSIZE;
    } else {
      g->gcdept -= GCSTEPSIZE;
      g->GCthreshold = g->totalbytes;
    }
  } else {
    setthreshold(g);
  }
}

// Completes any sweep under way so that survivors are white again, then runs a whole new cycle
// from the roots, including the pending finalizers.
void luaC_fullgc(lua_State* L) {
  global_State* g = G(L);
  if (g->gcstate <= GCSpropagate) {
    // Abandon the mark: every object counts as live for this sweep.
    g->sweepstrgc = 0;
    g->sweepgc = &g->rootgc;
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    g->gcstate = GCSsweepstring;
  }
  while (g->gcstate != GCSfinalize)
    singlestep(L);
  markroot(L);
  while (g->gcstate != GCSpause)
    singlestep(L);
  setthreshold(g);
}

// Handles a black object o that has come to refer to a white v. Marking v now preserves the rule
// that black never points to white; outside the mark phase that rule is not needed.
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v) {
  global_State* g = G(L);
  if (g->gcstate == GCSpropagate)
    reallymarkobject(g, v);  // restore the invariant by marking the value
  else
    makewhite(g, o);  // sweeping: the object just becomes white again
}

// Makes a black table gray again and queues it for the atomic step. Further stores then need no
// barrier, which suits tables that are written repeatedly.
void luaC_barrierback(lua_State* L, Table* t) {
  global_State* g = G(L);
  GCObject* o = obj2gco(t);
  black2gray(o);
  t->gclist = g->grayagain;
  g->grayagain = o;
}

// Puts a new object at the head of the main list in the current white, so a sweep in progress does
// not free it.
void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
  global_State* g = G(L);
  o->gch.next = g->rootgc;
  g->rootgc = o;
  o->gch.marked = luaC_white(g);
  o->gch.tt = tt;
}

// Called when an upvalue is closed and moves from its thread's list to the main one. Its next
// field is overwritten, so the caller must already have unlinked it.
void luaC_linkupval(lua_State* L, UpVal* uv) {
  global_State* g = G(L);
  GCObject* o = obj2gco(uv);
  o->gch.next = g->rootgc;
  g->rootgc = o;
  if (isgray(o)) {
    if (g->gcstate == GCSpropagate) {
      gray2black(o);  // closed upvalues cannot be gray
      // The value has left the stack, where the atomic step would have found it, so it is marked
      // now if it is still white.
      luaC_barrier(L, uv, uv->v);
    } else {
      makewhite(g, o);
    }
  }
}

// Frees every object when the state closes; the main thread is part of the
// state's own block and stays.
void luaC_freeall(lua_State* L) {
  global_State* g = G(L);
  GCObject* main = obj2gco(g->mainthread);
  // Freeing a thread closes its upvalues, which links them anew: repeat
  // until only the main thread is left.
  for (;;) {
    GCObject* before = g->rootgc;      // objects linked in front of the main thread
    GCObject* after = main->gch.next;  // userdata behind it
    if (before == main && after == nullptr)
      break;
    // The lists are detached before anything is freed, so upvalues linked meanwhile land on a
    // fresh list that the next round picks up.
    g->rootgc = main;
    main->gch.next = nullptr;
    while (before != main) {
      // The link has to be read before the object holding it is freed.
      GCObject* next = before->gch.next;
      freeobj(L, before);
      before = next;
    }
    while (after != nullptr) {
      GCObject* next = after->gch.next;
      freeobj(L, after);
      after = next;
    }
  }
  // Strings live in the hash table's chains and not on the main list, so they are released
  // separately.
  for (int i = 0; i < g->strt.size; i++) {
    GCObject* s = g->strt.hash[i];
    g->strt.hash[i] = nullptr;
    while (s) {
      GCObject* next = s->gch.next;
      freeobj(L, s);
      s = next;
    }
  }
}

}  // namespace lua_engine
