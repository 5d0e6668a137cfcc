// Each script function forwards one call to the SANE library and turns its
// results into script values; when and how much to scan is left to scripts.
//
// Until SANE.init has opened the library and sane_init succeeded, every
// function answers as the library would for an unusable backend (status 1,
// "unsupported"), without calling anything. A device closed through
// SANE.close keeps its script object, whose later calls fail with status 4
// (invalid) instead of reaching a closed device.
#include "SaneModule.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "LuaWrapper.hh"
#include "SaneLibrary.hh"
#include "ScriptImages.hh"
#include "ScriptModules.hh"
#include "lauxlib.h"
#include "lua.h"

namespace lumbo::host {

namespace {

// The object behind an "SHandle"; the handle is null once the device is
// closed.
struct SaneDevice {
  SANE_Handle handle = nullptr;
};

constexpr int kWordSize = int(sizeof(SANE_Word));
constexpr int kMinimumValueBuffer = 1024;

// Set by a successful sane_init; the library's other calls are only valid
// after it.
bool saneReady = false;

// The last descriptor fetched, so that get/setOption of the same option do
// not ask the library again while no value has changed.
struct DescriptorCache {
  SANE_Handle handle = nullptr;
  SANE_Int option = 0;
  const SANE_Option_Descriptor* descriptor = nullptr;
  bool valid = false;
} descriptorCache;

void forgetDescriptor() {
  descriptorCache = DescriptorCache();
}

const SANE_Option_Descriptor* fetchDescriptor(SANE_Handle handle, SANE_Int option) {
  descriptorCache.handle = handle;
  descriptorCache.option = option;
  descriptorCache.descriptor = saneLibrary().get_option_descriptor(handle, option);
  descriptorCache.valid = true;
  return descriptorCache.descriptor;
}

const SANE_Option_Descriptor* cachedDescriptor(SANE_Handle handle, SANE_Int option) {
  if (descriptorCache.valid && descriptorCache.handle == handle && descriptorCache.option == option)
    return descriptorCache.descriptor;
  return fetchDescriptor(handle, option);
}

int finish(lua_State* L, int results) {
  LuaWrapper::releaseTemporaries(L);
  return results;
}

int pushStatus(lua_State* L, SANE_Status status) {
  lua_pushinteger(L, status);
  return 1;
}

// The device of the SHandle at `index` (the argument error for any other
// value); null, with a message, when the device was closed.
SANE_Handle deviceHandle(lua_State* L, int index, const char* function) {
  SaneDevice* device = LuaWrapper::checkObject<SaneDevice>(L, index);
  if (!device->handle)
    std::cerr << "lumbo: SANE." << function << ": the device is closed" << std::endl;
  return device->handle;
}

// --- library-wide calls ------------------------------------------------------

int init(lua_State* L) {
  saneReady = false;
  if (!saneLibrary().load()) {
    pushStatus(L, SANE_STATUS_UNSUPPORTED);
    lua_pushinteger(L, 0);
    return finish(L, 2);
  }
  SANE_Int version = 0;
  const SANE_Status status = saneLibrary().init(&version, nullptr);
  saneReady = status == SANE_STATUS_GOOD;
  pushStatus(L, status);
  lua_pushinteger(L, version);
  return finish(L, 2);
}

void setStringField(lua_State* L, const char* name, const char* value) {
  if (!value)
    return;
  lua_pushstring(L, value);
  lua_setfield(L, -2, name);
}

int getDevices(lua_State* L) {
  const bool localOnly = LuaWrapper::check<bool>(L, 1);
  const SANE_Device** list = nullptr;
  const SANE_Status status =
      saneReady ? saneLibrary().get_devices(&list, localOnly) : SANE_STATUS_UNSUPPORTED;
  pushStatus(L, status);
  lua_newtable(L);
  if (status == SANE_STATUS_GOOD && list) {
    for (int i = 0; list[i]; ++i) {
      lua_newtable(L);
      setStringField(L, "name", list[i]->name);
      setStringField(L, "vendor", list[i]->vendor);
      setStringField(L, "model", list[i]->model);
      setStringField(L, "type", list[i]->type);
      lua_rawseti(L, -2, i + 1);
    }
  }
  return finish(L, 2);
}

int strStatus(lua_State* L) {
  const int status = LuaWrapper::check<int>(L, 1);
  const char* text = saneReady ? saneLibrary().strstatus(SANE_Status(status)) : nullptr;
  lua_pushstring(L, text ? text : "");
  return finish(L, 1);
}

// --- devices -----------------------------------------------------------------

int open(lua_State* L) {
  const char* name = LuaWrapper::check<const char*>(L, 1);
  forgetDescriptor();
  if (!saneReady)
    return finish(L, pushStatus(L, SANE_STATUS_UNSUPPORTED));
  SANE_Handle handle = nullptr;
  const SANE_Status status = saneLibrary().open(name, &handle);
  pushStatus(L, status);
  if (status != SANE_STATUS_GOOD)
    return finish(L, 1);
  SaneDevice* device = new SaneDevice;
  device->handle = handle;
  LuaWrapper::pushObject<SaneDevice>(L, device);
  return finish(L, 2);
}

int close(lua_State* L) {
  SaneDevice* device = LuaWrapper::checkObject<SaneDevice>(L, 1);
  forgetDescriptor();
  if (device->handle && saneReady)
    saneLibrary().close(device->handle);
  device->handle = nullptr;
  return finish(L, 0);
}

// "__gc": frees the object; a device the script never closed is closed
// here, since nothing can reach it any more.
int collect(lua_State* L) {
  if (SaneDevice** slot = LuaWrapper::testObjectSlot<SaneDevice>(L, 1)) {
    if (SaneDevice* device = *slot) {
      if (device->handle && saneReady) {
        if (descriptorCache.handle == device->handle)
          forgetDescriptor();
        saneLibrary().close(device->handle);
      }
      delete device;
      *slot = nullptr;
    }
  }
  return finish(L, 0);
}

int start(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "start");
  if (!saneReady)
    return finish(L, pushStatus(L, SANE_STATUS_UNSUPPORTED));
  return finish(L, pushStatus(L, handle ? saneLibrary().start(handle) : SANE_STATUS_INVAL));
}

int cancel(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "cancel");
  if (handle && saneReady)
    saneLibrary().cancel(handle);
  return finish(L, 0);
}

