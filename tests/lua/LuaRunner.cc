// Test-only runner for the script engine: runs a script file with the
// standard libraries; with -l prints the bytecode listing of a file without
// running it (the format of the stock listing tool, for comparison); with -c
// only compiles it and runs the code checker over every function.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "lauxlib.h"
#include "lopcodes.h"
#include "lua.h"
#include "lualib.h"

using namespace lua_engine;

namespace {

// The loop runs on the stored length, so a zero byte inside the constant prints as \000 instead of
// ending the text. The cast to unsigned char keeps high bytes positive: 0xE9 falls through to the
// default case and prints as \233.
void print_string(const TString* ts) {
  const char* s = ts->data();
  std::putchar('"');
  for (size_t i = 0; i < ts->len; i++) {
    int c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        std::printf("\\\"");
        break;
      case '\\':
        std::printf("\\\\");
        break;
      case '\a':
        std::printf("\\a");
        break;
      case '\b':
        std::printf("\\b");
        break;
      case '\f':
        std::printf("\\f");
        break;
      case '\n':
        std::printf("\\n");
        break;
      case '\r':
        std::printf("\\r");
        break;
      case '\t':
        std::printf("\\t");
        break;
      case '\v':
        std::printf("\\v");
        break;
      default:
        if (c >= 32 && c < 127)
          std::putchar(c);
        else
          std::printf("\\%03d", c);
    }
  }
  std::putchar('"');
}

// The index is the plain zero-based position in f->k. Callers strip the constant flag with INDEXK
// first, or pass Bx, which carries no flag.
void print_constant(const Proto* f, int i) {
  const TValue* o = &f->k[i];
  switch (ttype(o)) {
    case LUA_TNIL:
      std::printf("nil");
      break;
    case LUA_TBOOLEAN:
      std::printf(bvalue(o) ? "true" : "false");
      break;
    case LUA_TNUMBER:
      std::printf(LUA_NUMBER_FMT, nvalue(o));
      break;
    case LUA_TSTRING:
      print_string(rawtsvalue(o));
      break;
    default:
      std::printf("? type=%d", ttype(o));
      break;
  }
}

// Instructions whose constant operands the listing annotates (the stock
// listing tool leaves MOD out, and so does this one).
bool annotates_rk(OpCode o) {
  // The range test relies on the arithmetic opcodes being numbered consecutively from OP_ADD to
  // OP_INTDIV, so an opcode inserted between them would be annotated too.
  return (o >= OP_ADD && o <= OP_INTDIV && o != OP_MOD) || o == OP_EQ || o == OP_LT || o == OP_LE ||
         o == OP_SETTABLE;
}

// Positions are zero-based in the code and one-based in the listing. Constants print as -1 -
// index, so constant 0 shows as -1 and can't be mistaken for register 0.
void print_code(const Proto* f) {
  const Instruction* code = f->code;
  int n = f->sizecode;
  for (int pc = 0; pc < n; pc++) {
    Instruction i = code[pc];
    OpCode o = GET_OPCODE(i);
    // The operand fields overlap within the instruction word, so they are all extracted here and
    // the cases below read just those that fit the opcode's format.
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i), bx = GETARG_Bx(i), sbx = GETARG_sBx(i);
    int line = f->sizelineinfo ? f->lineinfo[pc] : 0;
    std::printf("\t%d\t", pc + 1);
    if (line > 0)
      std::printf("[%d]\t", line);
    else
      std::printf("[-]\t");
    std::printf("%-9s\t", luaP_opnames[o]);
    switch (getOpMode(o)) {
      case iABC:
        std::printf("%d", a);
        // Operands that the opcode's mode marks as unused are left out instead of printed as 0.
        if (getBMode(o) != OpArgN)
          std::printf(" %d", ISK(b) ? (-1 - INDEXK(b)) : b);
        if (getCMode(o) != OpArgN)
          std::printf(" %d", ISK(c) ? (-1 - INDEXK(c)) : c);
        break;
      case iABx:
        if (getBMode(o) == OpArgK)
          std::printf("%d %d", a, -1 - bx);
        else
          std::printf("%d %d", a, bx);
        break;
      case iAsBx:
        if (o == OP_JMP)
          std::printf("%d", sbx);
        else
          std::printf("%d %d", a, sbx);
        break;
    }
    switch (o) {
      case OP_LOADK:
        std::printf("\t; ");
        print_constant(f, bx);
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        // Upvalue names are debug data and may be absent. The operand still appears in the columns
        // before this note.
        std::printf("\t; %s", f->sizeupvalues > 0 ? f->upvalues[b]->data() : "-");
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        // The constant is read as a string without a type check, so it must be one.
        std::printf("\t; %s", svalue(&f->k[bx]));
        break;
      case OP_GETTABLE:
      case OP_SELF:
        if (ISK(c)) {
          std::printf("\t; ");
          print_constant(f, INDEXK(c));
        }
        break;
      case OP_JMP:
      case OP_FORLOOP:
      case OP_FORPREP:
        // A jump counts from the instruction after it, and the listing counts from 1, hence the 2.
        // With pc 4 (listed as 5) and sbx 3, the target is listed as 9.
        std::printf("\t; to %d", sbx + pc + 2);
        break;
      case OP_CLOSURE:
        std::printf("\t; %p", static_cast<void*>(f->p[bx]));
        break;
      case OP_SETLIST:
        // When C is 0, the next code word is the raw block number, not an instruction. Advancing
        // pc keeps the loop from decoding it, so the listing skips a number: a SETLIST listed as
        // 10 is followed by 12.
        if (c == 0)
          std::printf("\t; %d", static_cast<int>(code[++pc]));
        else
          std::printf("\t; %d", c);
        break;
      default:
        // The opcode test comes first because B and C mean constants or registers just for
        // suitable opcodes. A register operand shows as "-", so adding the constant 5 to a
        // register gives "; - 5".
        if (annotates_rk(o) && (ISK(b) || ISK(c))) {
          std::printf("\t; ");
          if (ISK(b))
            print_constant(f, INDEXK(b));
          else
            std::printf("-");
          std::printf(" ");
          if (ISK(c))
            print_constant(f, INDEXK(c));
          else
            std::printf("-");
        }
        break;
    }
    std::printf("\n");
  }
}

