#pragma once

// The framework's own loader of the X library (juce::X11Symbols) and its windowing on X (the
// display it reads, its event loop's descriptors), with the headers they are declared against:
// the same set, under the same options, as the framework's windowing includes.
// For the few places that talk to the X server on a connection of their own; include it last
// (the X headers define macros such as None, Bool and Status). Linux only.
#include "base/TamboJuce.h"

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xmd.h>
#include <X11/keysym.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#if JUCE_USE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif
#if JUCE_USE_XINERAMA
#include <X11/extensions/Xinerama.h>
#endif
#if JUCE_USE_XSHM
#include <X11/extensions/XShm.h>
#endif
#if JUCE_USE_XRENDER
#include <X11/extensions/Xrender.h>
#include <X11/extensions/Xcomposite.h>
#endif
#if JUCE_USE_XCURSOR
#include <X11/Xcursor/Xcursor.h>
#endif
#undef SIZEOF
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_X11_Symbols.h>
#include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace tambo::platform
{
    // The loader with every function bound, or null when the X library is missing. The
    // framework binds them when its windowing starts; a process without a window yet (or code
    // that runs before the first one) binds them here. Binding again is harmless.
    inline juce::X11Symbols* loadX11Library()
    {
        auto* x = juce::X11Symbols::getInstance();
        return x->loadAllSymbols() ? x : nullptr;
    }
}
#endif