int read(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "read");
  Image& image = checkScriptImage(L, 2);
  const int offset = LuaWrapper::check<int>(L, 3);
  const int maxLength = LuaWrapper::check<int>(L, 4);
  if (!saneReady) {
    pushStatus(L, SANE_STATUS_UNSUPPORTED);
    lua_pushinteger(L, 0);
    return finish(L, 2);
  }
  uint8_t* begin = image.pixelData();
  const size_t size = begin ? size_t(image.pixelDataEnd() - begin) : 0;
  SANE_Status status = SANE_STATUS_INVAL;
  SANE_Int length = 0;
  if (!handle) {
    // reported by deviceHandle
  } else if (!begin) {
    std::cerr << "lumbo: SANE.read: the image has no pixel buffer" << std::endl;
  } else if (offset < 0 || size_t(offset) > size || maxLength < 0) {
    std::cerr << "lumbo: SANE.read: offset " << offset << " and length " << maxLength
              << " do not fit a buffer of " << size << " bytes" << std::endl;
  } else {
    // Backends may end the scan on a read of nothing, so none is asked for.
    const SANE_Int room = SANE_Int(std::min(size_t(maxLength), size - size_t(offset)));
    if (room == 0) {
      status = SANE_STATUS_GOOD;
    } else {
      status = saneLibrary().read(handle, begin + offset, room, &length);
      if (length < 0 || length > room)
        length = 0;
    }
  }
  pushStatus(L, status);
  lua_pushinteger(L, length);
  return finish(L, 2);
}