const char* plural(int n) {
  return n == 1 ? "" : "s";
}

// Prints the function before its nested ones, depth first, so the children follow their parent in
// the order of f->p.
void print_function(const Proto* f, bool all) {
  const char* s = f->source ? f->source->data() : "=?";
  // The first character of a source name tells its kind and is not part of the name: "@a.lua"
  // prints as a.lua, and the fallback "=?" as a question mark. Other sources are script text or
  // binary data, so a fixed label stands in for them.
  const char* name =
      (*s == '@' || *s == '=') ? s + 1 : (*s == LUA_SIGNATURE[0] ? "(bstring)" : "(string)");
  std::printf("\n%s <%s:%d,%d> (%d instruction%s, %d bytes at %p)\n",
              f->linedefined == 0 ? "main" : "function", name, f->linedefined, f->lastlinedefined,
              f->sizecode, plural(f->sizecode), static_cast<int>(f->sizecode * sizeof(Instruction)),
              static_cast<const void*>(f));
  std::printf("%d%s param%s, %d slot%s, %d upvalue%s, ", f->numparams, f->is_vararg ? "+" : "",
              plural(f->numparams), f->maxstacksize, plural(f->maxstacksize), f->nups,
              plural(f->nups));
  std::printf("%d local%s, %d constant%s, %d function%s\n", f->sizelocvars, plural(f->sizelocvars),
              f->sizek, plural(f->sizek), f->sizep, plural(f->sizep));
  print_code(f);
  if (all)
    for (int i = 0; i < f->sizep; i++)
      print_function(f->p[i], all);
}

// Runs the code checker over a prototype and all nested ones.
bool check_all(lua_State* L, const Proto* f) {
  // The parent is checked before its children and the first refusal ends the walk, so one message
  // is printed at most.
  if (!luaG_checkcode(L, f)) {
    std::fprintf(stderr, "code checker refuses function at line %d\n", f->linedefined);
    return false;
  }
  for (int i = 0; i < f->sizep; i++)
    if (!check_all(L, f->p[i]))
      return false;
  return true;
}

// Expects the error object on top of the stack when status is nonzero, and pops it. With status 0
// the stack is untouched, so callers may pass a status through without testing it.
int report(lua_State* L, int status) {
  if (status != 0) {
    const char* msg = lua_tostring(L, -1);
    std::fprintf(stderr, "lumbo-lua-runner: %s\n", msg ? msg : "(error object is not a string)");
    lua_pop(L, 1);
  }
  return status;
}

// Message handler: keeps the message, as the tests compare only stdout.
int traceback(lua_State* L) {
  return 1;
}

// Travels through lua_cpcall as a light userdata: the arguments go in to run_script and the
// script's own status comes out.
struct Run {
  int argc;
  char** argv;  // script name, then its arguments
  int status;
};

