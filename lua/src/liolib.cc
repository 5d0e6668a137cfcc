// Input/output library: file objects over the C library's buffered
// streams, and the `io` table with its default input and output.
//
// A file object is a userdata holding one FILE* (null once closed). Its
// environment table's "__close" field is the function that closes it, so
// pipes, ordinary files and the standard streams close differently.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

constexpr int kInput = 1;  // io environment slots of the default files
constexpr int kOutput = 2;
const char* const kDefaultNames[] = {"input", "output"};

// true, or nil + message + errno.
int pushResult(lua_State* L, bool ok, const char* filename) {
  int err = errno;
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  if (filename != nullptr)
    lua_pushfstring(L, "%s: %s", filename, std::strerror(err));
  else
    lua_pushfstring(L, "%s", std::strerror(err));
  lua_pushinteger(L, err);
  return 3;
}

// Raises the argument error "name: error text"; does not return.
int fileArgError(lua_State* L, int arg, const char* filename) {
  lua_pushfstring(L, "%s: %s", filename, std::strerror(errno));
  return luaL_argerror(L, arg, lua_tostring(L, -1));
}

FILE** toFilePointer(lua_State* L) {
  return static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
}

FILE* toOpenFile(lua_State* L) {
  FILE** pf = toFilePointer(L);
  if (*pf == nullptr)
    luaL_error(L, "attempt to use a closed file");
  return *pf;
}

// A new, still closed file object; its environment is the running
// function's environment, which carries the right "__close".
FILE** newFile(lua_State* L) {
  FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
  *pf = nullptr;
  luaL_getmetatable(L, LUA_FILEHANDLE);
  lua_setmetatable(L, -2);
  return pf;
}

int closeStandardFile(lua_State* L) {
  lua_pushnil(L);
  lua_pushliteral(L, "cannot close standard file");
  return 2;
}

int closePipe(lua_State* L) {
  FILE** pf = toFilePointer(L);
  bool ok = pclose(*pf) != -1;
  *pf = nullptr;
  return pushResult(L, ok, nullptr);
}

int closeOrdinaryFile(lua_State* L) {
  FILE** pf = toFilePointer(L);
  bool ok = std::fclose(*pf) == 0;
  *pf = nullptr;
  return pushResult(L, ok, nullptr);
}

// Runs the "__close" of the file at index 1.
int runClose(lua_State* L) {
  lua_getfenv(L, 1);
  lua_getfield(L, -1, "__close");
  return lua_tocfunction(L, -1)(L);
}

int io_close(lua_State* L) {
  if (lua_isnone(L, 1))
    lua_rawgeti(L, LUA_ENVIRONINDEX, kOutput);
  toOpenFile(L);
  return runClose(L);
}

int io_gc(lua_State* L) {
  FILE* f = *toFilePointer(L);
  if (f != nullptr)
    runClose(L);  // standard files refuse and stay open
  return 0;
}

int io_tostring(lua_State* L) {
  FILE* f = *toFilePointer(L);
  if (f == nullptr)
    lua_pushliteral(L, "file (closed)");
  else
    lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
  return 1;
}

int io_open(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** pf = newFile(L);
  *pf = std::fopen(filename, mode);
  return *pf == nullptr ? pushResult(L, false, filename) : 1;
}

int io_popen(lua_State* L) {
  const char* prog = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  FILE** pf = newFile(L);
  std::fflush(nullptr);  // the child must not see our unwritten output
  *pf = popen(prog, mode);
  return *pf == nullptr ? pushResult(L, false, prog) : 1;
}

int io_tmpfile(lua_State* L) {
  FILE** pf = newFile(L);
  *pf = std::tmpfile();
  return *pf == nullptr ? pushResult(L, false, nullptr) : 1;
}

