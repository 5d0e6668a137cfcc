// Lexer: turns a chunk's source text into tokens.
#include <cctype>
#include <clocale>
#include <cstring>

#include "llex.h"

namespace lua_engine {

// Indexed by token code minus FIRST_RESERVED, so the order must match the token enumeration. The
// first NUM_RESERVED entries have to be the reserved words, because luaX_init marks exactly those.
static const char* const luaX_tokens[] = {
    "and",  "break", "do",    "else", "elseif",   "end",    "false",    "for",    "function",
    "if",   "in",    "local", "nil",  "not",      "or",     "repeat",   "return", "then",
    "true", "until", "while", "..",   "...",      "==",     ">=",       "<=",     "~=",
    "<<",   ">>",    "^^",    "!=",   "<number>", "<name>", "<string>", "<eof>",  nullptr};

static const size_t MAXSRC = 80;  // source-name buffer of syntax errors

// Interns the reserved words and numbers them from 1, so that 0 can mean an ordinary name. llex
// undoes the shift: "and" gets 1 and comes back as FIRST_RESERVED + 0. luaS_fix keeps the strings
// from being collected, which would lose the mark.
void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);
    ts->reserved = static_cast<lu_byte>(i + 1);
  }
}

// Appends one character to the token buffer, doubling it when full. The buffer may move, so
// pointers into it must not be held across a call.
static void save(LexState* ls, int c) {
  Mbuffer* b = ls->buff;
  if (b->n + 1 > b->buffsize) {
    // Checked before doubling so that the new size cannot overflow. The error passes token 0
    // because quoting the token text would call save again on the full buffer.
    if (b->buffsize >= MAX_SIZET / 2)
      luaX_lexerror(ls, "lexical element too long", 0);
    size_t newsize = b->buffsize * 2;
    luaZ_resizebuffer(ls->L, b, newsize);
  }
  b->buffer[b->n++] = static_cast<char>(c);
}

static inline void next(LexState* ls) {
  ls->current = zgetc(ls->z);
}
static inline void save_and_next(LexState* ls) {
  save(ls, ls->current);
  next(ls);
}
static inline bool currIsNewline(LexState* ls) {
  return ls->current == '\n' || ls->current == '\r';
}

// Codes below FIRST_RESERVED are plain characters. Control characters are shown by number, so code
// 7 gives "char(7)".
const char* luaX_token2str(LexState* ls, int token) {
  if (token < FIRST_RESERVED) {
    return iscntrl(token) ? luaO_pushfstring(ls->L, "char(%d)", token)
                          : luaO_pushfstring(ls->L, "%c", token);
  }
  return luaX_tokens[token - FIRST_RESERVED];
}

static const char* txtToken(LexState* ls, int token) {
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
      // The buffer is not terminated while a token is being read. Its address is taken only after
      // this save, which may reallocate it.
      save(ls, '\0');
      return ls->buff->buffer;
    default:
      return luaX_token2str(ls, token);
  }
}

