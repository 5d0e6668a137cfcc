/*
 * Drives a TWAIN source through a manager library opened at run time. The constructor loads the
 * library, fills in the application's identity and opens the manager; a source is then queried,
 * opened and enabled, images are fetched and decoded, and closing goes in reverse order. Requests
 * go through entry(), which records the return code and, for anything but TWRC_SUCCESS, the
 * condition status. The flags for manager, source and user interface make closing what is not open
 * return false without a call to the manager.
 */
#include "Twain.hh"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "codecs/Codecs.hh"

namespace lumbo::Skelmet {

using namespace twain;

namespace {

void copyString(TW_STR32& to, const char* text) {
  std::memset(to, 0, sizeof to);
  // The zero fill and the spared last byte keep the field terminated, however long the text is.
  std::strncpy(to, text, sizeof to - 1);
}

}  // namespace

Twain::Twain(TW_CALLBACKPROC callback, TW_MEMREF parent) : callback(callback), parent(parent) {
  loadManager();
}

Twain::~Twain() {
  unload();
}

void Twain::initIdentity() {
  application.Id = 0;
  application.Version.MajorNum = 1;
  application.Version.MinorNum = 0;
  application.Version.Language = 13;
  application.Version.Country = 1;
  copyString(application.Version.Info, "1.0");
  application.ProtocolMajor = 2;
  application.ProtocolMinor = 3;
  application.SupportedGroups = DG_CONTROL | DG_IMAGE;
  copyString(application.Manufacturer, "Prundle");
  copyString(application.ProductFamily, "Vandrel");
  copyString(application.ProductName, "Vandrel");
}

bool Twain::loadManager() {
  if (library && dsmEntry)
    return true;
  std::memset(&application, 0, sizeof application);
  library = dlopen("libtwaindsm.so", RTLD_NOW);
  if (library) {
    dsmEntry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry"));
    if (!dsmEntry) {
      std::cerr << "lumbo: TWAIN: libtwaindsm.so: no DSM_Entry" << std::endl;
      dlclose(library);
      library = nullptr;
    }
  }
  if (!library) {
    std::cerr << "lumbo: TWAIN: cannot open the data source manager libtwaindsm.so" << std::endl;
    return false;
  }
  // Must precede MSG_OPENDSM, because entry() sends this identity as the origin. Reached from the
  // constructor, the virtual call runs Twain's own version, not an override.
  initIdentity();
  managerOpen = entry(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
  return true;
}

bool Twain::entry(TW_IDENTITY* destination, uint32_t group, uint16_t dat, uint16_t message,
                  TW_MEMREF data) {
  if (!library || !dsmEntry) {
    returnCode = TWRC_FAILURE;
    return false;
  }
  returnCode = dsmEntry(&application, destination, group, dat, message, data);
  if (returnCode != TWRC_SUCCESS) {
    std::memset(&status, 0, sizeof status);
    // Calls the manager directly rather than through entry(), so returnCode keeps the code of the
    // request that failed.
    dsmEntry(&application, destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  }
  return returnCode == TWRC_SUCCESS;
}

bool Twain::querySource(int position) {
  std::memset(&source, 0, sizeof source);
  const uint16_t message = position == 0   ? MSG_GETDEFAULT
                           : position == 1 ? MSG_GETFIRST
                           : position == 2 ? MSG_GETNEXT
                                           : MSG_USERSELECT;
  // A failed query also clears an earlier selection, so the next openSource(nullptr) asks for the
  // default source.
  sourceSelected = entry(nullptr, DG_CONTROL, DAT_IDENTITY, message, &source);
  return sourceSelected;
}

bool Twain::openSource(const TW_IDENTITY* identity) {
  if (identity)
    source = *identity;
  if (managerOpen) {
    if (!sourceSelected)
      querySource(0);
    sourceOpen = entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    if (sourceOpen) {
      TW_CALLBACK record{};
      record.CallBackProc = reinterpret_cast<TW_MEMREF>(callback);
      // A refused registration is only logged and the source stays open, but lastReturnCode() then
      // reports the registration, not the opening.
      const bool registered =
          entry(&source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &record);
      std::cerr << "callback reg: " << (registered ? 1 : 0) << std::endl;
    }
  }
  return sourceOpen;
}

bool Twain::enableSource(bool showUI) {
  if (!sourceOpen || uiEnabled)
    return false;
  TW_USERINTERFACE ui{};
  ui.ShowUI = showUI ? 1 : 0;
  ui.ModalUI = 0;
  ui.hParent = parent;
  uiEnabled = entry(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  modalUI = uiEnabled ? ui.ModalUI != 0 : true;
  return uiEnabled;
}

bool Twain::acquire(bool showUI) {
  if (!sourceOpen)
    openSource(nullptr);
  return enableSource(showUI);
}

bool Twain::disableSource() {
  if (!uiEnabled)
    return false;
  TW_USERINTERFACE ui{};
  ui.hParent = parent;
  const bool done = entry(&source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  if (done)
    uiEnabled = false;
  return done;
}

bool Twain::closeSource() {
  if (!sourceOpen)
    return false;
  // The user interface goes before its source. Both flags are cleared below whatever the manager
  // answers, so a refused close is not tried again.
  disableSource();
  entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  sourceOpen = false;
  uiEnabled = false;
  return true;
}

bool Twain::closeManager() {
  if (!managerOpen)
    return false;
  closeSource();
  entry(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  managerOpen = false;
  return true;
}

void Twain::unload() {
  if (!library)
    return;
  // Needs the library still loaded, since closing calls through dsmEntry.
  closeManager();
  dlclose(library);
  library = nullptr;
  dsmEntry = nullptr;
}

int Twain::pendingXfers(uint16_t message) {
  TW_PENDINGXFERS pending{};
  if (!entry(&source, DG_CONTROL, DAT_PENDINGXFERS, message, &pending))
    return 0;
  return pending.Count == 0xFFFF ? -1 : int(pending.Count);
}

bool Twain::getImage(Image& image) {
  std::cerr << "getImage" << std::endl;
  TW_HANDLE handle = nullptr;
  // The result is ignored because a finished transfer answers TWRC_XFERDONE, for which entry()
  // returns false; returnCode decides below.
  entry(&source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  // Freed on every way out, a decoder's exception included.
  const std::unique_ptr<void, void (*)(void*)> block(handle, &std::free);
  if (returnCode == TWRC_CANCEL) {
    std::cerr << "CANCELLED !!!" << std::endl;
    return false;
  }
  if (returnCode != TWRC_XFERDONE) {
    // Drops the source's pending transfers after a failure; this request replaces returnCode, so
    // lastReturnCode() no longer shows the transfer's own code.
    pendingXfers(MSG_RESET);
    return false;
  }
  bool decoded = false;
  if (block) {
    // The block's length is what the C allocator reports for it.
    const size_t length = malloc_usable_size(block.get());
    std::istringstream stream(std::string(static_cast<const char*>(block.get()), length));
    decoded = codecs::readFromStream(stream, image, "") > 0;
  }
  if (!decoded)
    std::cerr << "failed to read image?" << std::endl;
  std::cerr << "copy returning" << std::endl;
  return decoded;
}

}  // namespace lumbo::Skelmet
