#include "support/GlTestDisplay.h"
#include "base/DevLog.h"
#include "look/ShaderBackground.h"
#include "support/AllocationGuard.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace juce::gl;

TEST (ShaderBackground, timeRepeatsAfterTwentyPi)
{
    EXPECT_FLOAT_EQ (ShaderBackground::wrapTime (2.3), 2.3f);
    EXPECT_NEAR (ShaderBackground::wrapTime (62.83185307179586 + 2.3), 2.3f, 1.0e-4f);
    EXPECT_NEAR (ShaderBackground::wrapTime (10.0 * 62.83185307179586 + 1.0), 1.0f, 1.0e-3f);
}

TEST (ShaderBackground, scissorAndTintUniforms)
{
    struct Case { juce::Rectangle<int> clip; float scale; int heightPx; juce::Rectangle<int> box; };
    const Case cases[] = {
        { { 12, 70, 400, 300 }, 1.0f, 760, { 12, 390, 400, 300 } },
        { { 12, 70, 400, 300 }, 2.0f, 1520, { 24, 780, 800, 600 } },
        { { 5, 5, 11, 11 }, 1.5f, 100, { 7, 76, 16, 16 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ShaderBackground::scissorFor (c.clip, c.scale, c.heightPx), c.box);

    const auto tint = ShaderBackground::tintFor (0xff8de6b1u);
    EXPECT_NEAR (tint.x, 0.553f, 1.0e-3f);
    EXPECT_NEAR (tint.y, 0.902f, 1.0e-3f);
    EXPECT_NEAR (tint.z, 0.694f, 1.0e-3f);
}

TEST (ShaderBackground, softwareRenderersAreKnownByTheirName)
{
    struct Case { const char* renderer; bool software; };
    const Case cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Mesa swrast", true },
        { "Software Rasterizer", true },
        { "zink (llvmpipe (LLVM 15.0.6, 256 bits))", true },
        // Hardware, also where the driver's compiler is named.
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "virgl (AMD Radeon RX 6600)", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ShaderBackground::isSoftwareRenderer (c.renderer), c.software) << c.renderer;
}

TEST (ShaderBackground, theRenderThreadTakesTheRingsWithoutAllocating)
{
    using tambo::test::AllocationGuard;
    ShaderBackground background;

    for (int frame = 0; frame < 24; ++frame)
    {
        // The message thread publishes on every other frame, lists of changing length (growing
        // ones make it allocate, which is allowed there).
        const auto count = (size_t) (1 + (frame / 2) % 5 + frame / 8);
        std::vector<RingGlow> published (count);
        for (size_t i = 0; i < count; ++i)
            published[i] = { (float) frame, (float) i, 20.0f, 0xff8de6b1u };

        if (frame % 2 == 0)
            background.setRingGlows (published, { frame, 0, 100, 100 });

        ShaderBackground::FrameState state;
        {
            AllocationGuard guard;
            state = background.takeFrameState();
            if (AllocationGuard::isCounting())
                EXPECT_EQ (guard.getAllocations(), 0) << "frame " << frame;
        }

        // The frame draws the list published last, also when nothing new came.
        const auto lastPublished = frame - frame % 2;
        ASSERT_NE (state.rings, nullptr);
        ASSERT_EQ (state.rings->size(), (size_t) (1 + (lastPublished / 2) % 5 + lastPublished / 8)) << "frame " << frame;
        EXPECT_EQ (state.rings->back().centreX, (float) lastPublished);
        EXPECT_EQ (state.clip.getX(), lastPublished);
        EXPECT_FALSE (state.hasTarget);
    }
}

namespace
{
// A small window that carries the background's context under the test display. The display
// (Xvfb) renders in software, so the background is told to keep drawing there.
struct GlFixture : ::testing::Test
{
    explicit GlFixture (ShaderBackground::OnSoftwareRenderer whenSoftware = ShaderBackground::OnSoftwareRenderer::keepDrawing)
        : background (whenSoftware)
    {
    }

    void SetUp() override
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        const auto problem = display.isEmpty()                      ? juce::String ("no X display (DISPLAY unset)")
                             : ! tambo::test::prepareBareXDisplay() ? "cannot connect to the X display " + display
                                                                    : juce::String();

        if (problem.isNotEmpty())
        {
            if (tambo::test::devicesRequired())
                FAIL() << problem << ", but this run promises one (scripts/test starts Xvfb)";
            else
                GTEST_SKIP() << problem << ": the OpenGL tests need one (scripts/test starts Xvfb)";
        }

        window.setOpaque (true);
        window.setSize (width, height);
        window.addToDesktop (0);
        window.setVisible (true);
        background.attachTo (window);
    }

    void TearDown() override
    {
        if (window.isOnDesktop())
        {
            background.getContext().detach();
            window.removeFromDesktop();
        }
    }

    static constexpr int width = 200, height = 150;
    juce::Component window;
    ShaderBackground background;
};

juce::Colour pixelAt (const std::vector<juce::PixelARGB>& pixels, int w, int h, int x, int y)
{
    // Rows come back bottom-up; (x, y) are top-down.
    const auto& p = pixels[(size_t) ((h - 1 - y) * w + x)];
    return juce::Colour (p.getRed(), p.getGreen(), p.getBlue(), p.getAlpha());
}
} // namespace

