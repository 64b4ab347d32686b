// torvask.dll as any Windows program binds it: LoadLibraryA from the folder of
// the test program, every export by name with GetProcAddress.
#ifndef TORVASK_TESTS_WINDOWS_TORVASK_DLL_H
#define TORVASK_TESTS_WINDOWS_TORVASK_DLL_H

#include <windows.h>

#include "torvask.h"

namespace dll {

using VersionFn = uint16_t(TORVASK_CALL *)(void);
using FirstFn = int16_t(TORVASK_CALL *)(const char *, ZIPDIRENTRY *);
using NextFn = int16_t(TORVASK_CALL *)(ZIPDIRENTRY *);
using CloseFn = void(TORVASK_CALL *)(ZIPDIRENTRY *);
using IsZipFn = uint8_t(TORVASK_CALL *)(const char *);
using MethodsFn = uint32_t(TORVASK_CALL *)(void);
using UnzipFn = int16_t(TORVASK_CALL *)(const char *, const char *, uint32_t, void *, uint16_t);
using WepFn = int16_t(TORVASK_CALL *)(int16_t);

// Through void (*)(): a cast between function pointer types that the compiler
// accepts without a warning.
template <typename Fn>
Fn As(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

struct Torvask {
    HMODULE module = nullptr;
    VersionFn GETUNZIPDLLVERSION = nullptr;
    FirstFn GETFIRSTINZIP = nullptr;
    NextFn GETNEXTINZIP = nullptr;
    CloseFn CLOSEZIPFILE = nullptr;
    IsZipFn ISZIP = nullptr;
    MethodsFn GETSUPPORTEDMETHODS = nullptr;
    UnzipFn UNZIPFILE = nullptr;
    WepFn WEP = nullptr;

    bool complete() const {
        return module && GETUNZIPDLLVERSION && GETFIRSTINZIP && GETNEXTINZIP && CLOSEZIPFILE && ISZIP &&
               GETSUPPORTEDMETHODS && UNZIPFILE && WEP;
    }
};

// Every export of a loaded module, by name; those it lacks stay null.
inline Torvask Bind(HMODULE module) {
    Torvask t;
    t.module = module;
    if (module == nullptr) return t;
    t.GETUNZIPDLLVERSION = As<VersionFn>(GetProcAddress(module, "GETUNZIPDLLVERSION"));
    t.GETFIRSTINZIP = As<FirstFn>(GetProcAddress(module, "GETFIRSTINZIP"));
    t.GETNEXTINZIP = As<NextFn>(GetProcAddress(module, "GETNEXTINZIP"));
    t.CLOSEZIPFILE = As<CloseFn>(GetProcAddress(module, "CLOSEZIPFILE"));
    t.ISZIP = As<IsZipFn>(GetProcAddress(module, "ISZIP"));
    t.GETSUPPORTEDMETHODS = As<MethodsFn>(GetProcAddress(module, "GETSUPPORTEDMETHODS"));
    t.UNZIPFILE = As<UnzipFn>(GetProcAddress(module, "UNZIPFILE"));
    t.WEP = As<WepFn>(GetProcAddress(module, "WEP"));
    return t;
}

// Loaded once per test program and kept: the library stays mapped for the
// whole run, as in a caller that loads it at start.
inline const Torvask &Library() {
    static const Torvask loaded = Bind(LoadLibraryA("torvask.dll"));
    return loaded;
}

}  // namespace dll

#endif
