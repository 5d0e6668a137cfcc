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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LuaWrapper.hh"
#include "SaneLibrary.hh"
#include "ScriptBinding.hh"
#include "ScriptImages.hh"
#include "ScriptModules.hh"
#include "lauxlib.h"
#include "lua.h"

namespace lumbo::host {

namespace {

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

// The object behind an "SHandle"; the handle is null once the device is
// closed. A device the script never closed is closed when the collector
// takes its object, since nothing can reach it any more.
struct SaneDevice {
  SANE_Handle handle = nullptr;
  ~SaneDevice() { close(); }
  void close() {
    if (handle && saneReady) {
      if (descriptorCache.handle == handle)
        forgetDescriptor();
      saneLibrary().close(handle);
    }
    handle = nullptr;
  }
};

// The device behind an SHandle; null, with a message, once it was closed.
SANE_Handle openHandle(const SaneDevice& device, const char* function) {
  if (!device.handle)
    std::cerr << "lumbo: SANE." << function << ": the device is closed" << std::endl;
  return device.handle;
}

// --- library-wide calls ------------------------------------------------------

std::pair<int, int> init() {
  saneReady = false;
  if (!saneLibrary().load())
    return {SANE_STATUS_UNSUPPORTED, 0};
  SANE_Int version = 0;
  const SANE_Status status = saneLibrary().init(&version, nullptr);
  saneReady = status == SANE_STATUS_GOOD;
  return {status, version};
}

// t[name] = text; a missing text gives no field.
void setText(LuaWrapper::LuaTable& table, const char* name, const char* text) {
  if (text)
    table.setField(name, text);
}

std::pair<int, LuaWrapper::LuaTable> getDevices(lua_State* L, bool localOnly) {
  const SANE_Device** list = nullptr;
  const SANE_Status status =
      saneReady ? saneLibrary().get_devices(&list, localOnly) : SANE_STATUS_UNSUPPORTED;
  LuaWrapper::LuaTable devices(L);
  if (status == SANE_STATUS_GOOD && list) {
    for (int i = 0; list[i]; ++i) {
      LuaWrapper::LuaTable device(L);
      setText(device, "name", list[i]->name);
      setText(device, "vendor", list[i]->vendor);
      setText(device, "model", list[i]->model);
      setText(device, "type", list[i]->type);
      devices.setIndex(i + 1, device);
      device.release();
    }
  }
  return {status, devices};
}

std::string strStatus(int status) {
  const char* text = saneReady ? saneLibrary().strstatus(SANE_Status(status)) : nullptr;
  return text ? text : "";
}

// --- devices -----------------------------------------------------------------

std::pair<int, SaneDevice*> open(ScriptBinding::CString name) {
  forgetDescriptor();
  if (!saneReady)
    return {SANE_STATUS_UNSUPPORTED, nullptr};
  SANE_Handle handle = nullptr;
  const SANE_Status status = saneLibrary().open(name.c_str(), &handle);
  if (status != SANE_STATUS_GOOD)
    return {status, nullptr};
  SaneDevice* device = new SaneDevice;
  device->handle = handle;
  return {status, device};
}

void close(SaneDevice& device) {
  forgetDescriptor();
  device.close();
}

int start(SaneDevice& device) {
  SANE_Handle handle = openHandle(device, "start");
  if (!saneReady)
    return SANE_STATUS_UNSUPPORTED;
  return handle ? saneLibrary().start(handle) : SANE_STATUS_INVAL;
}

void cancel(SaneDevice& device) {
  SANE_Handle handle = openHandle(device, "cancel");
  if (handle && saneReady)
    saneLibrary().cancel(handle);
}

std::pair<int, int> read(SaneDevice& device, ScriptImageArgument target,
                         ScriptBinding::Whole offset, ScriptBinding::Whole maxLength) {
  SANE_Handle handle = openHandle(device, "read");
  if (!saneReady)
    return {SANE_STATUS_UNSUPPORTED, 0};
  Image& image = target.image;
  uint8_t* begin = image.pixelData();
  const size_t size = begin ? size_t(image.pixelDataEnd() - begin) : 0;
  if (!handle)
    return {SANE_STATUS_INVAL, 0};  // reported by openHandle
  if (!begin) {
    std::cerr << "lumbo: SANE.read: the image has no pixel buffer" << std::endl;
    return {SANE_STATUS_INVAL, 0};
  }
  if (offset < 0 || size_t(offset) > size || maxLength < 0) {
    std::cerr << "lumbo: SANE.read: offset " << offset << " and length " << maxLength
              << " do not fit a buffer of " << size << " bytes" << std::endl;
    return {SANE_STATUS_INVAL, 0};
  }
  // Backends may end the scan on a read of nothing, so none is asked for.
  const SANE_Int room = SANE_Int(std::min(size_t(maxLength), size - size_t(offset)));
  if (room == 0)
    return {SANE_STATUS_GOOD, 0};
  SANE_Int length = 0;
  const SANE_Status status = saneLibrary().read(handle, begin + offset, room, &length);
  if (length < 0 || length > room)
    length = 0;
  // The scan's bytes replace pixels an attached codec may still describe.
  image.markModified();
  return {status, length};
}

std::pair<int, int> getSelectFD(SaneDevice& device) {
  SANE_Handle handle = openHandle(device, "getSelectFD");
  SANE_Int fd = -1;
  SANE_Status status = SANE_STATUS_UNSUPPORTED;
  if (saneReady)
    status = handle ? saneLibrary().get_select_fd(handle, &fd) : SANE_STATUS_INVAL;
  return {status, status == SANE_STATUS_GOOD ? fd : -1};
}

int setIOMode(SaneDevice& device, bool nonBlocking) {
  SANE_Handle handle = openHandle(device, "setIOMode");
  if (!saneReady)
    return SANE_STATUS_UNSUPPORTED;
  return handle ? saneLibrary().set_io_mode(handle, nonBlocking) : SANE_STATUS_INVAL;
}

std::pair<int, std::optional<LuaWrapper::LuaTable>> getParameters(lua_State* L,
                                                                  SaneDevice& device) {
  SANE_Handle handle = openHandle(device, "getParameters");
  if (!saneReady)
    return {SANE_STATUS_UNSUPPORTED, std::nullopt};
  SANE_Parameters parameters;
  std::memset(&parameters, 0, sizeof parameters);
  const SANE_Status status =
      handle ? saneLibrary().get_parameters(handle, &parameters) : SANE_STATUS_INVAL;
  if (status != SANE_STATUS_GOOD)
    return {status, std::nullopt};
  LuaWrapper::LuaTable table(L);
  table.setField("format", int(parameters.format));
  table.setField("last_frame", parameters.last_frame != 0);
  table.setField("bytes_per_line", int(parameters.bytes_per_line));
  table.setField("pixels_per_line", int(parameters.pixels_per_line));
  table.setField("lines", int(parameters.lines));
  table.setField("depth", int(parameters.depth));
  return {status, table};
}

// --- options -----------------------------------------------------------------

// A word as scripts see it: fixed-point words as numbers with a fraction.
double wordValue(SANE_Value_Type type, SANE_Word word) {
  return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
}

std::optional<LuaWrapper::LuaTable> getOptionDescriptor(lua_State* L, SaneDevice& device,
                                                        ScriptBinding::Whole option) {
  SANE_Handle handle = openHandle(device, "getOptionDescriptor");
  if (!saneReady || !handle)
    return std::nullopt;
  const SANE_Option_Descriptor* descriptor = fetchDescriptor(handle, option);
  if (!descriptor)
    return std::nullopt;

  LuaWrapper::LuaTable table(L);
  setText(table, "name", descriptor->name);
  setText(table, "title", descriptor->title);
  setText(table, "desc", descriptor->desc);
  table.setField("type", int(descriptor->type));
  table.setField("unit", int(descriptor->unit));
  table.setField("size", int(descriptor->type > SANE_TYPE_FIXED ? descriptor->size
                                                                : descriptor->size / kWordSize));

  static const char* const capabilityNames[] = {
      "soft-select", "hard-select", "soft-detect", "emulated", "automatic", "inactive", "avanced"};
  LuaWrapper::LuaTable capabilities(L);
  for (int bit = 0; bit < 7; ++bit) {
    if (descriptor->cap & (1 << bit))
      capabilities.setField(capabilityNames[bit], true);
  }
  table.setField("cap", capabilities);
  capabilities.release();

  const SANE_Value_Type type = descriptor->type;
  const bool numeric = type == SANE_TYPE_INT || type == SANE_TYPE_FIXED;
  switch (descriptor->constraint_type) {
    case SANE_CONSTRAINT_NONE:
      break;
    case SANE_CONSTRAINT_RANGE: {
      LuaWrapper::LuaTable range(L);
      const SANE_Range* limits = descriptor->constraint.range;
      if (!numeric)
        std::cerr << "Yet unsupported range type: " << type << std::endl;
      else if (limits) {
        range.setField("min", wordValue(type, limits->min));
        range.setField("max", wordValue(type, limits->max));
        range.setField("quant", wordValue(type, limits->quant));
      }
      table.setField("range", range);
      range.release();
      break;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word* words = descriptor->constraint.word_list;
      if (!numeric) {
        std::cerr << "Yet unsupported world list type: " << type << std::endl;
      } else if (words) {
        for (SANE_Word i = 1; i <= words[0]; ++i)
          table.setIndex(i, wordValue(type, words[i]));
      }
      break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      const SANE_String_Const* strings = descriptor->constraint.string_list;
      for (int i = 0; strings && strings[i]; ++i)
        table.setIndex(i + 1, strings[i]);
      break;
    }
    default:
      std::cerr << "Yet unsupported contraint type: " << descriptor->constraint_type << std::endl;
  }
  return table;
}

// A number as a fixed-point word: 16 fraction bits, truncated, within the
// range a word holds (NaN gives 0).
SANE_Word fixedWord(double number) {
  if (!(number == number))
    return 0;
  return SANE_Word(std::trunc(std::max(-32768.0, std::min(32767.99, number)) * 65536));
}

// The number of words an int, fixed or bool option holds (at least one).
int wordCount(const SANE_Option_Descriptor& descriptor) {
  return std::max(1, int(descriptor.size / kWordSize));
}

// The device and descriptor of a get/setOption call. `failure` is the status
// to answer with instead of calling the library (good when the call can go
// on; the descriptor is null then when the library has none).
struct OptionCall {
  SANE_Handle handle = nullptr;
  const SANE_Option_Descriptor* descriptor = nullptr;
  SANE_Status failure = SANE_STATUS_GOOD;
};

OptionCall beginOptionCall(const SaneDevice& device, int option, const char* function) {
  OptionCall call;
  call.handle = openHandle(device, function);
  if (!saneReady)
    call.failure = SANE_STATUS_UNSUPPORTED;
  else if (!call.handle)
    call.failure = SANE_STATUS_INVAL;
  else
    call.descriptor = cachedDescriptor(call.handle, option);
  return call;
}

ScriptBinding::Pushed getOption(lua_State* L, SaneDevice& device, ScriptBinding::Whole option) {
  const OptionCall call = beginOptionCall(device, option, "getOption");
  if (call.failure != SANE_STATUS_GOOD) {
    lua_pushinteger(L, call.failure);
    return {1};
  }
  if (!call.descriptor)
    return {0};
  const SANE_Option_Descriptor& descriptor = *call.descriptor;

  // Room for the option's value, and one zero byte more so that a string
  // that fills it is still terminated.
  std::vector<SANE_Word> buffer(
      size_t(std::max(int(descriptor.size), kMinimumValueBuffer)) / kWordSize + 1, 0);
  const SANE_Status status = saneLibrary().control_option(
      call.handle, option, SANE_ACTION_GET_VALUE, buffer.data(), nullptr);
  lua_pushinteger(L, status);
  if (status != SANE_STATUS_GOOD)
    return {1};
  switch (descriptor.type) {
    case SANE_TYPE_BOOL:
      lua_pushboolean(L, buffer[0] != 0);
      break;
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      // An array option gives a table of all its values.
      if (wordCount(descriptor) > 1) {
        lua_createtable(L, wordCount(descriptor), 0);
        for (int i = 0; i < wordCount(descriptor); ++i) {
          lua_pushnumber(L, wordValue(descriptor.type, buffer[size_t(i)]));
          lua_rawseti(L, -2, i + 1);
        }
      } else {
        lua_pushnumber(L, wordValue(descriptor.type, buffer[0]));
      }
      break;
    case SANE_TYPE_STRING: {
      const char* text = reinterpret_cast<const char*>(buffer.data());
      lua_pushlstring(L, text, strnlen(text, buffer.size() * kWordSize));
      break;
    }
    default:
      std::cerr << "TODO: type" << std::endl;
      return {1};
  }
  return {2};
}

// The option as messages name it: its name, or its number when it has none.
std::string optionName(const SANE_Option_Descriptor& descriptor, int option) {
  if (descriptor.name && *descriptor.name)
    return descriptor.name;
  return "option " + std::to_string(option);
}

// The allowed values of a string-list option, as scanimage lists them.
std::string allowedStrings(const SANE_Option_Descriptor& descriptor) {
  std::string list;
  for (int i = 0; descriptor.constraint.string_list && descriptor.constraint.string_list[i]; ++i)
    list += (i ? "|" : "") + std::string(descriptor.constraint.string_list[i]);
  return list;
}

// A value quoted for a message, cut short when long.
std::string quoted(const ScriptBinding::Bytes& text) {
  constexpr size_t kShown = 40;
  return "\"" + std::string(text.data, std::min(text.size, kShown)) +
         (text.size > kShown ? "...\"" : "\"");
}

// Why a string value cannot be given to the option, or "" when it can be:
// the library takes a zero-terminated string that fits the option's size.
std::string stringRefusal(const SANE_Option_Descriptor& descriptor,
                          const ScriptBinding::Bytes& text) {
  const bool listed = descriptor.constraint_type == SANE_CONSTRAINT_STRING_LIST;
  if (std::memchr(text.data, 0, text.size))
    return "the value holds a zero byte";
  if (descriptor.size > 0 && text.size < size_t(descriptor.size))
    return "";
  if (listed)
    return quoted(text) + " is not one of " + allowedStrings(descriptor);
  return "a value of " + std::to_string(text.size) +
         " bytes is too long (the option holds at most " +
         std::to_string(std::max(0, int(descriptor.size) - 1)) + ")";
}

int setOption(SaneDevice& device, ScriptBinding::Whole option, ScriptBinding::Value value) {
  const OptionCall call = beginOptionCall(device, option, "setOption");
  if (call.failure != SANE_STATUS_GOOD)
    return call.failure;
  if (!call.descriptor)
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor& descriptor = *call.descriptor;

  // The argument is checked (which may raise) before anything is allocated.
  const SANE_Value_Type type = descriptor.type;
  const int count = wordCount(descriptor);
  // The library reads the option's whole size from the buffer.
  const size_t numericWords = std::max<size_t>(
      1, (size_t(std::max<SANE_Int>(descriptor.size, 0)) + kWordSize - 1) / kWordSize);
  std::vector<SANE_Word> words;
  if (type == SANE_TYPE_BOOL) {
    words.assign(numericWords, 0);
    words[0] = value.as<bool>() ? SANE_TRUE : SANE_FALSE;
  } else if ((type == SANE_TYPE_INT || type == SANE_TYPE_FIXED) && count > 1) {
    // An array option takes a table of all its values.
    const ScriptBinding::Table table = value.as<ScriptBinding::Table>();
    words.assign(numericWords, 0);
    for (int i = 0; i < count; ++i) {
      if (type == SANE_TYPE_INT) {
        words[size_t(i)] = SANE_Word(table.integer(i + 1));
      } else {
        double number = 0;
        table.entry(i + 1, number);
        words[size_t(i)] = fixedWord(number);
      }
    }
  } else if (type == SANE_TYPE_INT) {
    words.assign(numericWords, 0);
    words[0] = SANE_Word(value.as<int>());
  } else if (type == SANE_TYPE_FIXED) {
    const double number = value.as<double>();
    words.assign(numericWords, 0);
    words[0] = fixedWord(number);
  } else if (type == SANE_TYPE_STRING) {
    const ScriptBinding::Bytes text = value.as<ScriptBinding::Bytes>();
    const std::string refusal = stringRefusal(descriptor, text);
    if (!refusal.empty()) {
      std::cerr << "lumbo: SANE.setOption: " << optionName(descriptor, option) << ": " << refusal
                << std::endl;
      return SANE_STATUS_INVAL;
    }
    words.assign(size_t(descriptor.size) / kWordSize + 1, 0);
    std::memcpy(words.data(), text.data, text.size);
  } else {
    std::cerr << "TODO: type" << std::endl;
    return SANE_STATUS_INVAL;
  }
  const SANE_Status status = saneLibrary().control_option(
      call.handle, option, SANE_ACTION_SET_VALUE, words.data(), nullptr);
  // A value the library refuses from a list of strings (it takes any case
  // and unambiguous abbreviations): say which ones it offers.
  if (status == SANE_STATUS_INVAL && type == SANE_TYPE_STRING &&
      descriptor.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
    std::cerr << "lumbo: SANE.setOption: " << optionName(descriptor, option) << ": "
              << quoted(value.as<ScriptBinding::Bytes>()) << " is not one of "
              << allowedStrings(descriptor) << std::endl;
  }
  // A new value may change any option's descriptor (and backends expect it
  // to be fetched again before the next use).
  forgetDescriptor();
  return status;
}

// The class record exists before any script state and goes away at exit,
// after the state (and every SHandle) is closed.
struct DeviceClassRecord {
  DeviceClassRecord() { LuaWrapper::createClassRecord<SaneDevice>("SHandle"); }
  ~DeviceClassRecord() { LuaWrapper::freeClassRecord<SaneDevice>(); }
} deviceClassRecord;

const ScriptModule saneModule(StartupOrder::Sane, "SANE", &publishSaneModule);

}  // namespace

void publishSaneModule(lua_State* L) {
  using ScriptBinding::bound;
  static const luaL_Reg functions[] = {
      {"init", bound<init>},
      {"getDevices", bound<getDevices>},
      {"strStatus", bound<strStatus>},
      {"open", bound<open>},
      {"close", bound<close>},
      {"start", bound<start>},
      {"cancel", bound<cancel>},
      {"read", bound<read>},
      {"getSelectFD", bound<getSelectFD>},
      {"setIOMode", bound<setIOMode>},
      {"getParameters", bound<getParameters>},
      {"getOptionDescriptor", bound<getOptionDescriptor>},
      {"getOption", bound<getOption>},
      {"setOption", bound<setOption>},
      {nullptr, nullptr},
  };
  luaL_register(L, "SANE", functions);
  lua_pop(L, 1);
  LuaWrapper::registerScriptClass<SaneDevice>(L, "SANE");
  LuaWrapper::registerMethod<SaneDevice>(L, "__gc", ScriptBinding::deleteObject<SaneDevice>);
}

}  // namespace lumbo::host