TEST_F (GlFixture, bothProgramsCompileAndLink)
{
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady(); }, 30000))
        << "the plasma and ring programs did not build on this GL";
}

TEST_F (GlFixture, aFrameWithOneRingGlowsWhereTheRingWasPublished)
{
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady(); }, 30000));

    const RingGlow ring { 60.0f, 50.0f, 30.0f, 0xffff3030u };
    std::vector<juce::PixelARGB> pixels ((size_t) (width * height));
    std::atomic<bool> done { false }, rendered { false };

    background.getContext().executeOnGLThread (
        [&] (juce::OpenGLContext& context)
        {
            juce::OpenGLFrameBuffer frame;
            if (frame.initialise (context, width, height))
            {
                frame.makeCurrentRenderingTarget();
                background.drawFrame (width, height, 1.0f, 2.3f, { ring }, { 0, 0, width, height });
                rendered = frame.readPixels (pixels.data(), { 0, 0, width, height });
                frame.releaseAsRenderingTarget();
            }
            done = true;
        },
        false);

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return done.load(); }, 30000));
    ASSERT_TRUE (rendered.load());

    // The disc is opaque in the card's colour with a tinted centre and a faintly tinted rim: red
    // leads at the centre and near the rim on every side, where the plasma around it is blue-violet.
    const auto centre = pixelAt (pixels, width, height, 60, 50);
    EXPECT_GT (centre.getRed(), centre.getBlue() + 10);
    EXPECT_GT (centre.getRed(), centre.getGreen() + 20);

    const float r = ring.radius * 1.1f;
    for (const auto offset : { juce::Point<float> (0.9f * r, 0), juce::Point<float> (-0.9f * r, 0),
                               juce::Point<float> (0, 0.9f * r), juce::Point<float> (0, -0.9f * r) })
    {
        const auto p = pixelAt (pixels, width, height, juce::roundToInt (ring.centreX + offset.x),
                                juce::roundToInt (ring.centreY + offset.y));
        EXPECT_GT (p.getRed(), p.getGreen() + 8) << "rim at " << offset.x << ", " << offset.y << ": " << p.toDisplayString (true);
    }

    for (const auto outside : { juce::Point<int> (160, 120), juce::Point<int> (60, 50 + 45), juce::Point<int> (60 + 45, 50) })
    {
        const auto p = pixelAt (pixels, width, height, outside.x, outside.y);
        EXPECT_GE (p.getBlue(), p.getRed()) << "outside at " << outside.x << ", " << outside.y;
    }

    // The glow is a disc centred on the ring: the same tint at mirrored points.
    const auto left = pixelAt (pixels, width, height, 60 - 20, 50);
    const auto right = pixelAt (pixels, width, height, 60 + 20, 50);
    EXPECT_NEAR (left.getRed(), right.getRed(), 12);
}

