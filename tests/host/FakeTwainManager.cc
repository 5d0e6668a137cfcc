// A stand-in TWAIN data source manager with one source, built as
// "libtwaindsm.so" for the TWAIN tests only. It logs every triplet it is
// called with, answers capabilities from a fixture file, raises the
// source's messages from a thread of its own after MSG_ENABLEDS, and hands
// out an image file's bytes on native transfer. It keeps track of the
// blocks the application must free (see fakeTwainBlocksNotFreed). Driven by
// the environment:
//   FAKE_TWAIN_LOG      file the triplets are appended to ("DG DAT MSG" in hex)
//   FAKE_TWAIN_FIXTURE  capability lines: cap <id> <container> <item type> <words...>
//   FAKE_TWAIN_IMAGE    file returned by the native transfer
//   FAKE_TWAIN_EVENTS   messages sent after enabling: "ready", "close", "foreign"
//   FAKE_TWAIN_PENDING  the count answered to DAT_PENDINGXFERS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TwainTypes.hh"

using namespace lumbo::twain;

namespace {

struct Capability {
  uint16_t container = 0;
  uint16_t itemType = 0;
  std::vector<uint32_t> words;
};

TW_IDENTITY sourceIdentity;
TW_CALLBACKPROC callback = nullptr;
uint16_t lastCondition = 0;
// Never destroyed: the process may end before the manager is closed.
std::thread& eventThread = *new std::thread;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void logLine(const std::string& line) {
  if (FILE* log = std::fopen(env("FAKE_TWAIN_LOG"), "a")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::map<uint16_t, Capability> readFixture() {
  std::map<uint16_t, Capability> capabilities;
  std::ifstream in(env("FAKE_TWAIN_FIXTURE"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword;
    unsigned id, container, type;
    if (!(words >> keyword >> std::hex >> id >> std::dec >> container >> type) || keyword != "cap")
      continue;
    Capability& cap = capabilities[uint16_t(id)];
    cap.container = uint16_t(container);
    cap.itemType = uint16_t(type);
    long long word;
    while (words >> word)
      cap.words.push_back(uint32_t(word));
  }
  return capabilities;
}

// The blocks the application must free with the C allocator: those handed
// to it (containers, native transfers) and the containers it sent. Each
// stays here until the test executable, which wraps free, reports it freed.
// Slots are claimed and cleared atomically: the application may free on
// any thread.
std::atomic<void*> blocksToFree[64];
std::atomic<int> blocksNotTracked{0};  // more at once than the slots hold

void expectFree(void* block) {
  if (!block)
    return;
  for (std::atomic<void*>& slot : blocksToFree) {
    void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, block))
      return;
  }
  ++blocksNotTracked;
}

void* allocate(size_t size) {
  void* block = std::calloc(1, size);
  expectFree(block);
  return block;
}

// The container of a fixture capability, in C-allocated memory.
void* buildContainer(const Capability& cap) {
  const unsigned item = itemSize(cap.itemType) ? itemSize(cap.itemType) : 4;
  uint8_t* block = nullptr;
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(block + at, &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(block + at, &v, 4); };
  auto putItem = [&](size_t at, uint32_t v) { std::memcpy(block + at, &v, item < 4 ? item : 4); };
  switch (cap.container) {
    case TWON_ONEVALUE:
      block = static_cast<uint8_t*>(allocate(2 + (item < 4 ? 4 : item)));
      put16(0, cap.itemType);
      if (!cap.words.empty())
        putItem(2, cap.words[0]);
      return block;
    case TWON_ARRAY: {
      // words: count, items (a count beyond the items lies about the size)
      const size_t n = cap.words.empty() ? 0 : cap.words.size() - 1;
      block = static_cast<uint8_t*>(allocate(6 + n * item));
      put16(0, cap.itemType);
      put32(2, cap.words.empty() ? 0 : cap.words[0]);
      for (size_t i = 0; i < n; ++i)
        putItem(6 + i * item, cap.words[i + 1]);
      return block;
    }
    case TWON_ENUMERATION: {
      // words: current, default, items
      const size_t n = cap.words.size() < 2 ? 0 : cap.words.size() - 2;
      block = static_cast<uint8_t*>(allocate(14 + n * item));
      put16(0, cap.itemType);
      put32(2, uint32_t(n));
      put32(6, cap.words.size() > 0 ? cap.words[0] : 0);
      put32(10, cap.words.size() > 1 ? cap.words[1] : 0);
      for (size_t i = 0; i < n; ++i)
        putItem(14 + i * item, cap.words[i + 2]);
      return block;
    }
    case TWON_RANGE:
      block = static_cast<uint8_t*>(allocate(sizeof(TW_RANGE)));
      put16(0, cap.itemType);
      for (size_t i = 0; i < 5 && i < cap.words.size(); ++i)
        put32(2 + 4 * i, cap.words[i]);
      return block;
    default:
      return allocate(4);
  }
}

std::string capabilityDetail(const TW_CAPABILITY& capability) {
  std::string detail = " cap=" + hex(capability.Cap) + " con=" + hex(capability.ConType);
  if (capability.ConType == TWON_ONEVALUE && capability.hContainer) {
    const TW_ONEVALUE* value = static_cast<const TW_ONEVALUE*>(capability.hContainer);
    detail += " type=" + hex(value->ItemType) + " item=" + hex(value->Item);
  }
  return detail;
}

void sendEvents() {
  const std::string events = env("FAKE_TWAIN_EVENTS");
  TW_IDENTITY foreign = sourceIdentity;
  foreign.Id += 100;
  std::strcpy(foreign.ProductName, "Someone Else");
  std::istringstream words(events);
  std::string event;
  while (std::getline(words, event, ',')) {
    if (event == "ready")
      callback(&sourceIdentity, nullptr, DG_CONTROL, 0, MSG_XFERREADY, nullptr);
    else if (event == "close")
      callback(&sourceIdentity, nullptr, DG_CONTROL, 0, MSG_CLOSEDSREQ, nullptr);
    else if (event == "foreign")
      callback(&foreign, nullptr, DG_CONTROL, 0, MSG_XFERREADY, nullptr);
  }
}

}  // namespace

// Called by the test executable's wrapper of free.
extern "C" __attribute__((visibility("default"))) void fakeTwainFreed(void* block) {
  for (std::atomic<void*>& slot : blocksToFree) {
    void* freed = block;
    if (slot.compare_exchange_strong(freed, nullptr))
      return;
  }
}

// How many blocks the application should have freed and has not.
extern "C" __attribute__((visibility("default"))) int fakeTwainBlocksNotFreed() {
  int count = blocksNotTracked;
  for (const std::atomic<void*>& slot : blocksToFree)
    count += slot.load() != nullptr;
  return count;
}

extern "C" __attribute__((visibility("default"))) uint16_t DSM_Entry(TW_IDENTITY* origin,
                                                                     TW_IDENTITY* destination,
                                                                     uint32_t group, uint16_t dat,
                                                                     uint16_t message,
                                                                     TW_MEMREF data) {
  std::string line = hex(group) + " " + hex(dat) + " " + hex(message);
  uint16_t rc = TWRC_SUCCESS;
  if (dat == DAT_STATUS) {
    static_cast<TW_STATUS*>(data)->ConditionCode = lastCondition;
    return TWRC_SUCCESS;  // not logged: every failure asks for it
  }
  lastCondition = 0;
  if (dat == DAT_IDENTITY && message != MSG_OPENDS && message != MSG_CLOSEDS) {
    TW_IDENTITY* id = static_cast<TW_IDENTITY*>(data);
    std::memset(id, 0, sizeof *id);
    id->Id = 7;
    id->ProtocolMajor = 2;
    id->ProtocolMinor = 4;
    id->SupportedGroups = 3;
    std::strcpy(id->Version.Info, "fake 1.0");
    std::strcpy(id->Manufacturer, "Nobody");
    std::strcpy(id->ProductFamily, "Fakes");
    std::strcpy(id->ProductName, "Fake Scanner");
    sourceIdentity = *id;
  } else if (dat == DAT_CALLBACK) {
    callback = reinterpret_cast<TW_CALLBACKPROC>(static_cast<TW_CALLBACK*>(data)->CallBackProc);
  } else if (dat == DAT_USERINTERFACE && message == MSG_ENABLEDS) {
    if (eventThread.joinable())
      eventThread.join();
    if (callback)
      eventThread = std::thread(sendEvents);
  } else if (dat == DAT_CAPABILITY) {
    TW_CAPABILITY* capability = static_cast<TW_CAPABILITY*>(data);
    line += capabilityDetail(*capability);
    if (message == MSG_SET)
      expectFree(capability->hContainer);  // the application's own, freed after the call
    if (message == MSG_GET) {
      const auto capabilities = readFixture();
      auto found = capabilities.find(capability->Cap);
      if (found == capabilities.end()) {
        rc = TWRC_FAILURE;
        lastCondition = 6;  // capability unsupported
      } else {
        capability->ConType = found->second.container;
        capability->hContainer = buildContainer(found->second);
      }
    }
  } else if (dat == DAT_IMAGELAYOUT) {
    const TW_FRAME& f = static_cast<TW_IMAGELAYOUT*>(data)->Frame;
    for (const TW_FIX32& v : {f.Left, f.Top, f.Right, f.Bottom})
      line += " " + std::to_string(v.Whole) + ":" + hex(v.Frac);
  } else if (dat == DAT_IMAGENATIVEXFER) {
    std::ifstream in(env("FAKE_TWAIN_IMAGE"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    void* block = allocate(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    *static_cast<TW_HANDLE*>(data) = block;
    rc = TWRC_XFERDONE;
  } else if (dat == DAT_PENDINGXFERS) {
    static_cast<TW_PENDINGXFERS*>(data)->Count = uint16_t(std::atoi(env("FAKE_TWAIN_PENDING")));
  } else if (dat == DAT_IMAGEINFO) {
    TW_IMAGEINFO* info = static_cast<TW_IMAGEINFO*>(data);
    info->XResolution = {300, 0x8000};
    info->YResolution = {300, 0};
    info->ImageWidth = 2550;
    info->ImageLength = 3300;
    info->SamplesPerPixel = 3;
    info->BitsPerSample[0] = info->BitsPerSample[1] = info->BitsPerSample[2] = 8;
    info->BitsPerPixel = 24;
  } else if (dat == DAT_PARENT && message == MSG_CLOSEDSM) {
    if (eventThread.joinable())
      eventThread.join();
  }
  logLine(line);
  return rc;
}
