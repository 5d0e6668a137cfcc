#pragma once

namespace lumbo {

// Whether the build runs under AddressSanitizer (and its leak checker): what
// is otherwise kept for reuse or left to the system at exit is then freed,
// so that the sanitizer sees every free and reports only real leaks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace lumbo