TEST_F (GlFixture, theClipKeepsGlowsInsideTheTracksArea)
{
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady(); }, 30000));

    const RingGlow ring { 100.0f, 75.0f, 40.0f, 0xffff3030u };
    std::vector<juce::PixelARGB> pixels ((size_t) (width * height));
    std::atomic<bool> done { false };

    background.getContext().executeOnGLThread (
        [&] (juce::OpenGLContext& context)
        {
            juce::OpenGLFrameBuffer frame;
            if (frame.initialise (context, width, height))
            {
                frame.makeCurrentRenderingTarget();
                background.drawFrame (width, height, 1.0f, 2.3f, { ring }, { 0, 0, 100, height }); // left half only
                frame.readPixels (pixels.data(), { 0, 0, width, height });
                frame.releaseAsRenderingTarget();
            }
            done = true;
        },
        false);

    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return done.load(); }, 30000));
    const auto inside = pixelAt (pixels, width, height, 97, 75);
    const auto cut = pixelAt (pixels, width, height, 103, 75);
    EXPECT_GT (inside.getRed(), inside.getBlue() + 10);
    EXPECT_GE (cut.getBlue(), cut.getRed());
}

namespace
{
// Runs one frame of the context and waits for it: work handed to the render thread runs at the
// start of a frame, so once the second has run the frame between them is complete.
bool renderOneFrame (ShaderBackground& background)
{
    for (int i = 0; i < 2; ++i)
    {
        std::atomic<bool> ran { false };
        background.getContext().triggerRepaint();
        background.getContext().executeOnGLThread ([&ran] (juce::OpenGLContext&) { ran = true; }, false);

        if (! tambo::test::runMessageLoopUntil ([&] { return ran.load(); }, 30000))
            return false;
    }

    return true;
}
} // namespace

// While the window is out of sight, frames that something else asks for (a repaint of a view
// over the background) draw no background; when it shows again a frame is drawn at once,
// without anyone asking.
TEST_F (GlFixture, noBackgroundIsDrawnWhileTheWindowIsOutOfSight)
{
    std::atomic<bool> outOfSight { false };
    background.setOutOfSightCheck ([&outOfSight] (const juce::Component&) { return outOfSight.load(); });
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.areProgramsReady() && ! background.isPausedOutOfSight(); }, 30000));

    ASSERT_TRUE (renderOneFrame (background));
    EXPECT_GT (background.getFramesDrawn(), 0);

    outOfSight = true;
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.isPausedOutOfSight(); }, 5000));
    const auto drawnBefore = background.getFramesDrawn();

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (renderOneFrame (background));

    EXPECT_EQ (background.getFramesDrawn(), drawnBefore);

    outOfSight = false;
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.getFramesDrawn() > drawnBefore; }, 30000))
        << "no frame was drawn when the window showed again";
    EXPECT_FALSE (background.isPausedOutOfSight());
}

namespace
{
struct GlFixtureAsTheProgramMakesIt : GlFixture
{
    GlFixtureAsTheProgramMakesIt() : GlFixture (ShaderBackground::OnSoftwareRenderer::turnOff) {}
};
} // namespace

// The test display draws in software (Xvfb has no graphics card): the background turns itself
// off there, detaches its context (the window paints the flat background instead), says why
// in the log once, and draws no frame.
TEST_F (GlFixtureAsTheProgramMakesIt, onASoftwareRendererTheBackgroundTurnsItselfOff)
{
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return background.isOffForSoftwareRenderer(); }, 30000))
        << "the renderer \"" << background.getRendererName() << "\" did not turn the background off";

    EXPECT_TRUE (ShaderBackground::isSoftwareRenderer (background.getRendererName())) << background.getRendererName();
    EXPECT_FALSE (background.getContext().isAttached());
    EXPECT_FALSE (background.areProgramsReady());
    EXPECT_EQ (background.getFramesDrawn(), 0);

    // Attaching again (as a rebuilt view would) changes nothing, and the log said it once.
    background.attachTo (window);
    EXPECT_FALSE (background.getContext().isAttached());

    const auto line = "Shader background off: the OpenGL renderer \"" + background.getRendererName()
                      + "\" draws in software, where the animated background would take whole processor cores; the background is flat";
    int times = 0;
    for (const auto& logged : juce::StringArray::fromLines (getRecentLogText()))
        times += logged.endsWith (line) ? 1 : 0;
    EXPECT_EQ (times, 1);
}
