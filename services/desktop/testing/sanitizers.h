// Whether this build runs under a sanitizer whose shadow memory needs more
// address space than any limit a test could set.
#pragma once

namespace kavra::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kavra::testing