int io_type(lua_State* L) {
  luaL_checkany(L, 1);
  void* ud = lua_touserdata(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
  if (ud == nullptr || !lua_getmetatable(L, 1) || !lua_rawequal(L, -2, -1))
    lua_pushnil(L);
  else if (*static_cast<FILE**>(ud) == nullptr)
    lua_pushliteral(L, "closed file");
  else
    lua_pushliteral(L, "file");
  return 1;
}

FILE* defaultFile(lua_State* L, int slot) {
  lua_rawgeti(L, LUA_ENVIRONINDEX, slot);
  FILE* f = *static_cast<FILE**>(lua_touserdata(L, -1));
  if (f == nullptr)
    luaL_error(L, "standard %s file is closed", kDefaultNames[slot - 1]);
  return f;
}

int setOrGetDefault(lua_State* L, int slot, const char* mode) {
  if (!lua_isnoneornil(L, 1)) {
    const char* filename = lua_tostring(L, 1);
    if (filename != nullptr) {
      FILE** pf = newFile(L);
      *pf = std::fopen(filename, mode);
      if (*pf == nullptr)
        fileArgError(L, 1, filename);
    } else {
      toOpenFile(L);  // must be an open file object
      lua_pushvalue(L, 1);
    }
    lua_rawseti(L, LUA_ENVIRONINDEX, slot);
  }
  lua_rawgeti(L, LUA_ENVIRONINDEX, slot);
  return 1;
}

int io_input(lua_State* L) {
  return setOrGetDefault(L, kInput, "r");
}

int io_output(lua_State* L) {
  return setOrGetDefault(L, kOutput, "w");
}

// ---------------------------------------------------------------- reading

// One line without its newline; NUL bytes inside belong to it. At the end
// of the stream a last line without newline is returned; a read that gets
// no byte at all fails (and pushes ""). getline() copies the line out of the
// stream's buffer in bulk and counts its bytes, so NUL bytes cannot be
// mistaken for the end of the text.
bool readLine(lua_State* L, FILE* f) {
  // One line buffer per thread, kept between reads (a malloc and free per
  // line cost more than the copy); a buffer that grew for a very long line
  // is given back afterwards. Pushing the string may raise an error, which
  // leaves the buffer in place for the next read.
  struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { std::free(data); }
  };
  static thread_local LineBuffer buffer;
  const size_t keep = 64 * 1024;
  ssize_t n = getline(&buffer.data, &buffer.capacity, f);
  if (n <= 0) {
    lua_pushliteral(L, "");
    return false;
  }
  size_t len = static_cast<size_t>(n);
  if (buffer.data[len - 1] == '\n')
    len--;
  if (buffer.capacity <= keep) {
    lua_pushlstring(L, buffer.data, len);
    return true;
  }
  std::unique_ptr<char, void (*)(void*)> line(buffer.data, std::free);  // freed even on errors
  buffer.data = nullptr;
  buffer.capacity = 0;
  lua_pushlstring(L, line.get(), len);
  return true;
}

bool testEof(lua_State* L, FILE* f) {
  int c = std::getc(f);
  std::ungetc(c, f);
  lua_pushliteral(L, "");
  return c != EOF;
}

bool readNumber(lua_State* L, FILE* f) {
  lua_Number d;
  if (std::fscanf(f, LUA_NUMBER_SCAN, &d) == 1) {
    lua_pushnumber(L, d);
    return true;
  }
  lua_pushnil(L);  // placeholder, replaced by the caller
  return false;
}

bool readChars(lua_State* L, FILE* f, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t want = LUAL_BUFFERSIZE;
  size_t got;
  do {
    char* p = luaL_prepbuffer(&b);
    if (want > n)
      want = n;
    got = std::fread(p, 1, want, f);
    luaL_addsize(&b, got);
    n -= got;
  } while (n > 0 && got == want);
  luaL_pushresult(&b);
  return n == 0 || lua_objlen(L, -1) > 0;
}

int readFormats(lua_State* L, FILE* f, int first) {
  int nargs = lua_gettop(L) - 1;
  bool success;
  int n;
  std::clearerr(f);
  if (nargs == 0) {
    success = readLine(L, f);
    n = first + 1;
  } else {
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    success = true;
    for (n = first; nargs-- && success; n++) {
      if (lua_type(L, n) == LUA_TNUMBER) {
        size_t count = static_cast<size_t>(lua_tointeger(L, n));
        success = count == 0 ? testEof(L, f) : readChars(L, f, count);
        continue;
      }
      const char* p = lua_tostring(L, n);
      luaL_argcheck(L, p != nullptr && p[0] == '*', n, "invalid option");
      switch (p[1]) {
        case 'n':
          success = readNumber(L, f);
          break;
        case 'l':
          success = readLine(L, f);
          break;
        case 'a':
          readChars(L, f, ~static_cast<size_t>(0));
          success = true;
          break;
        default:
          return luaL_argerror(L, n, "invalid format");
      }
    }
  }
  if (std::ferror(f))
    return pushResult(L, false, nullptr);
  if (!success) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

int io_read(lua_State* L) {
  return readFormats(L, defaultFile(L, kInput), 1);
}

int f_read(lua_State* L) {
  return readFormats(L, toOpenFile(L), 2);
}

int readLineStep(lua_State* L) {
  FILE* f = *static_cast<FILE**>(lua_touserdata(L, lua_upvalueindex(1)));
  if (f == nullptr)
    return luaL_error(L, "file is already closed");
  bool success = readLine(L, f);
  if (std::ferror(f))
    return luaL_error(L, "%s", std::strerror(errno));
  if (success)
    return 1;
  if (lua_toboolean(L, lua_upvalueindex(2))) {  // opened by io.lines
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    runClose(L);
  }
  return 0;
}

void pushLineIterator(lua_State* L, int idx, bool closeAtEnd) {
  lua_pushvalue(L, idx);
  lua_pushboolean(L, closeAtEnd);
  lua_pushcclosure(L, readLineStep, 2);
}

int f_lines(lua_State* L) {
  toOpenFile(L);
  pushLineIterator(L, 1, false);
  return 1;
}

int io_lines(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_rawgeti(L, LUA_ENVIRONINDEX, kInput);
    return f_lines(L);
  }
  const char* filename = luaL_checkstring(L, 1);
  FILE** pf = newFile(L);
  *pf = std::fopen(filename, "r");
  if (*pf == nullptr)
    fileArgError(L, 1, filename);
  pushLineIterator(L, lua_gettop(L), true);
  return 1;
}

