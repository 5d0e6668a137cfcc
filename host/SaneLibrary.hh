// The SANE scanner library, opened at run time rather than linked, so the
// executable starts on machines without it.
#pragma once

#include <sane/sane.h>

namespace lumbo::host {

struct SaneLibrary {
  SANE_Status (*init)(SANE_Int* version, SANE_Auth_Callback authorize) = nullptr;
  SANE_String_Const (*strstatus)(SANE_Status status) = nullptr;
  SANE_Status (*open)(SANE_String_Const name, SANE_Handle* handle) = nullptr;
  void (*close)(SANE_Handle handle) = nullptr;
  const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle handle,
                                                         SANE_Int option) = nullptr;
  SANE_Status (*control_option)(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                void* value, SANE_Int* info) = nullptr;
  SANE_Status (*start)(SANE_Handle handle) = nullptr;
  void (*cancel)(SANE_Handle handle) = nullptr;
  SANE_Status (*read)(SANE_Handle handle, SANE_Byte* data, SANE_Int maxLength,
                      SANE_Int* length) = nullptr;
  SANE_Status (*get_devices)(const SANE_Device*** list, SANE_Bool localOnly) = nullptr;
  SANE_Status (*set_io_mode)(SANE_Handle handle, SANE_Bool nonBlocking) = nullptr;
  SANE_Status (*get_select_fd)(SANE_Handle handle, SANE_Int* fd) = nullptr;
  SANE_Status (*get_parameters)(SANE_Handle handle, SANE_Parameters* parameters) = nullptr;

  // True once every function is resolved.
  bool loaded() const { return library != nullptr; }

  // Opens the library on the first call and keeps it open for the life of
  // the process (devices opened through it may still be in use). False, with
  // one line on standard error, when the library or one of its functions is
  // missing.
  bool load();

 private:
  void* library = nullptr;
};

// The process's one instance.
SaneLibrary& saneLibrary();

}  // namespace lumbo::host
