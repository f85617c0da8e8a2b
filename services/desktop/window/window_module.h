// The window module: the window form's code with GTK and WebKitGTK, kept out
// of the program and loaded only when the window form starts, so that the
// terminal subcommands load no window library at all. The module exports
// these two C functions and nothing else.
#pragma once

#include <cstddef>

extern "C" {

// The build stamp of the module. The program loads only a module whose stamp
// equals its own kBuildStamp: the two share the Agent's layout, so they must
// come from one build.
__attribute__((visibility("default"))) const char* kavra_window_stamp(void);

// Runs the window for `agent`, a kavra::Agent of the same build. Returns 0 once
// the window has run and ended; otherwise 1 with the error text in `error`,
// cut to `errorSize` - 1 bytes and ended by a NUL byte.
__attribute__((visibility("default"))) int kavra_window_run(void* agent, int hidden, char* error,
                                                            size_t errorSize);
}

namespace kavra {

inline constexpr char kWindowModuleFile[] = "kavra-desktop-window.so";
inline constexpr char kWindowStampSymbol[] = "kavra_window_stamp";
inline constexpr char kWindowRunSymbol[] = "kavra_window_run";

using WindowStampFunc = const char* (*)();
using WindowRunFunc = int (*)(void*, int, char*, size_t);

// The build this code comes from (build_stamp.cc, made at build time).
extern const char kBuildStamp[];

}  // namespace kavra
