#include "base/WindowVisibility.h"
#include "support/PrivateXDisplay.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

// Last: the X headers define macros (None, Bool, Status) that other headers use as names.
#include "base/X11Library.h"

using tambo::platform::WindowSight;
using tambo::platform::WindowSightWatcher;

namespace
{
// A client of the private display that makes plain windows, as another program would.
struct Client
{
    explicit Client (const juce::String& displayName)
        : x (*tambo::platform::loadX11Library()), display (x.xOpenDisplay (displayName.toRawUTF8()))
    {
    }

    ~Client()
    {
        if (display != nullptr)
            x.xCloseDisplay (display);
    }

    // A window the window manager takes into a frame, or (overrideRedirect) one it leaves
    // alone, placed exactly where asked and above the others.
    ::Window create (int left, int top, int width, int height, bool overrideRedirect = false)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.background_pixel = 0;
        const auto window = x.xCreateWindow (display, x.xDefaultRootWindow (display), left, top, (unsigned) width, (unsigned) height,
                                             0, CopyFromParent, InputOutput, nullptr, CWOverrideRedirect | CWBackPixel, &attributes);
        x.xMapWindow (display, window);
        x.xSync (display, False);
        return window;
    }

    void unmap (::Window w) { x.xUnmapWindow (display, w); x.xSync (display, False); }
    void map (::Window w) { x.xMapWindow (display, w); x.xSync (display, False); }
    void destroy (::Window w) { x.xDestroyWindow (display, w); x.xSync (display, False); }

    juce::X11Symbols& x;
    ::Display* display;
};

// A private display with openbox, a client and a watcher of its own (declared in the order
// they must go: the connections close before the display stops).
struct WindowVisibility : ::testing::Test
{
    void SetUp() override
    {
        if (screen.getProblem().isNotEmpty())
        {
            if (tambo::test::devicesRequired())
                FAIL() << screen.getProblem() << ", but this run promises Xvfb and openbox";
            else
                GTEST_SKIP() << screen.getProblem();
        }

        client = std::make_unique<Client> (screen.getName());
        watcher = std::make_unique<WindowSightWatcher> (screen.getName());
        ASSERT_NE (client->display, nullptr);
        ASSERT_TRUE (watcher->isConnected());
    }

    void TearDown() override
    {
        watcher.reset();
        client.reset();
    }

    // Waits for the watcher to report the sight (the server's events arrive through the
    // message loop).
    ::testing::AssertionResult becomes (::Window window, WindowSight expected)
    {
        if (tambo::test::runMessageLoopUntil ([&] { return watcher->getSight (window) == expected; }, 20000))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the window stayed " << tambo::platform::toString (watcher->getSight (window))
                                             << ", not " << tambo::platform::toString (expected);
    }

    bool wm (const juce::String& command, ::Window window)
    {
        auto args = juce::StringArray::fromTokens (command, false);
        args.set (args.indexOf ("ID"), "0x" + juce::String::toHexString ((juce::int64) window));
        return screen.run (args);
    }

    tambo::test::PrivateXDisplay screen;
    std::unique_ptr<Client> client;
    std::unique_ptr<WindowSightWatcher> watcher;
};
} // namespace

// What the window manager does to a window, and back: each takes it out of sight, and the way
// back shows it again. Window managers differ in what they call a window on another desktop or
// rolled up to its title (openbox marks some iconic), so only minimising names its state.
TEST_F (WindowVisibility, theWindowManagersStatesHideTheWindowUntilItComesBack)
{
    struct Case { const char* away; std::optional<WindowSight> expected; const char* back; };
    const Case cases[] = {
        { "xdotool windowminimize ID", WindowSight::minimised, "wmctrl -i -a ID" },
        { "wmctrl -i -r ID -t 1", std::nullopt, "wmctrl -i -r ID -t 0" },
        { "wmctrl -i -r ID -b add,shaded", std::nullopt, "wmctrl -i -r ID -b remove,shaded" },
    };

    const auto window = client->create (100, 100, 300, 200);
    ASSERT_TRUE (becomes (window, WindowSight::seen));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.away);
        ASSERT_TRUE (wm (c.away, window));

        if (c.expected.has_value())
            EXPECT_TRUE (becomes (window, *c.expected));
        else
            EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return watcher->getSight (window) != WindowSight::seen; }, 20000));

        ASSERT_TRUE (wm (c.back, window));
        EXPECT_TRUE (becomes (window, WindowSight::seen));
    }
}

// Only a window that covers every pixel takes it out of sight: with the cover gone and a
// window still over part of it (the server reports it partly obscured), it is seen again.
TEST_F (WindowVisibility, aWindowIsCoveredOnlyWhenEveryPixelIsCovered)
{
    const auto window = client->create (100, 100, 300, 200);
    ASSERT_TRUE (becomes (window, WindowSight::seen));

    const auto part = client->create (0, 0, 1280, 150, true);
    const auto whole = client->create (0, 0, 1280, 1024, true);
    EXPECT_TRUE (becomes (window, WindowSight::covered));

    client->unmap (whole);
    EXPECT_TRUE (becomes (window, WindowSight::seen));

    client->map (whole);
    EXPECT_TRUE (becomes (window, WindowSight::covered));
    client->destroy (whole);
    client->destroy (part);
    EXPECT_TRUE (becomes (window, WindowSight::seen));
}

// A window its program unmaps or destroys is hidden; watching goes on for the others, and a
// window that never existed is hidden too, without ending the process.
TEST_F (WindowVisibility, unmappedDestroyedAndUnknownWindowsAreHidden)
{
    const auto window = client->create (100, 100, 300, 200);
    const auto other = client->create (500, 100, 300, 200);
    ASSERT_TRUE (becomes (window, WindowSight::seen));
    ASSERT_TRUE (becomes (other, WindowSight::seen));

    client->unmap (window);
    EXPECT_TRUE (becomes (window, WindowSight::hidden));
    client->map (window);
    EXPECT_TRUE (becomes (window, WindowSight::seen));

    client->destroy (window);
    EXPECT_TRUE (becomes (window, WindowSight::hidden));
    EXPECT_EQ (watcher->getSight (0x7ffffff), WindowSight::hidden);
    EXPECT_TRUE (becomes (other, WindowSight::seen));
}

// Without a display to connect to nothing is watched, and every window counts as seen: the
// program then draws as it always did.
TEST (WindowVisibilityWithoutDisplay, everyWindowCountsAsSeen)
{
    WindowSightWatcher watcher (":65000");
    EXPECT_FALSE (watcher.isConnected());
    EXPECT_EQ (watcher.getSight (0x400001), WindowSight::seen);
}