int getSelectFD(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "getSelectFD");
  SANE_Int fd = -1;
  SANE_Status status = SANE_STATUS_UNSUPPORTED;
  if (saneReady)
    status = handle ? saneLibrary().get_select_fd(handle, &fd) : SANE_STATUS_INVAL;
  pushStatus(L, status);
  lua_pushinteger(L, status == SANE_STATUS_GOOD ? fd : -1);
  return finish(L, 2);
}

int setIOMode(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "setIOMode");
  const bool nonBlocking = LuaWrapper::check<bool>(L, 2);
  if (!saneReady)
    return finish(L, pushStatus(L, SANE_STATUS_UNSUPPORTED));
  return finish(L, pushStatus(L, handle ? saneLibrary().set_io_mode(handle, nonBlocking)
                                        : SANE_STATUS_INVAL));
}

void setIntField(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, name);
}

int getParameters(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "getParameters");
  if (!saneReady)
    return finish(L, pushStatus(L, SANE_STATUS_UNSUPPORTED));
  SANE_Parameters parameters;
  std::memset(&parameters, 0, sizeof parameters);
  const SANE_Status status =
      handle ? saneLibrary().get_parameters(handle, &parameters) : SANE_STATUS_INVAL;
  pushStatus(L, status);
  if (status != SANE_STATUS_GOOD)
    return finish(L, 1);
  lua_newtable(L);
  setIntField(L, "format", parameters.format);
  lua_pushboolean(L, parameters.last_frame);
  lua_setfield(L, -2, "last_frame");
  setIntField(L, "bytes_per_line", parameters.bytes_per_line);
  setIntField(L, "pixels_per_line", parameters.pixels_per_line);
  setIntField(L, "lines", parameters.lines);
  setIntField(L, "depth", parameters.depth);
  return finish(L, 2);
}

// --- options -----------------------------------------------------------------

void pushWord(lua_State* L, SANE_Value_Type type, SANE_Word word) {
  if (type == SANE_TYPE_FIXED)
    lua_pushnumber(L, SANE_UNFIX(word));
  else
    lua_pushinteger(L, word);
}

void setWordField(lua_State* L, const char* name, SANE_Value_Type type, SANE_Word word) {
  pushWord(L, type, word);
  lua_setfield(L, -2, name);
}

int getOptionDescriptor(lua_State* L) {
  SANE_Handle handle = deviceHandle(L, 1, "getOptionDescriptor");
  const SANE_Int option = LuaWrapper::check<int>(L, 2);
  if (!saneReady || !handle)
    return finish(L, 0);
  const SANE_Option_Descriptor* descriptor = fetchDescriptor(handle, option);
  if (!descriptor)
    return finish(L, 0);

  lua_newtable(L);
  setStringField(L, "name", descriptor->name);
  setStringField(L, "title", descriptor->title);
  setStringField(L, "desc", descriptor->desc);
  setIntField(L, "type", descriptor->type);
  setIntField(L, "unit", descriptor->unit);
  setIntField(L, "size",
              descriptor->type > SANE_TYPE_FIXED ? descriptor->size : descriptor->size / kWordSize);

  static const char* const capabilityNames[] = {
      "soft-select", "hard-select", "soft-detect", "emulated", "automatic", "inactive", "avanced"};
  lua_newtable(L);
  for (int bit = 0; bit < 7; ++bit) {
    if (descriptor->cap & (1 << bit)) {
      lua_pushboolean(L, 1);
      lua_setfield(L, -2, capabilityNames[bit]);
    }
  }
  lua_setfield(L, -2, "cap");

  const SANE_Value_Type type = descriptor->type;
  const bool numeric = type == SANE_TYPE_INT || type == SANE_TYPE_FIXED;
  switch (descriptor->constraint_type) {
    case SANE_CONSTRAINT_NONE:
      break;
    case SANE_CONSTRAINT_RANGE: {
      lua_newtable(L);
      const SANE_Range* range = descriptor->constraint.range;
      if (!numeric)
        std::cerr << "Yet unsupported range type: " << type << std::endl;
      else if (range) {
        setWordField(L, "min", type, range->min);
        setWordField(L, "max", type, range->max);
        setWordField(L, "quant", type, range->quant);
      }
      lua_setfield(L, -2, "range");
      break;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word* words = descriptor->constraint.word_list;
      if (!numeric) {
        std::cerr << "Yet unsupported world list type: " << type << std::endl;
      } else if (words) {
        for (SANE_Word i = 1; i <= words[0]; ++i) {
          pushWord(L, type, words[i]);
          lua_rawseti(L, -2, i);
        }
      }
      break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      const SANE_String_Const* strings = descriptor->constraint.string_list;
      for (int i = 0; strings && strings[i]; ++i) {
        lua_pushstring(L, strings[i]);
        lua_rawseti(L, -2, i + 1);
      }
      break;
    }
    default:
      std::cerr << "Yet unsupported contraint type: " << descriptor->constraint_type << std::endl;
  }
  return finish(L, 1);
}

