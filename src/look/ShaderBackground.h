#pragma once

#include "base/TamboJuce.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The glow behind one track ring, in the main component's logical coordinates (y downwards).
struct RingGlow
{
    float centreX = 0.0f;
    float centreY = 0.0f;
    float radius = 0.0f;     // half the ring square's width
    juce::uint32 colour = 0; // the track's state colour, ARGB
};
static_assert (sizeof (RingGlow) == 16, "RingGlow is four 32-bit fields");

// The background's two programs (the plasma and the ring glow) and the full-screen quad they are
// drawn with, for one OpenGL context. Made, used and released on that context's render thread.
// The main view's background and the screenshot mode draw with it.
class ShaderPrograms
{
public:
    // Builds both programs and the quad. False when a program did not compile or link; error
    // then holds the framework's text. The programs are kept in any case (a failed one draws
    // nothing visible).
    bool create (juce::OpenGLContext&, juce::String& error);
    // Deletes the quad and the programs.
    void release (juce::OpenGLContext&);

    // Draws one frame of widthPx x heightPx physical pixels into the bound framebuffer at the
    // animation time t: the plasma, then a glow disc per ring, each at scale x its logical
    // position, cut to the clip (logical) when it is not empty. Nothing before create.
    void drawFrame (juce::OpenGLContext&, int widthPx, int heightPx, float scale, float t, const std::vector<RingGlow>& rings,
                    juce::Rectangle<int> clip);

    bool hasBackgroundProgram() const noexcept { return background != nullptr; }

private:
    void drawQuad (juce::OpenGLContext&, juce::OpenGLShaderProgram&);

    std::unique_ptr<juce::OpenGLShaderProgram> background, ring;
    GLuint quadBuffer = 0;
};