// Leaves the message on top of the Lua stack and throws, so it does not return; callers rely on
// this and have no break or return after it. A token of 0 leaves out the "near" part.
void luaX_lexerror(LexState* ls, const char* msg, int token) {
  char buff[MAXSRC];
  luaO_chunkid(buff, ls->source->data(), MAXSRC);
  msg = luaO_pushfstring(ls->L, "%s:%d: %s", buff, ls->linenumber, msg);
  if (token)
    luaO_pushfstring(ls->L, "%s near '%s'", msg, txtToken(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState* ls, const char* msg) {
  luaX_lexerror(ls, msg, ls->t.token);
}

// Interns the text and enters it as a key in the current function's table. That makes ls->fs a
// precondition for scanning any name or string. An entry that already has a value is left alone.
TString* luaX_newstring(LexState* ls, const char* str, size_t l) {
  lua_State* L = ls->L;
  TString* ts = luaS_newlstr(L, str, l);
  TValue* o = luaH_setstr(L, ls->fs->h, ts);  // anchors the string during compilation
  if (ttisnil(o))
    setbvalue(o, 1);
  return ts;
}

// Expects the current character to be a newline. Two different newline characters in a row count
// as one line end, two equal ones as two: "\r\n" adds 1, while "\n\n" takes two calls and adds 2.
static void inclinenumber(LexState* ls) {
  int old = ls->current;
  next(ls);
  if (currIsNewline(ls) && ls->current != old)
    next(ls);  // \n\r or \r\n
  if (++ls->linenumber >= MAX_INT)
    luaX_syntaxerror(ls, "chunk has too many lines");
}

// ls->buff must already be set. TK_EOS in the lookahead marks the slot as empty, and fs must be
// filled in before the first name or string is scanned. The final next loads the first character,
// since the scanner works from ls->current.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source) {
  ls->decpoint = '.';
  ls->L = L;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  luaZ_resizebuffer(ls->L, ls->buff, LUA_MINBUFFER);
  next(ls);
}

static bool check_next(LexState* ls, const char* set) {
  if (ls->current == EOZ || !std::strchr(set, ls->current))
    return false;
  save_and_next(ls);
  return true;
}

static void buffreplace(LexState* ls, char from, char to) {
  size_t n = ls->buff->n;
  char* p = ls->buff->buffer;
  while (n--)
    if (p[n] == from)
      p[n] = to;
}

// Second attempt at a numeral, using the locale's decimal point. The character found stays in
// ls->decpoint, so later numerals of this chunk are converted before their first attempt.
static void trydecpoint(LexState* ls, SemInfo* seminfo) {
  char old = ls->decpoint;
  struct lconv* cv = localeconv();
  ls->decpoint = (cv ? cv->decimal_point[0] : '.');
  buffreplace(ls, old, ls->decpoint);
  if (!luaO_str2d(ls->buff->buffer, &seminfo->r)) {
    // Restores the dot so that the error quotes the numeral as written in the source.
    buffreplace(ls, ls->decpoint, '.');
    luaX_lexerror(ls, "malformed number", TK_NUMBER);
  }
}

// Collects generously and leaves the verdict to the conversion: letters are taken in for forms
// such as 0x1F, and "1..2" is read as one numeral, not a concatenation. A leading dot may already
// be in the buffer, saved by llex.
static void read_numeral(LexState* ls, SemInfo* seminfo) {
  while (isdigit(ls->current) || ls->current == '.')
    save_and_next(ls);
  // A sign belongs to the numeral only directly after the exponent letter, as in 3e-2.
  if (check_next(ls, "Ee"))
    check_next(ls, "+-");
  while (ls->current != EOZ && (isalnum(ls->current) || ls->current == '_'))
    save_and_next(ls);
  save(ls, '\0');
  buffreplace(ls, '.', ls->decpoint);
  if (!luaO_str2d(ls->buff->buffer, &seminfo->r))
    trydecpoint(ls, seminfo);
}

// Counts the '=' of a long bracket; returns their number, or -1 - count when
// the bracket is not complete.
static int skip_sep(LexState* ls) {
  int count = 0;
  int s = ls->current;
  save_and_next(ls);
  while (ls->current == '=') {
    save_and_next(ls);
    count++;
  }
  // The second bracket is checked but not consumed. "[==[" gives 2, "[x" gives -1 and "[=x" gives
  // -2, so a lone bracket can be told from a broken delimiter.
  return (ls->current == s) ? count : (-count) - 1;
}

// Starts on the second '['. A null seminfo means a comment, whose text is discarded. A newline
// directly after the opening bracket is counted but not stored.
static void read_long_string(LexState* ls, SemInfo* seminfo, int sep) {
  save_and_next(ls);  // second '['
  if (currIsNewline(ls))
    inclinenumber(ls);
  for (;;) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        if (skip_sep(ls) == sep) {
          save_and_next(ls);
          if (sep == 0)
            luaX_lexerror(ls, "nesting of [[...]] is deprecated", '[');
        }
        break;
      case ']':
        // After a mismatch the current character may be another ']', which the loop tries again as
        // the start of a closing bracket.
        if (skip_sep(ls) == sep) {
          save_and_next(ls);
          goto endloop;
        }
        break;
      case '\n':
      case '\r':
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo)
          luaZ_resetbuffer(ls->buff);  // comments need no text
        break;
      default:
        if (seminfo)
          save_and_next(ls);
        else
          next(ls);
    }
  }
endloop:
  // Strips both delimiters, each 2 + sep long. For "[==[ab]==]" the buffer holds 10 characters, so
  // the text starts at 4 and has length 10 - 8 = 2.
  if (seminfo)
    seminfo->ts = luaX_newstring(ls, ls->buff->buffer + (2 + sep), ls->buff->n - 2 * (2 + sep));
}

static int hexvalue(int c) {
  return isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10);
}

