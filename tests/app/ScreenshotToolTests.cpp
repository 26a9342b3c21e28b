// The command-line screenshot mode: its options and exit codes, the pictures it writes, the
// background drawn off screen, and that it stays off the network.
#include "app/OffscreenShaderRenderer.h"
#include "base/Platform.h"
#include "app/ScreenshotTool.h"
#include "main/MainTestSupport.h"
#include "online/HttpRequest.h"

#include <gtest/gtest.h>

using maintest::LogWatch;
using tambo::platform::ScopedEnvironmentVariable;
using tambo::platform::TemporaryFolder;

namespace
{
const juce::Colour flatBackground{0xff0a0e1f};

// Runs the tool in a fresh working folder of its own (the default output folder lands there).
struct ToolFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (work.exists());
        ASSERT_TRUE (work.getFolder().setAsCurrentWorkingDirectory());
    }

    void TearDown() override { previous.setAsCurrentWorkingDirectory(); }

    juce::File folder (const char* name) const { return work.getFolder().getChildFile (name); }

    TemporaryFolder work{"tambo_screenshot_test"};
    juce::File previous = juce::File::getCurrentWorkingDirectory();
};

juce::StringArray screenshotLines (const LogWatch& log)
{
    juce::StringArray lines;

    for (const auto& line : log.lines())
        if (line.startsWith ("[screenshot] "))
            lines.add (line.fromFirstOccurrenceOf ("[screenshot] ", false, false));

    return lines;
}

juce::StringArray presetNames (const std::vector<ScreenshotPreset>& presets)
{
    juce::StringArray names;

    for (const auto& p : presets)
        names.add (p.name);

    return names;
}

bool displayRequired()
{
    return juce::SystemStats::getEnvironmentVariable ("TAMBO_TEST_REQUIRE_DEVICES", {}).isNotEmpty();
}
} // namespace

TEST (ScreenshotTool, TheCommandLineSelectsFolderPresetsAndListing)
{
    const juce::File cwd ("/work/here");
    const auto all = presetNames (getScreenshotPresets()).joinIntoString (" ");

    struct Row
    {
        const char* line;
        const char* folder;
        const char* presets; // names in the order they are rendered
        bool list;
    };
    const Row rows[] = {
        {"--screenshot", "/work/here/tmp_screenshots", "*", false},
        {"--screenshot --out-dir", "/work/here/tmp_screenshots", "*", false},
        {"--screenshot --out-dir shots --out-dir other", "/work/here/shots", "*", false},
        {"--screenshot --out-dir \"My Shots\"", "/work/here/My Shots", "*", false},
        {"--screenshot --out-dir /tmp/abs", "/tmp/abs", "*", false},
        {"--screenshot --preset phone-landscape --preset desktop-1080", "/work/here/tmp_screenshots",
         "desktop-1080 phone-landscape", false},
        {"--screenshot --preset \"tablet-portrait\" --preset desktop-4k --preset desktop-4k", "/work/here/tmp_screenshots",
         "desktop-4k tablet-portrait", false},
        {"--screenshot --preset Desktop-1080 --preset nothing", "/work/here/tmp_screenshots", "", false},
        {"--screenshot --list --preset nothing", "/work/here/tmp_screenshots", "", true},
    };

    for (const auto& r : rows)
    {
        const auto run = parseScreenshotCommandLine (r.line, cwd);
        EXPECT_EQ (run.outputFolder.getFullPathName(), r.folder) << r.line;
        EXPECT_EQ (presetNames (run.presets).joinIntoString (" "), juce::String (r.presets) == "*" ? all : juce::String (r.presets)) << r.line;
        EXPECT_EQ (run.listOnly, r.list) << r.line;
    }
}

TEST_F (ToolFixture, ListingAndFailingRunsReturnTheirCodes)
{
    ASSERT_TRUE (folder ("blocker").replaceWithText ("a file where a folder should go"));

    struct Row
    {
        const char* line;
        int exitCode;
        const char* firstLine; // the first "[screenshot] " line, or its start
        int lines;
        const char* outputFolder;
        bool made; // the output folder is there afterwards, empty
    };
    const Row rows[] = {
        {"--screenshot --list --preset nothing --out-dir", 0, "preset: desktop-4k 3840x2160", 8, "tmp_screenshots", false},
        {"--screenshot --list --out-dir listing", 0, "preset: desktop-4k 3840x2160", 8, "listing", false},
        {"--screenshot --list --out-dir blocker/inside", 0, "preset: desktop-4k 3840x2160", 8, "blocker/inside", false},
        {"--screenshot --preset nothing --out-dir listed", 1, "no presets matched; nothing to capture", 1, "listed", true},
        {"--screenshot --out-dir blocker/inside", 1, "could not create output dir ", 1, "blocker/inside", false},
    };

    for (const auto& r : rows)
    {
        LogWatch log;
        EXPECT_EQ (runScreenshotTool (r.line), r.exitCode) << r.line;

        const auto lines = screenshotLines (log);
        ASSERT_EQ (lines.size(), r.lines) << r.line << "\n"
                                          << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith (r.firstLine)) << lines[0];

        EXPECT_EQ (folder (r.outputFolder).isDirectory(), r.made) << r.line;
        if (r.made)
            EXPECT_EQ (folder (r.outputFolder).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << r.line;
    }

    // Listing names every preset in table order, whatever the filter says.
    LogWatch log;
    runScreenshotTool ("--screenshot --list --preset desktop-1080");
    const auto lines = screenshotLines (log);
    ASSERT_EQ (lines.size(), 8);
    EXPECT_EQ (lines[1], "preset: desktop-1080 1920x1080");
    EXPECT_EQ (lines[7], "preset: phone-portrait-pads-top 1080x1920");

    // The failure names the folder and the system's reason.
    LogWatch blocked;
    runScreenshotTool ("--screenshot --out-dir blocker/inside");
    EXPECT_TRUE (screenshotLines (blocked)[0].startsWith ("could not create output dir " + folder ("blocker/inside").getFullPathName() + ": "));
}

