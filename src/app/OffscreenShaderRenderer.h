#pragma once

#include "base/TamboJuce.h"
#include "look/ShaderBackground.h"

#include <atomic>
#include <memory>
#include <vector>

// Draws the main view's animated background (the plasma and the ring glows) into an image,
// without a visible window: its OpenGL context lives on a tiny temporary window placed off the
// screen and only runs the jobs handed to it. One renderer serves a whole screenshot run.
// Unlike the live background it draws on a software renderer too: it draws one frame per
// picture, not sixty a second, so a picture costs a moment of processor time, not a core.
//
// Threads: construction, renderAndWait and destruction on the message thread; render on the
// context's render thread. The message thread never waits without a bound: when the context
// does not come up, or a frame takes too long, renderAndWait gives up, and after that the
// renderer reports itself unavailable.
class OffscreenShaderRenderer : private juce::OpenGLRenderer
{
public:
    // frameTimeoutMs: how long the message thread waits for one frame.
    explicit OffscreenShaderRenderer (int frameTimeoutMs = defaultFrameTimeoutMs);
    ~OffscreenShaderRenderer() override;

    // Message thread: runs render on the render thread and waits for it. An invalid image when
    // there is no OpenGL here, a program does not build, or the render thread does not answer
    // in time.
    juce::Image renderAndWait (int widthPx, int heightPx, float scale, float shaderTime, const std::vector<RingGlow>& rings,
                               juce::Rectangle<int> ringClip);

    // Render thread: the background of widthPx x heightPx pixels at the fixed animation time,
    // with each ring at scale x its logical position (y downwards) and the glows cut to the
    // logical ring clip (none when it is empty), upright and opaque. The programs are built on
    // first use. An invalid image and ok false when anything failed.
    juce::Image render (int widthPx, int heightPx, float scale, float shaderTime, const std::vector<RingGlow>& rings,
                        juce::Rectangle<int> ringClip, bool& ok);

    // False once the context failed to come up or a frame timed out. Message thread.
    bool isAvailable() const noexcept { return available; }

    // How long the message thread waits for the context to start and, by default, for one
    // frame (a 4K frame takes well under a second on a software renderer).
    static constexpr int contextStartTimeoutMs = 10000;
    static constexpr int defaultFrameTimeoutMs = 15000;

private:
    void newOpenGLContextCreated() override;
    void renderOpenGL() override {}
    void openGLContextClosing() override;

    bool startContext();

    const int frameTimeoutMs;
    juce::OpenGLContext context;
    std::unique_ptr<juce::Component> carrier;
    bool available = true;
    bool started = false;
    juce::WaitableEvent contextCreated;

    // Render thread.
    ShaderPrograms programs;
    bool programsTried = false, programsOk = false;

    JUCE_DECLARE_NON_COPYABLE (OffscreenShaderRenderer)
};

// Whether an OpenGL context can be made on the display: a display is reachable and offers an
// RGBA, double-buffered OpenGL configuration. The framework would otherwise crash trying.
// Message thread.
bool canUseOpenGL();