// The quotes are kept in the buffer so that error messages show them, and are cut off at the end.
static void read_string(LexState* ls, int del, SemInfo* seminfo) {
  save_and_next(ls);
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      case '\r':
        luaX_lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        int c;
        next(ls);  // the backslash is not kept
        switch (ls->current) {
          case 'a':
            c = '\a';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case 'v':
            c = '\v';
            break;
          case 'x': {
            next(ls);
            if (!isxdigit(ls->current))
              luaX_lexerror(ls, "no hex digits given in hex escape sequence", TK_STRING);
            c = hexvalue(ls->current);
            next(ls);
            if (!isxdigit(ls->current))
              luaX_lexerror(ls, "no hex digits given in hex escape sequence", TK_STRING);
            // The second digit stays current, since the shared code after the switch skips it.
            // \x4A gives 4 * 16 + 10 = 74, 'J'.
            c = c * 16 + hexvalue(ls->current);
            break;
          }
          case '\n':
          case '\r':
            save(ls, '\n');
            inclinenumber(ls);
            continue;
          case EOZ:
            continue;  // the loop then reports the unfinished string
          default: {
            if (!isdigit(ls->current)) {
              save_and_next(ls);  // \\, \", \' and any other character
              continue;
            }
            int i = 0;
            c = 0;
            // Takes at most three digits, so "\0651" is 'A' followed by '1'. All digits are
            // consumed here, hence the separate save and continue that bypass the shared tail.
            do {
              c = 10 * c + (ls->current - '0');
              next(ls);
            } while (++i < 3 && isdigit(ls->current));
            if (c > UCHAR_MAX)
              luaX_lexerror(ls, "escape sequence too large", TK_STRING);
            save(ls, c);
            continue;
          }
        }
        save(ls, c);
        next(ls);
        continue;
      }
      default:
        save_and_next(ls);
    }
  }
  save_and_next(ls);
  seminfo->ts = luaX_newstring(ls, ls->buff->buffer + 1, ls->buff->n - 2);
}

// Scans one token, looping over whitespace and comments. Single-character tokens are returned as
// their own character code; numbers, strings and names also fill seminfo.
static int llex(LexState* ls, SemInfo* seminfo) {
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    switch (ls->current) {
      case '\n':
      case '\r':
        inclinenumber(ls);
        continue;
      case '-': {
        next(ls);
        if (ls->current != '-')
          return '-';
        next(ls);
        if (ls->current == '[') {
          int sep = skip_sep(ls);
          // Drops what skip_sep saved, which would otherwise end up in front of the next token's
          // text. An incomplete bracket, as in "--[=x", falls through to a comment that ends with
          // the line.
          luaZ_resetbuffer(ls->buff);
          if (sep >= 0) {
            read_long_string(ls, nullptr, sep);
            luaZ_resetbuffer(ls->buff);
            continue;
          }
        }
        while (!currIsNewline(ls) && ls->current != EOZ)
          next(ls);
        continue;
      }
      case '[': {
        int sep = skip_sep(ls);
        if (sep >= 0) {
          read_long_string(ls, seminfo, sep);
          return TK_STRING;
        }
        if (sep == -1)
          return '[';
        luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
      }
      case '=':
        next(ls);
        if (ls->current != '=')
          return '=';
        next(ls);
        return TK_EQ;
      case '<':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_LE;
        }
        if (ls->current == '<') {
          next(ls);
          return TK_SHL;
        }
        return '<';
      case '>':
        next(ls);
        if (ls->current == '=') {
          next(ls);
          return TK_GE;
        }
        if (ls->current == '>') {
          next(ls);
          return TK_SHR;
        }
        return '>';
      case '^':
        next(ls);
        if (ls->current != '^')
          return '^';
        next(ls);
        return TK_XOR;
      case '~':
      case '!': {
        int c = ls->current;
        next(ls);
        if (ls->current != '=')
          return c;
        next(ls);
        return TK_NE;
      }
      case '"':
      case '\'':
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      case '.':
        // Saved, not just skipped, because the dot may start a numeral such as .5.
        save_and_next(ls);
        if (check_next(ls, ".")) {
          if (check_next(ls, "."))
            return TK_DOTS;
          else
            return TK_CONCAT;
        }
        if (!isdigit(ls->current))
          return '.';
        read_numeral(ls, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default: {
        if (isspace(ls->current)) {
          next(ls);
          continue;
        }
        if (isdigit(ls->current)) {
          read_numeral(ls, seminfo);
          return TK_NUMBER;
        }
        if (isalpha(ls->current) || ls->current == '_') {
          do {
            save_and_next(ls);
          } while (ls->current != EOZ && (isalnum(ls->current) || ls->current == '_'));
          TString* ts = luaX_newstring(ls, ls->buff->buffer, ls->buff->n);
          if (ts->reserved > 0)
            return ts->reserved - 1 + FIRST_RESERVED;
          seminfo->ts = ts;
          return TK_NAME;
        }
        int c = ls->current;
        next(ls);
        return c;
      }
    }
  }
}

// Records the line before scanning moves on. An end-of-stream lookahead looks like an empty slot,
// which does no harm: llex does not advance past EOZ and returns TK_EOS again.
void luaX_next(LexState* ls) {
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = llex(ls, &ls->t.seminfo);
  }
}

// There is one slot, so a second call without luaX_next in between would overwrite the stored
// token. The current token is not touched.
void luaX_lookahead(LexState* ls) {
  ls->lookahead.token = llex(ls, &ls->lookahead.seminfo);
}

}  // namespace lua_engine
