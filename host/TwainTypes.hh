// The TWAIN 2.x structures, constants and entry point as a data source
// manager expects them (2-byte packing), for the TWAIN module and the tests'
// fake manager.
#pragma once

#include <cstdint>

namespace lumbo::twain {

#pragma pack(push, 2)

using TW_STR32 = char[34];
using TW_HANDLE = void*;
using TW_MEMREF = void*;

struct TW_FIX32 {
  int16_t Whole;
  uint16_t Frac;
};

struct TW_VERSION {
  uint16_t MajorNum;
  uint16_t MinorNum;
  uint16_t Language;
  uint16_t Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  uint32_t Id;
  TW_VERSION Version;
  uint16_t ProtocolMajor;
  uint16_t ProtocolMinor;
  uint32_t SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_STATUS {
  uint16_t ConditionCode;
  uint16_t Reserved;
};

struct TW_CAPABILITY {
  uint16_t Cap;
  uint16_t ConType;
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
  uint16_t ItemType;
  uint32_t Item;
};

struct TW_ARRAY {
  uint16_t ItemType;
  uint32_t NumItems;
  uint8_t ItemList[1];
};

struct TW_ENUMERATION {
  uint16_t ItemType;
  uint32_t NumItems;
  uint32_t CurrentIndex;
  uint32_t DefaultIndex;
  uint8_t ItemList[1];
};

struct TW_RANGE {
  uint16_t ItemType;
  uint32_t MinValue;
  uint32_t MaxValue;
  uint32_t StepSize;
  uint32_t DefaultValue;
  uint32_t CurrentValue;
};

struct TW_FRAME {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  uint32_t DocumentNumber;
  uint32_t PageNumber;
  uint32_t FrameNumber;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  int32_t ImageWidth;
  int32_t ImageLength;
  int16_t SamplesPerPixel;
  int16_t BitsPerSample[8];
  int16_t BitsPerPixel;
  uint16_t Planar;
  int16_t PixelType;
  uint16_t Compression;
};

struct TW_USERINTERFACE {
  uint16_t ShowUI;
  uint16_t ModalUI;
  TW_HANDLE hParent;
};

struct TW_PENDINGXFERS {
  uint16_t Count;
  uint32_t EOJ;
};

using TW_CALLBACKPROC = uint16_t (*)(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group,
                                     uint16_t dat, uint16_t message, TW_MEMREF data);

struct TW_CALLBACK {
  TW_MEMREF CallBackProc;
  uint32_t RefCon;
  int16_t Message;
};

#pragma pack(pop)

static_assert(sizeof(TW_IDENTITY) == 156, "TW_IDENTITY layout");
static_assert(sizeof(TW_ONEVALUE) == 6, "TW_ONEVALUE layout");
static_assert(sizeof(TW_IMAGEINFO) == 42, "TW_IMAGEINFO layout");

using DSMENTRYPROC = uint16_t (*)(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group,
                                  uint16_t dat, uint16_t message, TW_MEMREF data);

// Return codes.
constexpr uint16_t TWRC_SUCCESS = 0, TWRC_FAILURE = 1, TWRC_CANCEL = 3, TWRC_XFERDONE = 6;
// Data groups.
constexpr uint32_t DG_CONTROL = 1, DG_IMAGE = 2;
// Data argument types.
constexpr uint16_t DAT_CAPABILITY = 1, DAT_IDENTITY = 3, DAT_PARENT = 4, DAT_PENDINGXFERS = 5,
                   DAT_STATUS = 8, DAT_USERINTERFACE = 9, DAT_CALLBACK = 0x10,
                   DAT_IMAGEINFO = 0x101, DAT_IMAGELAYOUT = 0x102, DAT_IMAGENATIVEXFER = 0x104;
// Messages.
constexpr uint16_t MSG_GET = 1, MSG_GETDEFAULT = 3, MSG_GETFIRST = 4, MSG_GETNEXT = 5, MSG_SET = 6,
                   MSG_RESET = 7, MSG_XFERREADY = 0x101, MSG_CLOSEDSREQ = 0x102,
                   MSG_OPENDSM = 0x301, MSG_CLOSEDSM = 0x302, MSG_OPENDS = 0x401,
                   MSG_CLOSEDS = 0x402, MSG_USERSELECT = 0x403, MSG_DISABLEDS = 0x501,
                   MSG_ENABLEDS = 0x502, MSG_ENDXFER = 0x701, MSG_REGISTER_CALLBACK = 0x902;
// Container types.
constexpr uint16_t TWON_ARRAY = 3, TWON_ENUMERATION = 4, TWON_ONEVALUE = 5, TWON_RANGE = 6,
                   TWON_DONTCARE16 = 0xFFFF;
// Item types.
constexpr uint16_t TWTY_INT8 = 0, TWTY_INT16 = 1, TWTY_INT32 = 2, TWTY_UINT8 = 3, TWTY_UINT16 = 4,
                   TWTY_UINT32 = 5, TWTY_BOOL = 6, TWTY_FIX32 = 7, TWTY_FRAME = 8, TWTY_STR32 = 9,
                   TWTY_STR255 = 12;

// Bytes of one item of the type; 0 for types without a size.
inline unsigned itemSize(unsigned type) {
  static const unsigned sizes[16] = {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256, 0, 0, 8};
  return type < 16 ? sizes[type] : 0;
}

}  // namespace lumbo::twain
