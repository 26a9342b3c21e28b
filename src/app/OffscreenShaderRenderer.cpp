#include "app/OffscreenShaderRenderer.h"

#include "app/ScreenshotTool.h"

#if JUCE_LINUX
#include <dlfcn.h>
#endif

using namespace juce::gl;

bool canUseOpenGL()
{
#if JUCE_LINUX
    // The framework makes its context without checking that the display offers one, so a
    // display without the GLX extension (or without any display) ends the process there.
    // Asked here first, on a connection of our own, through the libraries the framework loads.
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    auto* gl = dlopen ("libGL.so.1", RTLD_NOW | RTLD_LOCAL);

    if (x11 == nullptr || gl == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using DefaultScreen = int (*) (void*);
    using Free = int (*) (void*);
    using QueryExtension = int (*) (void*, int*, int*);
    using ChooseFBConfig = void** (*) (void*, int, const int*, int*);

    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    auto defaultScreen = reinterpret_cast<DefaultScreen> (dlsym (x11, "XDefaultScreen"));
    auto xFree = reinterpret_cast<Free> (dlsym (x11, "XFree"));
    auto queryExtension = reinterpret_cast<QueryExtension> (dlsym (gl, "glXQueryExtension"));
    auto chooseConfig = reinterpret_cast<ChooseFBConfig> (dlsym (gl, "glXChooseFBConfig"));

    if (openDisplay == nullptr || closeDisplay == nullptr || defaultScreen == nullptr || xFree == nullptr || queryExtension == nullptr || chooseConfig == nullptr)
        return false;

    auto* display = openDisplay (nullptr);

    if (display == nullptr)
        return false;

    bool usable = false;
    int errorBase = 0, eventBase = 0;

    if (queryExtension (display, &errorBase, &eventBase) != 0)
    {
        constexpr int glxRenderType = 0x8011, glxRgbaBit = 1, glxDoubleBuffer = 5;
        const int attributes[] = {glxRenderType, glxRgbaBit, glxDoubleBuffer, 1, 0};
        int count = 0;

        if (auto** configs = chooseConfig (display, defaultScreen (display), attributes, &count))
        {
            usable = count > 0;
            xFree (configs);
        }
    }

    closeDisplay (display);
    return usable;
#else
    return true;
#endif
}

//==============================================================================
OffscreenShaderRenderer::OffscreenShaderRenderer (int frameTimeout)
    : frameTimeoutMs (frameTimeout)
{
    context.setRenderer (this);
    context.setComponentPaintingEnabled (false);
    context.setContinuousRepainting (false);
}

OffscreenShaderRenderer::~OffscreenShaderRenderer()
{
    // Detaching waits for the jobs still queued (a frame that came too late) and releases the
    // programs on the way out (openGLContextClosing).
    context.detach();

    if (carrier != nullptr)
        carrier->removeFromDesktop();

    carrier.reset();
}

bool OffscreenShaderRenderer::startContext()
{
    if (started)
        return available;

    started = true;

    if (! canUseOpenGL())
    {
        available = false;
        return false;
    }

    carrier = std::make_unique<juce::Component>();
    carrier->setOpaque (true);
    carrier->setBounds (-64, -64, 8, 8); // off the screen: nothing ever shows
    carrier->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses | juce::ComponentPeer::windowIgnoresMouseClicks);
    carrier->setVisible (true);
    context.attachTo (*carrier);
    context.triggerRepaint();

    // No job is handed over before the context exists: a context that never comes up would
    // keep a queued job, and detaching would wait for it for ever.
    available = contextCreated.wait (contextStartTimeoutMs);
    return available;
}

juce::Image OffscreenShaderRenderer::renderAndWait (int widthPx, int heightPx, float scale, float shaderTime,
                                                    const std::vector<RingGlow>& rings, juce::Rectangle<int> ringClip)
{
    if (! startContext())
        return {};

    struct Job
    {
        std::vector<RingGlow> rings;
        juce::Image image;
        bool ok = false;
        juce::WaitableEvent done;
    };

    // Shared with the render thread, which may finish after this call has given up.
    auto job = std::make_shared<Job>();
    job->rings = rings;

    context.executeOnGLThread ([this, job, widthPx, heightPx, scale, shaderTime, ringClip] (juce::OpenGLContext&)
                               {
                                   job->image = render (widthPx, heightPx, scale, shaderTime, job->rings, ringClip, job->ok);
                                   job->done.signal(); },
                               false);

    if (! job->done.wait (frameTimeoutMs))
    {
        available = false;
        return {};
    }

    return job->ok ? job->image : juce::Image();
}

juce::Image OffscreenShaderRenderer::render (int widthPx, int heightPx, float scale, float shaderTime,
                                             const std::vector<RingGlow>& rings, juce::Rectangle<int> ringClip, bool& ok)
{
    ok = false;

    if (! programsTried)
    {
        programsTried = true;
        juce::String error;
        programsOk = programs.create (context, error);

        if (! programsOk)
            screenshotLog ("shader build failed: " + error);
    }

    if (! programsOk || widthPx <= 0 || heightPx <= 0)
        return {};

    juce::OpenGLFrameBuffer frame;

    if (! frame.initialise (context, widthPx, heightPx) || ! frame.makeCurrentRenderingTarget())
        return {};

    juce::OpenGLHelpers::clear (juce::Colours::black);
    programs.drawFrame (context, widthPx, heightPx, scale, shaderTime, rings, ringClip);

    std::vector<juce::PixelARGB> pixels ((size_t) widthPx * (size_t) heightPx);
    const bool read = frame.readPixels (pixels.data(), {0, 0, widthPx, heightPx});
    frame.releaseAsRenderingTarget();

    if (! read)
        return {};

    juce::Image image (juce::Image::ARGB, widthPx, heightPx, false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);

    // OpenGL hands the rows back from the bottom up.
    for (int y = 0; y < heightPx; ++y)
    {
        const auto* source = pixels.data() + (size_t) (heightPx - 1 - y) * (size_t) widthPx;
        auto* target = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));

        for (int x = 0; x < widthPx; ++x)
            target[x].setARGB (255, source[x].getRed(), source[x].getGreen(), source[x].getBlue());
    }

    ok = true;
    return image;
}

void OffscreenShaderRenderer::newOpenGLContextCreated()
{
    contextCreated.signal();
}

void OffscreenShaderRenderer::openGLContextClosing()
{
    programs.release (context);
}