// The number of words an int, fixed or bool option holds (at least one).
int wordCount(const SANE_Option_Descriptor& descriptor) {
  return std::max(1, int(descriptor.size / kWordSize));
}

// The device, option and descriptor of a get/setOption call. `failure` is
// the status to answer with instead of calling the library (good when the
// call can go on; the descriptor is null then when the library has none).
struct OptionCall {
  SANE_Handle handle;
  SANE_Int option;
  const SANE_Option_Descriptor* descriptor;
  SANE_Status failure;
};

OptionCall beginOptionCall(lua_State* L, const char* function) {
  OptionCall call{deviceHandle(L, 1, function), LuaWrapper::check<int>(L, 2), nullptr,
                  SANE_STATUS_GOOD};
  if (!saneReady)
    call.failure = SANE_STATUS_UNSUPPORTED;
  else if (!call.handle)
    call.failure = SANE_STATUS_INVAL;
  else
    call.descriptor = cachedDescriptor(call.handle, call.option);
  return call;
}

int getOption(lua_State* L) {
  const OptionCall call = beginOptionCall(L, "getOption");
  if (call.failure != SANE_STATUS_GOOD)
    return finish(L, pushStatus(L, call.failure));
  if (!call.descriptor)
    return finish(L, 0);
  const SANE_Handle handle = call.handle;
  const SANE_Int option = call.option;
  const SANE_Option_Descriptor* descriptor = call.descriptor;

  // Room for the option's value, and one zero byte more so that a string
  // that fills it is still terminated.
  std::vector<SANE_Word> buffer(
      size_t(std::max(int(descriptor->size), kMinimumValueBuffer)) / kWordSize + 1, 0);
  const SANE_Status status =
      saneLibrary().control_option(handle, option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
  pushStatus(L, status);
  if (status != SANE_STATUS_GOOD)
    return finish(L, 1);
  switch (descriptor->type) {
    case SANE_TYPE_BOOL:
      lua_pushboolean(L, buffer[0] != 0);
      break;
    case SANE_TYPE_INT:
      if (wordCount(*descriptor) > 1) {
        lua_newtable(L);
        for (int i = 0; i < wordCount(*descriptor); ++i) {
          lua_pushinteger(L, buffer[size_t(i)]);
          lua_rawseti(L, -2, i + 1);
        }
      } else {
        lua_pushinteger(L, buffer[0]);
      }
      break;
    case SANE_TYPE_FIXED:
      lua_pushnumber(L, SANE_UNFIX(buffer[0]));
      break;
    case SANE_TYPE_STRING: {
      const char* text = reinterpret_cast<const char*>(buffer.data());
      lua_pushlstring(L, text, strnlen(text, buffer.size() * kWordSize));
      break;
    }
    default:
      std::cerr << "TODO: type" << std::endl;
      return finish(L, 1);
  }
  return finish(L, 2);
}

int setOption(lua_State* L) {
  const OptionCall call = beginOptionCall(L, "setOption");
  if (call.failure != SANE_STATUS_GOOD)
    return finish(L, pushStatus(L, call.failure));
  if (!call.descriptor)
    return finish(L, pushStatus(L, SANE_STATUS_INVAL));
  const SANE_Handle handle = call.handle;
  const SANE_Int option = call.option;
  const SANE_Option_Descriptor* descriptor = call.descriptor;

  // The argument is checked (which may raise) before anything is allocated.
  const SANE_Value_Type type = descriptor->type;
  const int count = wordCount(*descriptor);
  std::vector<SANE_Word> words;
  if (type == SANE_TYPE_BOOL) {
    words.assign(1, LuaWrapper::check<bool>(L, 3) ? SANE_TRUE : SANE_FALSE);
  } else if (type == SANE_TYPE_INT && count > 1) {
    if (!lua_istable(L, 3))
      LuaWrapper::argumentError(L, 3, "LuaWrapper::LuaTable");
    words.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
      lua_rawgeti(L, 3, i + 1);
      words[size_t(i)] = SANE_Word(lua_tointeger(L, -1));
      lua_pop(L, 1);
    }
  } else if (type == SANE_TYPE_INT) {
    words.assign(1, SANE_Word(LuaWrapper::check<int>(L, 3)));
  } else if (type == SANE_TYPE_FIXED) {
    const double value = LuaWrapper::check<double>(L, 3);
    words.assign(1, SANE_Word(std::trunc(std::max(-32768.0, std::min(32767.99, value)) * 65536)));
  } else if (type == SANE_TYPE_STRING) {
    size_t length = 0;
    const char* text = LuaWrapper::check<const char*>(L, 3);
    length = std::strlen(text);
    if (descriptor->size <= 0 || length + 1 > size_t(descriptor->size)) {
      std::cerr << "lumbo: SANE.setOption: a value of " << length << " bytes does not fit option "
                << option << " (" << descriptor->size << " bytes)" << std::endl;
      return finish(L, pushStatus(L, SANE_STATUS_INVAL));
    }
    words.assign(size_t(descriptor->size) / kWordSize + 1, 0);
    std::memcpy(words.data(), text, length);
  } else {
    std::cerr << "TODO: type" << std::endl;
    return finish(L, pushStatus(L, SANE_STATUS_INVAL));
  }
  const SANE_Status status =
      saneLibrary().control_option(handle, option, SANE_ACTION_SET_VALUE, words.data(), nullptr);
  // A new value may change any option's descriptor (and backends expect it
  // to be fetched again before the next use).
  forgetDescriptor();
  return finish(L, pushStatus(L, status));
}

