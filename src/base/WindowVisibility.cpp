#include "base/WindowVisibility.h"

#include "base/X11Library.h"

#include <map>

namespace tambo::platform
{
const char* toString (WindowSight sight)
{
    switch (sight)
    {
        case WindowSight::seen: return "seen";
        case WindowSight::minimised: return "minimised";
        case WindowSight::hidden: return "hidden";
        case WindowSight::covered: return "covered";
    }

    return "unknown";
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Catches the errors of the requests made between its construction and destruction on one
// connection (a window that is gone answers BadWindow). The process's handler is put back
// afterwards; an error of another connection meanwhile is ignored, as the framework's own
// handler ignores every error.
class ErrorTrap
{
public:
    explicit ErrorTrap (::Display* d) : display (d)
    {
        caught = false;
        trapped = display;
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (&handler);
    }

    ~ErrorTrap()
    {
        juce::X11Symbols::getInstance()->xSetErrorHandler (previous);
        trapped = nullptr;
    }

    // Waits for the server to have answered every request so far; true when one failed.
    bool failed()
    {
        juce::X11Symbols::getInstance()->xSync (display, False);
        return caught;
    }

private:
    static int handler (::Display* d, XErrorEvent*)
    {
        if (d == trapped)
            caught = true;

        return 0;
    }

    ::Display* display;
    XErrorHandler previous = nullptr;
    static inline ::Display* trapped = nullptr;
    static inline bool caught = false;
};
} // namespace

struct WindowSightWatcher::Connection
{
    ::Display* display = nullptr;
    int fd = -1;
    Atom wmState = 0, netWmState = 0, netWmStateHidden = 0;

    struct Watched
    {
        ::Window frame = 0;    // the window manager's frame around it (its top-level ancestor), if any
        bool viewable = false; // it and every ancestor mapped
        bool iconic = false;   // WM_STATE is IconicState
        bool wmHidden = false; // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
        bool covered = false;  // the server last reported it fully obscured
        bool gone = false;     // destroyed, or unknown to the server
    };

    std::map<::Window, Watched> windows; // by the watched window
    std::map<::Window, ::Window> frames; // frame -> watched window

    juce::X11Symbols& x() const { return *juce::X11Symbols::getInstance(); }

    static WindowSight sightOf (const Watched& w)
    {
        if (w.gone)
            return WindowSight::hidden;

        if (w.iconic)
            return WindowSight::minimised;

        if (! w.viewable || w.wmHidden)
            return WindowSight::hidden;

        return w.covered ? WindowSight::covered : WindowSight::seen;
    }

    void watch (::Window window)
    {
        auto& w = windows[window];
        ErrorTrap trap (display);
        x().xSelectInput (display, window, VisibilityChangeMask | StructureNotifyMask | PropertyChangeMask);

        if (trap.failed())
        {
            w.gone = true;
            return;
        }

        refreshFrame (window, w);
        refreshViewable (window, w);
        refreshIconic (window, w);
        refreshWmHidden (window, w);
        w.gone = w.gone || trap.failed();
    }

    // The top-level ancestor of the window, when a window manager has put it into a frame: the
    // frame's own map state hides the window too (some window managers unmap only the frame for
    // another desktop). Its structure events are read as well.
    void refreshFrame (::Window window, Watched& w)
    {
        if (w.frame != 0)
            frames.erase (w.frame);

        w.frame = 0;
        auto current = window;

        for (int depth = 0; depth < 64; ++depth)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (x().xQueryTree (display, current, &root, &parent, &children, &count) == 0)
                return;

            if (children != nullptr)
                x().xFree (children);

            if (parent == 0 || parent == root)
                break;

            current = parent;
        }

        if (current != window)
        {
            w.frame = current;
            frames[current] = window;
            x().xSelectInput (display, current, StructureNotifyMask);
        }
    }

    void refreshViewable (::Window window, Watched& w)
    {
        XWindowAttributes attributes{};
        const bool wasViewable = w.viewable;

        if (x().xGetWindowAttributes (display, window, &attributes) == 0)
        {
            w.gone = true;
            return;
        }

        w.viewable = attributes.map_state == IsViewable;

        // A window that becomes viewable gets a fresh report of how covered it is.
        if (w.viewable && ! wasViewable)
            w.covered = false;
    }

    // Reads a property of 32-bit items (longs on the client side); false when it is missing.
    template <typename Use>
    bool readProperty (::Window window, Atom property, Atom type, Use&& use)
    {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (x().xGetWindowProperty (display, window, property, 0, 64, False, type, &actualType, &actualFormat, &count,
                                    &remaining, &data)
            != Success)
            return false;

        const bool ok = data != nullptr && actualType == type && actualFormat == 32;

        if (ok)
            use (reinterpret_cast<const long*> (data), count);

        if (data != nullptr)
            x().xFree (data);

        return ok;
    }

    void refreshIconic (::Window window, Watched& w)
    {
        w.iconic = false;
        readProperty (window, wmState, wmState, [&] (const long* items, unsigned long count)
                      { w.iconic = count > 0 && items[0] == IconicState; });
    }

    void refreshWmHidden (::Window window, Watched& w)
    {
        w.wmHidden = false;
        readProperty (window, netWmState, XA_ATOM, [&] (const long* items, unsigned long count)
                      { w.wmHidden = std::find (items, items + count, (long) netWmStateHidden) != items + count; });
    }