TEST_F (ToolFixture, EveryPresetIsWrittenAtItsSizeInTableOrder)
{
    LogWatch log;
    ASSERT_EQ (runScreenshotTool ("--screenshot --out-dir shots"), 0);

    const auto shots = folder ("shots");
    juce::StringArray wrote;

    for (const auto& line : screenshotLines (log))
        if (line.startsWith ("wrote "))
            wrote.add (line);

    ASSERT_EQ (wrote.size(), (int) getScreenshotPresets().size()) << screenshotLines (log).joinIntoString ("\n");

    for (size_t i = 0; i < getScreenshotPresets().size(); ++i)
    {
        const auto& preset = getScreenshotPresets()[i];
        const auto file = shots.getChildFile (preset.name + ".png");
        const auto size = juce::String (preset.width) + "x" + juce::String (preset.height);
        EXPECT_EQ (wrote[(int) i], "wrote " + file.getFullPathName() + " (" + size + ")");

        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid()) << file.getFullPathName();
        EXPECT_EQ (image.getWidth(), preset.width) << preset.name;
        EXPECT_EQ (image.getHeight(), preset.height) << preset.name;
    }

    EXPECT_EQ (shots.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 8);
    EXPECT_EQ (screenshotLines (log)[0], "capturing 8 preset(s) to " + shots.getFullPathName());
    EXPECT_EQ (screenshotLines (log).strings.getLast(), "done");
}

TEST_F (ToolFixture, ASecondRunReplacesThePicture)
{
    const auto file = folder ("shots").getChildFile ("phone-portrait-pads-top.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    // Longer than the picture: anything left of it would show.
    juce::MemoryBlock junk (4 * 1024 * 1024, true);
    ASSERT_TRUE (file.replaceWithData (junk.getData(), junk.getSize()));

    ASSERT_EQ (runScreenshotTool ("--screenshot --out-dir shots --preset phone-portrait-pads-top"), 0);
    EXPECT_LT (file.getSize(), (juce::int64) junk.getSize());

    const auto image = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1080);
    EXPECT_EQ (image.getHeight(), 1920);

    // Nothing else is left in the folder (no temporary file of the write).
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (ToolFixture, WithoutOpenGLThePictureIsWrittenOverTheFlatColour)
{
    // The framework's own display connection is made first, so that only the tool's check for
    // OpenGL finds no display.
    juce::Desktop::getInstance().getDisplays();

    {
        const ScopedEnvironmentVariable noDisplay ("DISPLAY", std::nullopt);
        ASSERT_FALSE (canUseOpenGL());

        LogWatch log;
        ASSERT_EQ (runScreenshotTool ("--screenshot --out-dir shots --preset phone-portrait-pads-bottom"), 0);
        EXPECT_TRUE (screenshotLines (log).contains ("GL render failed; falling back to flat background"));
    }

    const auto image = juce::ImageFileFormat::loadFrom (folder ("shots").getChildFile ("phone-portrait-pads-bottom.png"));
    ASSERT_TRUE (image.isValid());

    // The margin below the transport row shows nothing but the background.
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() - 4), flatBackground);
    EXPECT_EQ (image.getPixelAt (4, image.getHeight() / 2), flatBackground);
}

namespace
{
// The tests that need the background drawn.
struct GlToolFixture : ToolFixture
{
    void SetUp() override
    {
        ToolFixture::SetUp();

        if (! canUseOpenGL())
        {
            // scripts/test promises a display with OpenGL; a run without one there is a failure.
            if (displayRequired())
                FAIL() << "No display with OpenGL, but this run needs one (scripts/test starts Xvfb).";
            else
                GTEST_SKIP() << "No display with OpenGL.";
        }
    }
};
} // namespace