const luaL_Reg saneFunctions[] = {
    {"init", init},
    {"getDevices", getDevices},
    {"strStatus", strStatus},
    {"open", open},
    {"close", close},
    {"start", start},
    {"cancel", cancel},
    {"read", read},
    {"getSelectFD", getSelectFD},
    {"setIOMode", setIOMode},
    {"getParameters", getParameters},
    {"getOptionDescriptor", getOptionDescriptor},
    {"getOption", getOption},
    {"setOption", setOption},
    {nullptr, nullptr},
};

// The class record exists before any script state and goes away at exit,
// after the state (and every SHandle) is closed.
struct DeviceClassRecord {
  DeviceClassRecord() { LuaWrapper::createClassRecord<SaneDevice>("SHandle"); }
  ~DeviceClassRecord() { LuaWrapper::freeClassRecord<SaneDevice>(); }
} deviceClassRecord;

const ScriptModule saneModule(StartupOrder::Sane, "SANE", &publishSaneModule);

}  // namespace

void publishSaneModule(lua_State* L) {
  luaL_register(L, "SANE", saneFunctions);
  lua_pop(L, 1);
  LuaWrapper::registerScriptClass<SaneDevice>(L, "SANE");
  LuaWrapper::registerMethod<SaneDevice>(L, "__gc", collect);
}

}  // namespace lumbo::host
