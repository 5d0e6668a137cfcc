// The connection to a TWAIN data source manager ("libtwaindsm.so", opened at
// run time): the application's and the source's identities, which of
// manager, source and user interface are open, and the last return and
// condition codes.
#pragma once

#include <cstdint>

#include "TwainTypes.hh"

namespace lumbo {

class Image;

namespace Skelmet {

class Twain {
 public:
  // Loads and opens the manager; `callback` is registered with every source
  // opened.
  Twain(twain::TW_CALLBACKPROC callback, twain::TW_MEMREF parent);
  virtual ~Twain();
  Twain(const Twain&) = delete;
  Twain& operator=(const Twain&) = delete;

  virtual void initIdentity();
  // 0 default, 1 first, 2 next, anything else the user's choice.
  virtual bool querySource(int position);
  virtual bool openSource(const twain::TW_IDENTITY* identity);
  virtual bool disableSource();

  bool closeSource();
  bool closeManager();
  void unload();
  bool acquire(bool showUI);
  bool enableSource(bool showUI);
  // The pending count (-1 for "unknown"), 0 on failure.
  int pendingXfers(uint16_t message);
  // A native transfer decoded through the codec registry; false without one.
  bool getImage(Image& image);

  // One call of the manager with the application as origin; true for
  // TWRC_SUCCESS. The condition code of a failed call is kept.
  bool entry(twain::TW_IDENTITY* destination, uint32_t group, uint16_t dat, uint16_t message,
             twain::TW_MEMREF data);

  const twain::TW_IDENTITY& sourceIdentity() const { return source; }
  bool isSourceOpen() const { return sourceOpen; }
  bool isEnabled() const { return uiEnabled; }
  uint16_t lastReturnCode() const { return returnCode; }
  uint16_t conditionCode() const { return status.ConditionCode; }

 private:
  bool loadManager();

  void* library = nullptr;
  twain::DSMENTRYPROC dsmEntry = nullptr;
  twain::TW_CALLBACKPROC callback;
  twain::TW_IDENTITY application{};
  twain::TW_IDENTITY source{};
  twain::TW_STATUS status{};
  uint16_t returnCode = 0;
  twain::TW_MEMREF parent;
  bool sourceSelected = false;
  bool managerOpen = false;
  bool sourceOpen = false;
  bool uiEnabled = false;
  bool modalUI = true;
};

}  // namespace Skelmet
}  // namespace lumbo
