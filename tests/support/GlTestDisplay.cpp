#include "support/GlTestDisplay.h"

#include <cstdlib>
#include <dlfcn.h>

namespace tambo::test
{
bool prepareBareXDisplay()
{
    // The connection stays open for the whole process: a bare server forgets its atoms when its
    // last client leaves.
    static void* display = nullptr;
    if (display != nullptr)
        return true;

    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return false;

    display = openDisplay (nullptr);
    if (display == nullptr)
        return false;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA" })
        internAtom (display, name, 0);

    return true;
}
} // namespace tambo::test

namespace
{
// Before any test of a runner that links this file can start JUCE's windowing (snapshots and
// mouse sources do).
const bool preparedAtStart = std::getenv ("DISPLAY") != nullptr && tambo::test::prepareBareXDisplay();
} // namespace