TEST_F (GlToolFixture, TheBackgroundIsUprightAndGlowsWhereTheRingIs)
{
    // A red ring high up in a tall picture at scale 2: upside down, its glow would be low down.
    OffscreenShaderRenderer renderer;
    const RingGlow ring{40.0f, 30.0f, 20.0f, 0xffff3030u};
    const auto image = renderer.renderAndWait (240, 400, 2.0f, 2.3f, {ring}, {});
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 240);
    ASSERT_EQ (image.getHeight(), 400);

    const auto atRing = image.getPixelAt (80, 60);
    const auto mirrored = image.getPixelAt (80, 400 - 60);
    EXPECT_GT (atRing.getRed(), atRing.getBlue() + 10) << atRing.toDisplayString (true);
    EXPECT_GE (mirrored.getBlue(), mirrored.getRed()) << mirrored.toDisplayString (true);
    EXPECT_EQ (atRing.getAlpha(), 255);

    // The disc's radius is 1.1 ring radii at the scale (44 px): its tinted rim at 40 px from the
    // centre, the plasma at 52.
    const auto rim = image.getPixelAt (80 + 40, 60);
    const auto outside = image.getPixelAt (80 + 52, 60);
    EXPECT_GT (rim.getRed(), rim.getGreen() + 8) << rim.toDisplayString (true);
    EXPECT_GE (outside.getBlue(), outside.getRed()) << outside.toDisplayString (true);

    // Cut to the clip (logical), as the tracks area cuts the glows on the screen.
    const auto clipped = renderer.renderAndWait (240, 400, 2.0f, 2.3f, {ring}, {0, 100, 120, 100});
    ASSERT_TRUE (clipped.isValid());
    const auto cut = clipped.getPixelAt (80, 60);
    EXPECT_GE (cut.getBlue(), cut.getRed()) << cut.toDisplayString (true);

    // In a preset's picture the background lies under the view: the margins show the plasma.
    ASSERT_TRUE (folder ("shots").createDirectory().wasOk());
    ASSERT_TRUE (renderScreenshotPreset (renderer, getScreenshotPresets()[6], folder ("shots")));
    const auto picture = juce::ImageFileFormat::loadFrom (folder ("shots").getChildFile ("phone-portrait-pads-bottom.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_NE (picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() - 4), flatBackground);
}

TEST (ScreenshotTool, SendsNothingOverTheNetwork)
{
    // A listener where the environment points the web services.
    struct Listener
    {
        Listener() { listening = socket.createListener (0, "127.0.0.1"); }
        juce::String origin() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }
        bool anyConnection (int waitMs) { return socket.waitUntilReady (true, waitMs) == 1; }

        juce::StreamingSocket socket;
        bool listening = false;
    };

    // The program's main view, with usage statistics on, sends "app_open" there at once and
    // asks for the news...
    {
        Listener listener;
        ASSERT_TRUE (listener.listening);
        const ScopedEnvironmentVariable origin (tambo::serviceOriginEnvironmentVariable, listener.origin());
        auto settings = tambo::test::makeScratchSettings();
        settings->setValue (settingsKeys::analyticsEnabled, true);
        settings->setValue (settingsKeys::analyticsConsentChosen, true);
        MainComponent main (true, *settings, MainComponent::standaloneHostFactory());
        ASSERT_TRUE (listener.anyConnection (10000)) << "the check itself sees no request";
    }

    // ...but not while it is a screenshot.
    Listener listener;
    ASSERT_TRUE (listener.listening);
    const ScopedEnvironmentVariable origin (tambo::serviceOriginEnvironmentVariable, listener.origin());
    TemporaryFolder out ("tambo_screenshot_test");
    OffscreenShaderRenderer renderer;
    ASSERT_TRUE (renderScreenshotPreset (renderer, getScreenshotPresets()[6], out.getFolder()));
    EXPECT_FALSE (listener.anyConnection (1500));
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable (tambo::serviceOriginEnvironmentVariable, {}), listener.origin());
}

TEST_F (GlToolFixture, AFrameThatTakesTooLongFallsBackAndTheRunGoesOn)
{
    ASSERT_TRUE (folder ("shots").createDirectory().wasOk());
    LogWatch log;

    {
        // No frame, let alone a 4K one, is drawn within a millisecond.
        OffscreenShaderRenderer impatient (1);
        EXPECT_TRUE (renderScreenshotPreset (impatient, getScreenshotPresets()[0], folder ("shots")));
        EXPECT_FALSE (impatient.isAvailable());

        // The next preset does not wait again.
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (renderScreenshotPreset (impatient, getScreenshotPresets()[6], folder ("shots")));
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
    } // the late frame finishes before the renderer goes

    EXPECT_EQ (log.count ("[screenshot] GL render failed; falling back to flat background"), 2);
    const auto picture = juce::ImageFileFormat::loadFrom (folder ("shots").getChildFile ("desktop-4k.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() - 4), flatBackground);
}