    void handle (XEvent& event)
    {
        const auto about = event.xany.window;
        auto found = windows.find (about);

        if (found == windows.end())
        {
            // A frame's own structure changed.
            const auto frame = frames.find (about);

            if (frame == frames.end())
                return;

            const auto watched = windows.find (frame->second);

            if (event.type == DestroyNotify)
            {
                if (watched != windows.end())
                    watched->second.frame = 0;

                frames.erase (frame);
            }
            else if ((event.type == MapNotify || event.type == UnmapNotify) && watched != windows.end())
            {
                ErrorTrap trap (display);
                refreshViewable (watched->first, watched->second);
            }

            return;
        }

        auto& w = found->second;

        switch (event.type)
        {
            case VisibilityNotify:
                w.covered = event.xvisibility.state == VisibilityFullyObscured;
                break;

            case MapNotify:
            case UnmapNotify:
            {
                ErrorTrap trap (display);
                refreshViewable (about, w);
                break;
            }

            case ReparentNotify:
            {
                ErrorTrap trap (display);
                refreshFrame (about, w);
                refreshViewable (about, w);
                break;
            }

            case PropertyNotify:
            {
                ErrorTrap trap (display);

                if (event.xproperty.atom == wmState)
                    refreshIconic (about, w);
                else if (event.xproperty.atom == netWmState)
                    refreshWmHidden (about, w);

                break;
            }

            case DestroyNotify:
                if (w.frame != 0)
                    frames.erase (w.frame);

                windows.erase (found);
                break;

            default:
                break;
        }
    }
};

WindowSightWatcher::WindowSightWatcher (const juce::String& displayName)
{
    auto* x = loadX11Library();

    if (x == nullptr)
        return;

    auto* display = x->xOpenDisplay (displayName.isEmpty() ? nullptr : displayName.toRawUTF8());

    if (display == nullptr)
        return;

    connection = std::make_unique<Connection>();
    connection->display = display;
    connection->fd = x->xConnectionNumber (display);
    connection->wmState = x->xInternAtom (display, "WM_STATE", False);
    connection->netWmState = x->xInternAtom (display, "_NET_WM_STATE", False);
    connection->netWmStateHidden = x->xInternAtom (display, "_NET_WM_STATE_HIDDEN", False);

    juce::LinuxEventLoop::registerFdCallback (connection->fd, [this] (int) { readEvents(); });
}

WindowSightWatcher::~WindowSightWatcher()
{
    if (connection == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (connection->fd);

    // At the end of the process the framework may have let its loader go already; the
    // connection then ends with the process.
    if (auto* x = juce::X11Symbols::getInstanceWithoutCreating())
        x->xCloseDisplay (connection->display);
}

bool WindowSightWatcher::isConnected() const noexcept
{
    return connection != nullptr;
}

WindowSight WindowSightWatcher::getSight (juce::uint64 window)
{
    if (connection == nullptr)
        return WindowSight::seen;

    const auto id = (::Window) window;

    if (connection->windows.find (id) == connection->windows.end())
    {
        connection->watch (id);
        // The requests above may have read events into the library's queue, where the event
        // loop's look at the connection would not see them.
        readEvents();
    }

    const auto found = connection->windows.find (id);
    return found == connection->windows.end() ? WindowSight::hidden : Connection::sightOf (found->second);
}

void WindowSightWatcher::readEvents()
{
    if (connection == nullptr)
        return;

    auto& x = connection->x();

    // Handling an event may ask the server again, which can queue further events: read until
    // none are left, so that none waits in the queue for the next wake-up.
    while (x.xPending (connection->display) > 0)
    {
        XEvent event{};
        x.xNextEvent (connection->display, &event);
        connection->handle (event);
    }
}

#else
struct WindowSightWatcher::Connection
{
};

WindowSightWatcher::WindowSightWatcher (const juce::String&) {}
WindowSightWatcher::~WindowSightWatcher() = default;
bool WindowSightWatcher::isConnected() const noexcept { return false; }
WindowSight WindowSightWatcher::getSight (juce::uint64) { return WindowSight::seen; }
void WindowSightWatcher::readEvents() {}
#endif

namespace
{
// The process's one watcher, made at the first question and let go when the framework shuts
// down (before the X library's loader goes).
struct SharedSightWatcher : public juce::DeletedAtShutdown
{
    WindowSightWatcher watcher;

    ~SharedSightWatcher() override { clearSingletonInstance(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SharedSightWatcher)
};

JUCE_IMPLEMENT_SINGLETON (SharedSightWatcher)
} // namespace

#if JUCE_LINUX || JUCE_BSD
namespace
{
// See isOutOfSight: the events that a round trip of the framework's own left in the library's
// queue go to its handler, as if the connection had had something to read. Nothing waits, most
// of the time, and then this costs no system call.
void handOverWaitingFrameworkEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    auto* x = juce::X11Symbols::getInstanceWithoutCreating();

    if (display == nullptr || x == nullptr)
        return;

    if (x->xEventsQueued (display, QueuedAlready) > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (display));
}
} // namespace
#endif

bool isOutOfSight (const juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    handOverWaitingFrameworkEvents();
#endif

    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;

    auto& watcher = SharedSightWatcher::getInstance()->watcher;

    if (watcher.isConnected())
        return watcher.getSight ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle()) != WindowSight::seen;

    return peer->isMinimised();
}
} // namespace tambo::platform
