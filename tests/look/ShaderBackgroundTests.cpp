#include "support/GlTestDisplay.h"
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
// A small window that carries the background's context under the test display.
struct GlFixture : ::testing::Test
{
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
