#pragma once

#include "base/TamboJuce.h"

#include <memory>

// Whether anyone can see a window. Drawing that nobody can see (an animated background, meters,
// tiles) is skipped while the window is minimised, hidden or covered, so that it never takes
// processor time from the audio.
namespace tambo::platform
{
    // What the display tells about one top-level window.
    enum class WindowSight
    {
        seen,      // mapped and at least partly uncovered
        minimised, // iconified by the window manager
        hidden,    // unmapped, on another desktop, hidden by the window manager, or destroyed
        covered    // mapped, but other windows cover every pixel of it
    };

    const char* toString (WindowSight);

    // Watches top-level windows on a connection of its own to the X display. The framework tells
    // only whether a window is minimised, and only when asked; this also follows the map state
    // of the window and of the window manager's frame around it, the window manager's hidden
    // state, and the server's own report of a window that others cover completely. The server
    // reports changes as they happen; the message loop reads them whenever the connection has
    // something to read, so asking costs no round trip.
    //
    // A window starts as seen when it is mapped: whether others cover it is known from the
    // first change the server reports. Under a compositing manager the server never reports a
    // covered window (it draws every window), so there only minimised and hidden windows count.
    //
    // Message thread only.
    class WindowSightWatcher
    {
    public:
        // displayName: the X display to connect to; empty for the one in DISPLAY.
        explicit WindowSightWatcher (const juce::String& displayName = {});
        ~WindowSightWatcher();

        // False when there is no X display to connect to (or not on X at all): every window
        // then counts as seen.
        bool isConnected() const noexcept;

        // The window's sight as last reported; watching starts at the first call for a window.
        // window: the native window id (an X window).
        WindowSight getSight (juce::uint64 window);

        // Reads and applies everything the server has reported so far.
        void readEvents();

        WindowSightWatcher (const WindowSightWatcher&) = delete;
        WindowSightWatcher& operator= (const WindowSightWatcher&) = delete;

    private:
        struct Connection;
        std::unique_ptr<Connection> connection;
    };

    // True when the component is in a window on the desktop that nobody can see: the component
    // or one of its parents is hidden, or the window is minimised, hidden or fully covered (as
    // one watcher for the whole process follows it). A component that is in no window is never
    // out of sight: it is drawn only when a picture of it is asked for. Message thread.
    //
    // The status timer asks on every tick, and each question also hands the framework the
    // events of its display that wait in its queue: the framework reads its connection only
    // when there is something to read, and a round trip of its own outside its event handling
    // leaves what arrived meanwhile in the queue, where in a window that draws nothing (as one
    // out of sight, or flat) a close request or a key would wait until the next mouse move.
    bool isOutOfSight (const juce::Component&);
}