int collect(lua_State*, const void* p, size_t size, void* ud) {
  // Appending by size keeps the zero bytes of a binary chunk. Returning 0 tells lua_dump to go on.
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
  return 0;
}

// With LUMBO_RUNNER_DUMP set, the loaded script is replaced by the load of
// its compiled chunk, which must come out the same when dumped twice.
int roundtrip(lua_State* L, const char* name) {
  std::string first, second;
  // lua_dump leaves the function on the stack, so the second call dumps the same one. The failure
  // paths push a message on top, where report looks for it.
  if (lua_dump(L, collect, &first) != 0 || lua_dump(L, collect, &second) != 0) {
    lua_pushstring(L, "dump failed");
    return LUA_ERRRUN;
  }
  if (first != second) {
    lua_pushstring(L, "two dumps of one function differ");
    return LUA_ERRRUN;
  }
  // The original goes first, so the reloaded function takes its slot directly above the message
  // handler.
  lua_pop(L, 1);
  return luaL_loadbuffer(L, first.data(), first.size(), name);
}

int run_script(lua_State* L) {
  Run* run = static_cast<Run*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  lua_createtable(L, run->argc, 0);  // the script's arguments in 'arg'
  for (int i = 0; i < run->argc; i++) {
    lua_pushstring(L, run->argv[i]);
    // Counting from 0 puts the script name in arg[0]. For "a.lua x y", argc is 3 and arg[1] is
    // "x".
    lua_rawseti(L, -2, i);
  }
  lua_setglobal(L, "arg");
  lua_pushcfunction(L, traceback);
  // The handler is pushed before the chunk, so this absolute index stays valid while the function
  // and its arguments pile up above it.
  int base = lua_gettop(L);
  run->status = luaL_loadfile(L, run->argv[0]);
  const char* dump = std::getenv("LUMBO_RUNNER_DUMP");
  // A variable set to nothing counts as unset.
  if (run->status == 0 && dump != nullptr && *dump != '\0') {
    std::string chunkname = std::string("@") + run->argv[0];
    run->status = roundtrip(L, chunkname.c_str());
  }
  if (run->status == 0) {
    // The number of arguments comes from the command line and may exceed the slots a native
    // function is granted. A failure here raises an error, which surfaces as the status of
    // lua_cpcall.
    luaL_checkstack(L, run->argc, "too many arguments");
    for (int i = 1; i < run->argc; i++)
      lua_pushstring(L, run->argv[i]);
    // The script name is not passed as an argument, hence argc - 1.
    run->status = lua_pcall(L, run->argc - 1, 0, base);
  }
  // Must happen before returning, because lua_cpcall discards the values this function leaves on
  // its stack.
  if (run->status != 0)
    report(L, run->status);
  return 0;
}

}  // namespace

// Takes one option at most, and just as the first argument; whatever follows the script name
// belongs to the script. Exits with 2 for wrong usage, 1 for a failure and 0 otherwise.
int main(int argc, char** argv) {
  bool listing = false, checking = false;
  int argi = 1;
  if (argi < argc && std::strcmp(argv[argi], "-l") == 0) {
    listing = true;
    argi++;
  } else if (argi < argc && std::strcmp(argv[argi], "-c") == 0) {
    checking = true;
    argi++;
  }
  if (argi >= argc) {
    std::fprintf(stderr, "usage: %s [-l | -c] script [args]\n", argv[0]);
    return 2;
  }
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "cannot create state: not enough memory\n");
    return 1;
  }
  int status;
  if (listing || checking) {
    status = luaL_loadfile(L, argv[argi]);
    if (status == 0 && listing)
      print_function(clvalue(L->top - 1)->l.p, true);
    // check_all has already printed the refusal and there is no error object on the stack, so this
    // path skips report.
    if (status == 0 && checking && !check_all(L, clvalue(L->top - 1)->l.p)) {
      lua_close(L);
      return 1;
    }
    report(L, status);
  } else {
    // The script runs inside a protected native call, as with the stock
    // interpreter, so nesting limits are reached at the same depth.
    Run run = {argc - argi, argv + argi, 0};
    // Two results are kept apart: lua_cpcall's own status covers errors raised in run_script
    // outside the script's lua_pcall, while run.status covers loading and running the script.
    status = lua_cpcall(L, run_script, &run);
    if (status == 0)
      status = run.status;  // already reported
    else
      report(L, status);
  }
  std::fflush(stdout);
  lua_close(L);
  return status == 0 ? 0 : 1;
}