// The animated OpenGL background behind the main view: a slow dark plasma with a vignette and,
// for every track, a softly pulsing disc tinted with the track's state colour behind its ring.
// The message thread publishes the rings, the tracks-viewport clip and the target's size; the
// render thread copies them under the lock and never reads the component itself.
//
// It never draws what nobody can see: while the target's window is minimised, hidden or fully
// covered, a frame that something else asks for (a repaint of a component over it) draws no
// background, and when the window shows again a frame is asked for at once. On an OpenGL
// renderer that draws in software the full-window background costs whole processor cores, so
// there the background turns itself off: the context is detached, the log says why once, and
// the target paints its flat background (isOffForSoftwareRenderer).
class ShaderBackground : public juce::OpenGLRenderer,
                         private juce::AsyncUpdater,
                         private juce::Timer
{
public:
    // What the background does when the context turns out to draw in software. The program
    // turns it off; a test that needs frames on the test display's software renderer keeps it.
    enum class OnSoftwareRenderer
    {
        turnOff,
        keepDrawing
    };

    explicit ShaderBackground (OnSoftwareRenderer = OnSoftwareRenderer::turnOff);
    ~ShaderBackground() override;

    // Message thread: becomes the context's renderer and attaches it to the component. Does
    // nothing once the background is off for a software renderer.
    void attachTo (juce::Component& target);

    // Message thread: true once the background turned itself off on a software renderer; the
    // target then paints the flat background itself.
    bool isOffForSoftwareRenderer() const noexcept { return offForSoftware; }

    // The context's GL_RENDERER text, once the context was made (empty before). Any thread.
    juce::String getRendererName() const;

    // True for a GL_RENDERER text that names a renderer drawing in software (llvmpipe, softpipe,
    // swrast, or the old software rasteriser), also when another driver runs on top of it.
    static bool isSoftwareRenderer (const juce::String& rendererName);

    // Frames drawn with the background so far (frames skipped while out of sight do not
    // count). Any thread.
    int getFramesDrawn() const noexcept { return framesDrawn.load(); }

    // True while the target's window was last found out of sight. Any thread.
    bool isPausedOutOfSight() const noexcept { return outOfSight.load(); }

    // Message thread: replaces the question whether the target's window is out of sight
    // (tambo::platform::isOutOfSight by default), for tests that decide it themselves.
    void setOutOfSightCheck (std::function<bool (const juce::Component&)> check);

    // How often the message thread asks whether the window can be seen (milliseconds).
    static constexpr int sightCheckIntervalMs = 100;
    // Message thread: replaces the rings and the clip (tracks viewport, in the target's
    // coordinates) and takes the target's current size with them.
    void setRingGlows (const std::vector<RingGlow>& rings, juce::Rectangle<int> clip);

    // What one frame draws: the rings last published, the clip and the target's size.
    struct FrameState
    {
        const std::vector<RingGlow>* rings = nullptr;
        juce::Rectangle<int> clip;
        int width = 0, height = 0;
        bool hasTarget = false;
    };
    // Render thread: takes what the message thread published last, without allocating: the
    // three ring lists are only ever swapped. The rings stay valid until the next call.
    FrameState takeFrameState();

    juce::OpenGLContext& getContext() noexcept { return context; }

    // Render thread (called by the framework).
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // Render thread: draws one frame of size widthPx x heightPx physical pixels into the bound
    // framebuffer at the animation time t. Needs the programs made by newOpenGLContextCreated.
    void drawFrame (int widthPx, int heightPx, float scale, float t, const std::vector<RingGlow>& rings,
                    juce::Rectangle<int> clip);

    // True once both programs compiled and linked (set on the render thread).
    bool areProgramsReady() const noexcept { return programsReady.load(); }

    // Any thread: the animation time for a number of seconds since the start; it repeats after 20 pi.
    static float wrapTime (double seconds);
    // The scissor box (x, y from the bottom, width, height) of a logical clip at the given scale.
    static juce::Rectangle<int> scissorFor (juce::Rectangle<int> clip, float scale, int heightPx);
    // The tint uniform of an ARGB colour.
    static juce::Vector3D<float> tintFor (juce::uint32 argb);

    // The two programs' sources, in the GLSL form that the framework translates for the context;
    // the screenshot mode draws its background with the same programs.
    static juce::String getBackgroundVertexShader();
    static juce::String getBackgroundFragmentShader();
    static juce::String getRingVertexShader();
    static juce::String getRingFragmentShader();

    // Render thread: compiles and links one program. The program object is returned in any case;
    // ok tells whether every step succeeded.
    static std::unique_ptr<juce::OpenGLShaderProgram> buildProgram (juce::OpenGLContext&, const juce::String& vertex,
                                                                   const juce::String& fragment, bool& ok);

private:
    void handleAsyncUpdate() override; // turns the background off for a software renderer
    void timerCallback() override;     // follows whether the window can be seen

    juce::Component* target = nullptr;
    juce::OpenGLContext context;
    ShaderPrograms programs;
    const double startTime;
    const OnSoftwareRenderer onSoftwareRenderer;
    std::atomic<bool> programsReady { false };

    std::function<bool (const juce::Component&)> outOfSightCheck;
    std::atomic<bool> outOfSight { false };
    std::atomic<bool> softwareRendererFound { false }; // set on the render thread
    bool offForSoftware = false;                         // message thread, once detached
    std::atomic<int> framesDrawn { 0 };
    juce::String rendererName; // under the lock

    // The ring list goes round three buffers: the message thread fills its own, then swaps it
    // with the published one under the lock; the render thread swaps the published one with its
    // own when it is fresh. Nobody copies under the lock, and the render thread never allocates.
    juce::CriticalSection lock;
    std::vector<RingGlow> incomingRings;  // message thread
    std::vector<RingGlow> publishedRings; // under the lock
    std::vector<RingGlow> frameRings;     // render thread
    bool publishedFresh = false;          // under the lock
    juce::Rectangle<int> ringClip;
    int targetWidth = 0, targetHeight = 0;
};
