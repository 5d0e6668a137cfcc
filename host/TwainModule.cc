// The script table "TWAIN" over one Skelmet::Twain connection, and the
// dispatch of the data source's messages into the event loop.
//
// The manager may call back from a thread of its own. That thread only
// writes one record per message (the origin and the message) into a pipe;
// the event loop reads the records and calls the script. A record is far
// below PIPE_BUF, so each write is atomic and no message hides another; the
// two threads share nothing else. Messages whose origin is not the open
// source are dropped.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "HostState.hh"
#include "LuaWrapper.hh"
#include "Renderer.hh"
#include "ScriptBinding.hh"
#include "ScriptImages.hh"
#include "ScriptModules.hh"
#include "Twain.hh"
#include "image/Image.hh"
#include "lauxlib.h"
#include "lua.h"

namespace lumbo::host {

using namespace twain;

namespace {

struct DispatchRecord {
  uint32_t originId;
  TW_STR32 originName;
  uint16_t message;
};

struct TwainDispatch {
  int readEnd = -1;
  int writeEnd = -1;
};

std::unique_ptr<Skelmet::Twain> connection;
TwainDispatch dispatch;  // the write end is set before any source can call back

// --- the manager's thread ------------------------------------------------------

uint16_t twainCallback(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group, uint16_t dat,
                       uint16_t message, TW_MEMREF data) {
  std::fprintf(stderr, "twain callback %u %u %u %p\n", unsigned(group), unsigned(dat),
               unsigned(message), data);
  if (!origin) {
    std::fprintf(stderr, "lumbo: TWAIN: a message without origin dropped\n");
    return TWRC_FAILURE;
  }
  DispatchRecord record;
  std::memset(&record, 0, sizeof record);
  record.originId = origin->Id;
  std::memcpy(record.originName, origin->ProductName, sizeof record.originName);
  record.message = message;
  std::fprintf(stderr, "scheduling dispatch\n");
  if (dispatch.writeEnd < 0 ||
      ::write(dispatch.writeEnd, &record, sizeof record) != sizeof record) {
    std::fprintf(stderr, "failed to write dispatch\n");
    return TWRC_FAILURE;
  }
  std::fprintf(stderr, "dispatched.\n");
  return TWRC_SUCCESS;
}

// --- the event loop --------------------------------------------------------------

void callScript(const char* function, const char* label) {
  if (!mainState)
    return;
  const int top = lua_gettop(mainState);
  try {
    LuaWrapper::Global global(function);
    LuaWrapper::call(mainState, global);
  } catch (const std::exception& error) {
    std::cerr << label << error.what() << std::endl;
  }
  lua_settop(mainState, top);
}

void dispatchTwainMessage(uint16_t message) {
  if (message == MSG_XFERREADY)
    callScript("twainXferReady", "twainXferRready: ");
  else if (message == MSG_CLOSEDSREQ)
    callScript("twainCloseRequest", "twainCloseRequest: ");
}

bool fromOpenSource(const DispatchRecord& record) {
  if (!connection || !connection->isSourceOpen())
    return false;
  const TW_IDENTITY& source = connection->sourceIdentity();
  return record.originId == source.Id &&
         std::strncmp(record.originName, source.ProductName, sizeof record.originName) == 0;
}

void twainDispatchReady(int descriptor, void*) {
  DispatchRecord record;
  for (;;) {
    const ssize_t got = ::read(descriptor, &record, sizeof record);
    if (got != ssize_t(sizeof record)) {
      if (got != 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
        std::cerr << "failed to read dispatch" << std::endl;
      return;
    }
    if (!fromOpenSource(record)) {
      std::cerr << "lumbo: TWAIN: message " << record.message << " from "
                << std::string(record.originName, strnlen(record.originName, 34))
                << ", which is not the open source, dropped" << std::endl;
      continue;
    }
    dispatchTwainMessage(record.message);
    std::cerr << "callback end." << std::endl;
  }
}

// --- containers ------------------------------------------------------------------

// Wholes and sixteenths of 65536, rounded half away from zero on both sides.
TW_FIX32 toFix32(double value) {
  const double clamped = std::max(-32768.0, std::min(32767.99998, value));
  const int32_t v = int32_t(std::lround(clamped * 65536.0));
  TW_FIX32 fix;
  fix.Whole = int16_t(v >> 16);
  fix.Frac = uint16_t(v & 0xFFFF);
  return fix;
}

double fromFix32(TW_FIX32 fix) {
  return fix.Whole + fix.Frac / 65536.0;
}

template <typename T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void setNumber(lua_State* L, const char* name, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, name);
}

// Pushes one item of `type` read at `at`; false (nothing pushed) for types
// without a script value.
bool twainItemToScript(lua_State* L, unsigned type, const uint8_t* at) {
  switch (type) {
    case TWTY_INT8:
      lua_pushinteger(L, load<int8_t>(at));
      return true;
    case TWTY_INT16:
      lua_pushinteger(L, load<int16_t>(at));
      return true;
    case TWTY_INT32:
      lua_pushinteger(L, load<int32_t>(at));
      return true;
    case TWTY_UINT8:
      lua_pushinteger(L, load<uint8_t>(at));
      return true;
    case TWTY_UINT16:
      lua_pushinteger(L, load<uint16_t>(at));
      return true;
    case TWTY_UINT32:
      lua_pushnumber(L, load<uint32_t>(at));
      return true;
    case TWTY_BOOL:
      lua_pushboolean(L, load<uint16_t>(at) != 0);
      return true;
    case TWTY_FIX32:
      lua_pushnumber(L, fromFix32(load<TW_FIX32>(at)));
      return true;
    case TWTY_FRAME: {
      const TW_FRAME frame = load<TW_FRAME>(at);
      lua_newtable(L);
      setNumber(L, "left", fromFix32(frame.Left));
      setNumber(L, "top", fromFix32(frame.Top));
      setNumber(L, "right", fromFix32(frame.Right));
      setNumber(L, "bottom", fromFix32(frame.Bottom));
      return true;
    }
    case 9:
    case 10:
    case 11:
    case TWTY_STR255: {
      const char* text = reinterpret_cast<const char*>(at);
      lua_pushlstring(L, text, strnlen(text, itemSize(type)));
      return true;
    }
    default:
      std::cerr << "unhandled ItemTypeT: " << type << std::endl;
      return false;
  }
}

// A container block, freed with the C allocator when its holder goes, also
// when a script error (an exception) leaves the function early. One that
// the manager returned has its size as its allocator reports it, so that no
// count or type in it can make a read leave the block.
struct Container {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  Container() = default;
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() { std::free(bytes); }
  bool holds(size_t offset, size_t length) const {
    return offset <= size && length <= size - offset;
  }
};

// Pushes the items 1..count of an array or enumeration; false when the
// container is too small for them.
bool pushItems(lua_State* L, const Container& c, size_t first, unsigned type, uint32_t count) {
  const unsigned size = itemSize(type);
  if (size == 0 || type > TWTY_STR255 || !c.holds(first, size_t(count) * size)) {
    std::cerr << "lumbo: TWAIN: a container of " << count << " items of type " << type
              << " does not fit its " << c.size << " bytes" << std::endl;
    return false;
  }
  lua_newtable(L);
  for (uint32_t i = 0; i < count; ++i) {
    if (twainItemToScript(L, type, c.bytes + first + size_t(i) * size))
      lua_rawseti(L, -2, int(i) + 1);
  }
  return true;
}

TW_IDENTITY* openSourceIdentity() {
  return const_cast<TW_IDENTITY*>(&connection->sourceIdentity());
}

// MSG_GET of a capability, container of any type, which `container` takes
// over (also one that came with a failure). False without one.
bool getCapabilityContainer(uint16_t cap, TW_CAPABILITY& capability, Container& container) {
  capability = TW_CAPABILITY{};
  capability.Cap = cap;
  capability.ConType = TWON_DONTCARE16;
  const bool got =
      connection->entry(openSourceIdentity(), DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability);
  container.bytes = static_cast<uint8_t*>(capability.hContainer);
  capability.hContainer = nullptr;
  if (!got || !container.bytes)
    return false;
  container.size = malloc_usable_size(container.bytes);
  return true;
}

// The item type of a capability's current container, read to build the
// container that sets it: 0 for a container type without one; nothing
// when the source gives no container.
std::optional<unsigned> currentItemType(uint16_t cap) {
  TW_CAPABILITY capability;
  Container c;
  if (!getCapabilityContainer(cap, capability, c))
    return std::nullopt;
  if (capability.ConType < TWON_ARRAY || capability.ConType > TWON_RANGE) {
    std::cerr << "unhandled ConTypeS: " << capability.ConType << std::endl;
    return 0;
  }
  return c.holds(0, 2) ? load<uint16_t>(c.bytes) : 0;
}

// --- script functions ------------------------------------------------------------

void init() {
  if (connection)
    return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "failed to create dispatch pipe" << std::endl;
  } else if (!rootRenderer || !rootRenderer->addCallback(ends[0], &twainDispatchReady, nullptr)) {
    std::cerr << "lumbo: TWAIN: the event loop cannot watch the dispatch pipe" << std::endl;
    ::close(ends[0]);
    ::close(ends[1]);
  } else {
    dispatch.readEnd = ends[0];
    dispatch.writeEnd = ends[1];
  }
  connection.reset(new Skelmet::Twain(&twainCallback, nullptr));
}

// t[name] = the text of a fixed-size, possibly unterminated field.
void setText(LuaWrapper::LuaTable& table, const char* name, const char* text, size_t size) {
  table.setField(name, std::string(text, strnlen(text, size)));
}

std::pair<bool, std::optional<LuaWrapper::LuaTable>> selectSource(lua_State* L, int position) {
  if (!connection || !connection->querySource(position))
    return {false, std::nullopt};
  const TW_IDENTITY& id = connection->sourceIdentity();
  LuaWrapper::LuaTable source(L);
  source.setField("Id", double(id.Id));
  setText(source, "Manufacturer", id.Manufacturer, sizeof id.Manufacturer);
  setText(source, "ProductFamily", id.ProductFamily, sizeof id.ProductFamily);
  setText(source, "ProductName", id.ProductName, sizeof id.ProductName);
  source.setField("ProtocolMajor", double(id.ProtocolMajor));
  source.setField("ProtocolMinor", double(id.ProtocolMinor));
  source.setField("SupportedGroups", double(id.SupportedGroups));
  setText(source, "Version", id.Version.Info, sizeof id.Version.Info);
  return {true, source};
}

bool open() {
  return connection && connection->openSource(nullptr);
}

bool close() {
  if (connection)
    connection->closeSource();
  return connection != nullptr;
}

bool disable() {
  if (connection)
    connection->disableSource();
  return connection != nullptr;
}

void acquire(bool showUI) {
  if (connection)
    connection->acquire(showUI);
}

// true and the capability's value (of the container's own type), or false.
ScriptBinding::Pushed getCapability(lua_State* L, int cap) {
  TW_CAPABILITY capability;
  Container c;
  if (!connection || !getCapabilityContainer(uint16_t(cap), capability, c)) {
    lua_pushboolean(L, 0);
    return {1};
  }
  lua_pushboolean(L, 1);
  int results = 1;
  const unsigned type = c.holds(0, 2) ? load<uint16_t>(c.bytes) : 0xFFFF;
  switch (capability.ConType) {
    case TWON_ARRAY:
      if (c.holds(0, 6) && pushItems(L, c, 6, type, load<uint32_t>(c.bytes + 2)))
        ++results;
      break;
    case TWON_ENUMERATION:
      if (c.holds(0, 14) && pushItems(L, c, 14, type, load<uint32_t>(c.bytes + 2))) {
        setNumber(L, "current", load<uint32_t>(c.bytes + 6));
        setNumber(L, "default", load<uint32_t>(c.bytes + 10));
        ++results;
      }
      break;
    case TWON_ONEVALUE:
      if (type > TWTY_STR255)
        std::cerr << "unhandled ItemType: " << type << std::endl;
      else if (!c.holds(2, std::max(4u, itemSize(type))))
        std::cerr << "lumbo: TWAIN: a one-value container too small for its item" << std::endl;
      else if (twainItemToScript(L, type, c.bytes + 2))
        ++results;
      break;
    case TWON_RANGE:
      if (type > TWTY_FIX32 || !c.holds(0, sizeof(TW_RANGE))) {
        std::cerr << "unhandled ItemType: " << type << std::endl;
        break;
      }
      lua_newtable(L);
      {
        static const char* const names[] = {"min", "max", "step", "default", "current"};
        for (int i = 0; i < 5; ++i) {
          twainItemToScript(L, type, c.bytes + 2 + 4 * i);
          lua_setfield(L, -2, names[i]);
        }
      }
      ++results;
      break;
    default:
      std::cerr << "unhandled ConType: " << capability.ConType << std::endl;
  }
  return {results};
}

bool setCapability(int cap, ScriptBinding::Value value) {
  if (!connection)
    return false;
  const std::optional<unsigned> type = currentItemType(uint16_t(cap));
  if (!type)
    return false;

  // The argument is checked (which may raise) before anything is allocated.
  uint32_t item = 0;
  switch (*type) {
    case TWTY_INT8:
    case TWTY_UINT8:
      item = uint8_t(value.as<int>());
      break;
    case TWTY_INT16:
    case TWTY_UINT16:
      item = uint16_t(value.as<int>());
      break;
    case TWTY_INT32:
    case TWTY_UINT32:
      item = uint32_t(value.as<double>());
      break;
    case TWTY_BOOL:
      item = value.as<bool>() ? 1 : 0;
      break;
    case TWTY_FIX32: {
      const TW_FIX32 fix = toFix32(value.as<double>());
      std::memcpy(&item, &fix, sizeof fix);
      break;
    }
    default:
      std::cerr << "unhandled ItemTypeS2: " << *type << std::endl;
      return false;
  }
  Container sent;
  sent.bytes = static_cast<uint8_t*>(std::calloc(1, sizeof(TW_ONEVALUE)));
  if (!sent.bytes)
    return false;
  TW_ONEVALUE* one = reinterpret_cast<TW_ONEVALUE*>(sent.bytes);
  one->ItemType = uint16_t(*type);
  one->Item = item;
  TW_CAPABILITY capability{};
  capability.Cap = uint16_t(cap);
  capability.ConType = TWON_ONEVALUE;
  capability.hContainer = one;
  return connection->entry(openSourceIdentity(), DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
}

// A frame edge in inches; 0 when the field is absent or not a number.
TW_FIX32 frameEdge(const ScriptBinding::Table& frame, const char* name) {
  return toFix32(frame.number(name));
}

bool setImageLayout(ScriptBinding::Table frame) {
  if (!connection)
    return false;
  TW_IMAGELAYOUT layout{};
  layout.Frame.Left = frameEdge(frame, "Left");
  layout.Frame.Top = frameEdge(frame, "Top");
  layout.Frame.Right = frameEdge(frame, "Right");
  layout.Frame.Bottom = frameEdge(frame, "Bottom");
  if (!connection->isSourceOpen())
    connection->openSource(nullptr);
  return connection->entry(openSourceIdentity(), DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
}

int getStatus() {
  return connection ? int(connection->conditionCode()) : -1;
}

int getRC() {
  return connection ? int(connection->lastReturnCode()) : -1;
}

std::optional<LuaWrapper::LuaTable> getImageInfo(lua_State* L) {
  std::cerr << "getImageInfo" << std::endl;
  if (!connection || !connection->isEnabled())
    return std::nullopt;
  TW_IMAGEINFO info{};
  if (!connection->entry(openSourceIdentity(), DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info))
    return std::nullopt;
  LuaWrapper::LuaTable table(L);
  table.setField("BitsPerPixel", double(info.BitsPerPixel));
  LuaWrapper::LuaTable bits(L);
  for (int i = 0; i < 8 && info.BitsPerSample[i] > 0; ++i)
    bits.setIndex(i + 1, int(info.BitsPerSample[i]));
  table.setField("BitsPerSample", bits);
  bits.release();
  table.setField("Compression", double(info.Compression));
  table.setField("ImageLength", double(info.ImageLength));
  table.setField("ImageWidth", double(info.ImageWidth));
  table.setField("Planar", info.Planar != 0);
  table.setField("SamplesPerPixel", double(info.SamplesPerPixel));
  table.setField("XResolution", fromFix32(info.XResolution));
  table.setField("YResolution", fromFix32(info.YResolution));
  return table;
}

// The transferred image, or nil.
ScriptBinding::Pushed xferImageNative(lua_State* L) {
  Image image;
  if (!connection || !connection->getImage(image) || !pushScriptImage(L, image))
    lua_pushnil(L);
  return {1};
}

std::optional<int> pendingXfers(ScriptBinding::Optional<int> message) {
  if (!connection)
    return std::nullopt;
  return connection->pendingXfers(uint16_t(message.value_or(MSG_ENDXFER)));
}

void publishTwainModule(lua_State* L) {
  using ScriptBinding::bound;
  static const luaL_Reg functions[] = {
      {"init", bound<init>},
      {"selectSource", bound<selectSource>},
      {"open", bound<open>},
      {"close", bound<close>},
      {"disable", bound<disable>},
      {"acquire", bound<acquire>},
      {"getCapability", bound<getCapability>},
      {"setCapability", bound<setCapability>},
      {"setImageLayout", bound<setImageLayout>},
      {"getStatus", bound<getStatus>},
      {"getRC", bound<getRC>},
      {"getImageInfo", bound<getImageInfo>},
      {"xferImageNative", bound<xferImageNative>},
      {"pendingXfers", bound<pendingXfers>},
      {nullptr, nullptr},
  };
  luaL_register(L, "TWAIN", functions);
  lua_pop(L, 1);
}

const ScriptModule twainModule(StartupOrder::Twain, "TWAIN", &publishTwainModule);

}  // namespace

}  // namespace lumbo::host
