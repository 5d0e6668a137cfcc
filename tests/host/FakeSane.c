/* A SANE library for the tests, built as libsane.so.1 in a folder of its
 * own and found through LD_LIBRARY_PATH: one device "fake" whose options
 * are arrays and single values of every numeric kind. Values are kept as
 * the library receives them, the option's whole size each time. */
#include <sane/sane.h>
#include <string.h>

/* Answers SANE calls from two tables, descriptors and values, both indexed by option number.
   sane_init clears the values and stores the option count, which includes option 0 itself;
   sane_control_option then copies raw bytes to or from an option's slot without converting or
   checking them. The state is global, so opening or closing the device does not reset it. */
enum { kOptions = 5 };

/* The position in this table is the option number. No size may exceed a row of values, because
   sane_control_option copies that many bytes. */
static SANE_Option_Descriptor descriptors[kOptions] = {
    {"",
     "Number of options",
     "",
     SANE_TYPE_INT,
     SANE_UNIT_NONE,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {0}},
    {"fixed-array",
     "Fixed array",
     "",
     SANE_TYPE_FIXED,
     SANE_UNIT_MM,
     4 * sizeof(SANE_Word),
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {0}},
    {"int-array",
     "Int array",
     "",
     SANE_TYPE_INT,
     SANE_UNIT_NONE,
     3 * sizeof(SANE_Word),
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {0}},
    {"fixed",
     "Fixed",
     "",
     SANE_TYPE_FIXED,
     SANE_UNIT_NONE,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {0}},
    /* A size that is no whole number of words. */
    {"odd-int",
     "Odd int",
     "",
     SANE_TYPE_INT,
     SANE_UNIT_NONE,
     6,
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {0}},
};
/* One row per option, as wide as the largest one, the four words of "fixed-array". */
static unsigned char values[kOptions][4 * sizeof(SANE_Word)];
static int handle;

SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback authorize) {
  (void)authorize;
  if (version)
    *version = SANE_VERSION_CODE(1, 0, 0);
  /* Clearing comes first, or it would wipe the count stored in option 0. A repeated sane_init
     drops whatever was set before. */
  memset(values, 0, sizeof values);
  ((SANE_Word*)values[0])[0] = kOptions;
  return SANE_STATUS_GOOD;
}

SANE_String_Const sane_strstatus(SANE_Status status) {
  return status == SANE_STATUS_GOOD ? "Success" : "Failure";
}

SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool localOnly) {
  static const SANE_Device device = {"fake", "Lumbo", "Fake", "virtual device"};
  /* The list ends with NULL, as SANE callers expect, and is static: the caller must not free it. */
  static const SANE_Device* devices[] = {&device, NULL};
  (void)localOnly;
  *list = devices;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_open(SANE_String_Const name, SANE_Handle* h) {
  if (strcmp(name, "fake") != 0)
    return SANE_STATUS_INVAL;
  *h = &handle;
  return SANE_STATUS_GOOD;
}

void sane_close(SANE_Handle h) {
  (void)h;
}

const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle h, SANE_Int option) {
  (void)h;
  /* An option number outside 0..4 gives NULL rather than a read beyond the table. */
  return option >= 0 && option < kOptions ? &descriptors[option] : NULL;
}

SANE_Status sane_control_option(SANE_Handle h, SANE_Int option, SANE_Action action, void* value,
                                SANE_Int* info) {
  (void)h;
  /* Cleared before the checks, so info is defined even when the call fails. */
  if (info)
    *info = 0;
  if (option < 0 || option >= kOptions)
    return SANE_STATUS_INVAL;
  if (action == SANE_ACTION_GET_VALUE) {
    /* Copies the descriptor's size, not whole words: for "odd-int" exactly 6 bytes, so the
       caller's buffer must hold that many. */
    memcpy(value, values[option], (size_t)descriptors[option].size);
    return SANE_STATUS_GOOD;
  }
  /* Option 0 is excluded to keep the count read-only; setting it falls through to
     SANE_STATUS_INVAL. */
  if (action == SANE_ACTION_SET_VALUE && option > 0) {
    memcpy(values[option], value, (size_t)descriptors[option].size);
    return SANE_STATUS_GOOD;
  }
  return SANE_STATUS_INVAL;
}

SANE_Status sane_start(SANE_Handle h) {
  (void)h;
  return SANE_STATUS_UNSUPPORTED;
}

void sane_cancel(SANE_Handle h) {
  (void)h;
}

SANE_Status sane_read(SANE_Handle h, SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
  (void)h;
  /* Fills the whole buffer whether or not a scan was started, and does not report an end of file. */
  memset(data, 7, (size_t)maxLength);
  *length = maxLength;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_set_io_mode(SANE_Handle h, SANE_Bool nonBlocking) {
  (void)h;
  (void)nonBlocking;
  return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_get_select_fd(SANE_Handle h, SANE_Int* fd) {
  (void)h;
  (void)fd;
  return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_get_parameters(SANE_Handle h, SANE_Parameters* parameters) {
  (void)h;
  (void)parameters;
  return SANE_STATUS_UNSUPPORTED;
}