// ---------------------------------------------------------------- writing

int writeValues(lua_State* L, FILE* f, int arg) {
  // io.write pushed the default file, so both callers have one extra slot.
  int nargs = lua_gettop(L) - 1;
  bool ok = true;
  for (; nargs--; arg++) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
      ok = ok && std::fprintf(f, LUA_NUMBER_FMT, lua_tonumber(L, arg)) > 0;
    } else {
      size_t l;
      const char* s = luaL_checklstring(L, arg, &l);
      ok = ok && std::fwrite(s, 1, l, f) == l;
    }
  }
  return pushResult(L, ok, nullptr);
}

int io_write(lua_State* L) {
  return writeValues(L, defaultFile(L, kOutput), 1);
}

int f_write(lua_State* L) {
  return writeValues(L, toOpenFile(L), 2);
}

int io_flush(lua_State* L) {
  return pushResult(L, std::fflush(defaultFile(L, kOutput)) == 0, nullptr);
}

int f_flush(lua_State* L) {
  return pushResult(L, std::fflush(toOpenFile(L)) == 0, nullptr);
}

int f_seek(lua_State* L) {
  static const int modes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const names[] = {"set", "cur", "end", nullptr};
  FILE* f = toOpenFile(L);
  int op = luaL_checkoption(L, 2, "cur", names);
  long offset = luaL_optlong(L, 3, 0);
  if (std::fseek(f, offset, modes[op]) != 0)
    return pushResult(L, false, nullptr);
  lua_pushinteger(L, static_cast<lua_Integer>(std::ftell(f)));
  return 1;
}

int f_setvbuf(lua_State* L) {
  static const int modes[] = {_IONBF, _IOFBF, _IOLBF};
  static const char* const names[] = {"no", "full", "line", nullptr};
  FILE* f = toOpenFile(L);
  int op = luaL_checkoption(L, 2, nullptr, names);
  lua_Integer size = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
  int res = std::setvbuf(f, nullptr, modes[op], static_cast<size_t>(size));
  return pushResult(L, res == 0, nullptr);
}

const luaL_Reg kIoFunctions[] = {
    {"close", io_close},     {"flush", io_flush},   {"input", io_input}, {"lines", io_lines},
    {"open", io_open},       {"output", io_output}, {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type},     {"write", io_write}, {nullptr, nullptr},
};

const luaL_Reg kFileMethods[] = {
    {"close", io_close}, {"flush", f_flush}, {"lines", f_lines},
    {"read", f_read},    {"seek", f_seek},   {"setvbuf", f_setvbuf},
    {"write", f_write},  {"__gc", io_gc},    {"__tostring", io_tostring},
    {nullptr, nullptr},
};

void pushCloseEnvironment(lua_State* L, lua_CFunction closer) {
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, closer);
  lua_setfield(L, -2, "__close");
}

// Stack: io table, environment of the standard files.
void addStandardFile(lua_State* L, FILE* f, int slot, const char* name) {
  *newFile(L) = f;
  if (slot > 0) {
    lua_pushvalue(L, -1);
    lua_rawseti(L, LUA_ENVIRONINDEX, slot);
  }
  lua_pushvalue(L, -2);
  lua_setfenv(L, -2);
  lua_setfield(L, -3, name);
}

}  // namespace

LUALIB_API int luaopen_io(lua_State* L) {
  luaL_newmetatable(L, LUA_FILEHANDLE);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  luaL_register(L, nullptr, kFileMethods);
  // The opener's environment is inherited by the io functions and by every
  // file they create: it holds the ordinary close and the default files.
  pushCloseEnvironment(L, closeOrdinaryFile);
  lua_replace(L, LUA_ENVIRONINDEX);
  luaL_register(L, LUA_IOLIBNAME, kIoFunctions);
  pushCloseEnvironment(L, closeStandardFile);
  addStandardFile(L, stdin, kInput, "stdin");
  addStandardFile(L, stdout, kOutput, "stdout");
  addStandardFile(L, stderr, 0, "stderr");
  lua_pop(L, 1);
  // Files from io.popen close with pclose.
  lua_getfield(L, -1, "popen");
  pushCloseEnvironment(L, closePipe);
  lua_setfenv(L, -2);
  lua_pop(L, 1);
  return 1;
}
