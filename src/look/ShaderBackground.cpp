/*
 * Runs an animated background on an OpenGL context attached to a target component. The message
 * thread attaches it, polls every sightCheckIntervalMs whether the window can be seen, and
 * publishes ring glows, the clip and the target size through setRingGlows. The render thread
 * builds the programs when the context appears, takes the published state once per frame, and
 * draws it through ShaderPrograms. When the renderer name shows software rendering, the render
 * thread only raises a flag; the message thread, woken by the async update, detaches the context
 * and repaints the target flat. ShaderPrograms owns both programs and the shared quad buffer.
 */
#include "look/ShaderBackground.h"

#include "base/DevLog.h"
#include "base/WindowVisibility.h"

using namespace juce::gl;

namespace
{
// Every time factor in the shaders (0.1, 0.2, 0.3, 0.4, 1.0, 1.2, 1.7) times 20 pi is a whole
// multiple of 2 pi, so wrapping causes no jump. A term with another factor would need this period
// checked again.
constexpr double animationPeriod = 62.83185307179586; // 20 pi: every term of the shaders repeats

// GLSL ES fragment shaders have no default float precision, and the #ifdef keeps this line out of
// desktop GLSL.
const char* const precisionHeader = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
} // namespace

// Animation time counts from construction, not from attaching.
ShaderBackground::ShaderBackground (OnSoftwareRenderer whenSoftware)
    : startTime (juce::Time::getMillisecondCounterHiRes() / 1000.0),
      onSoftwareRenderer (whenSoftware),
      outOfSightCheck ([] (const juce::Component& c) { return tambo::platform::isOutOfSight (c); })
{
}

ShaderBackground::~ShaderBackground()
{
    // The timer and any pending async update are stopped first, so neither can run against a
    // half-destroyed object.
    stopTimer();
    cancelPendingUpdate();
    // Detach first, so that the render thread no longer calls into this object.
    context.detach();
}

void ShaderBackground::attachTo (juce::Component& newTarget)
{
    // Once turned off, attaching again would bring back a context that draws in software.
    if (offForSoftware)
        return;

    {
        // Written under the lock because takeFrameState reads target and the size on the render
        // thread.
        const juce::ScopedLock sl (lock);
        target = &newTarget;
        targetWidth = newTarget.getWidth();
        targetHeight = newTarget.getHeight();
    }
    // The sight state is known before the first frame, so a window that starts covered draws no
    // plasma.
    outOfSight = outOfSightCheck (newTarget);
    // The renderer is set before attaching, so the context has it when its callbacks start.
    context.setRenderer (this);
    context.attachTo (newTarget);
    startTimer (sightCheckIntervalMs);
}

void ShaderBackground::setOutOfSightCheck (std::function<bool (const juce::Component&)> check)
{
    outOfSightCheck = std::move (check);
}

void ShaderBackground::timerCallback()
{
    if (target == nullptr)
        return;

    const bool nowOutOfSight = outOfSightCheck (*target);

    // Only a change acts, so a window that stays visible is not repainted by every timer tick.
    if (nowOutOfSight == outOfSight.load())
        return;

    outOfSight = nowOutOfSight;

    // What was drawn while nobody looked may be gone (a covered window loses its pixels): a
    // whole frame at once, rather than at the next animation step.
    if (! nowOutOfSight && context.isAttached())
        context.triggerRepaint();
}

juce::String ShaderBackground::getRendererName() const
{
    const juce::ScopedLock sl (lock);
    return rendererName;
}

bool ShaderBackground::isSoftwareRenderer (const juce::String& name)
{
    // This is a case-insensitive substring match, so "LLVMpipe" anywhere in the text matches, even
    // after another driver's name.
    for (auto* software : { "llvmpipe", "softpipe", "swrast", "software rasterizer" })
        if (name.containsIgnoreCase (software))
            return true;

    return false;
}

void ShaderBackground::handleAsyncUpdate()
{
    // The flag offForSoftware makes the turn-off run at most once, and an update without the
    // render thread's flag does nothing.
    if (offForSoftware || ! softwareRendererFound.load())
        return;

    // This is set before detaching, so attachTo refuses from now on and the target's check sees
    // the flat state.
    offForSoftware = true;
    devLog ("Shader background off: the OpenGL renderer \"" + getRendererName()
            + "\" draws in software, where the animated background would take whole processor cores; the background is flat");
    stopTimer();
    context.detach();

    // The repaint makes the target paint its flat background now, instead of leaving the last GL
    // frame.
    if (target != nullptr)
        target->repaint();
}

void ShaderBackground::setRingGlows (const std::vector<RingGlow>& newRings, juce::Rectangle<int> clip)
{
    // The copy happens outside the lock and reuses incomingRings' capacity. After the swap below,
    // incomingRings holds the previous published list, which the next call overwrites.
    incomingRings.assign (newRings.begin(), newRings.end());

    const juce::ScopedLock sl (lock);
    std::swap (incomingRings, publishedRings);
    // publishedFresh tells takeFrameState to swap the list in. The clip and size are read every
    // frame regardless.
    publishedFresh = true;
    ringClip = clip;
    if (target != nullptr)
    {
        // The size is refreshed with every publication, so a resize reaches the render thread with
        // the next ring update.
        targetWidth = target->getWidth();
        targetHeight = target->getHeight();
    }
}

float ShaderBackground::wrapTime (double seconds)
{
    // Example: 70 seconds gives 70 - 62.83 = 7.17.
    return (float) std::fmod (seconds, animationPeriod);
}

juce::Rectangle<int> ShaderBackground::scissorFor (juce::Rectangle<int> clip, float scale, int heightPx)
{
    // GL scissor y counts up from the bottom. Example: clip (10, 20, 100, 50) at scale 2 on a
    // 600-pixel-high frame gives (20, 600 - 140 = 460, 200, 100). Fractions are truncated.
    return { (int) ((float) clip.getX() * scale), (int) ((float) heightPx - (float) clip.getBottom() * scale),
             (int) ((float) clip.getWidth() * scale), (int) ((float) clip.getHeight() * scale) };
}

juce::Vector3D<float> ShaderBackground::tintFor (juce::uint32 argb)
{
    // Alpha is dropped; only RGB, scaled to 0..1, reaches the tint.
    const juce::Colour c (argb);
    return { c.getRed() / 255.0f, c.getGreen() / 255.0f, c.getBlue() / 255.0f };
}

juce::String ShaderBackground::getBackgroundVertexShader()
{
    // The quad's corners already lie in clip space and pass through unchanged.
    return "attribute vec2 p;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = vec4 (p, 0.0, 1.0);\n"
           "}\n";
}

juce::String ShaderBackground::getBackgroundFragmentShader()
{
    // cuv is centred and stretched by the aspect ratio so the vignette stays round.
    // max(resolution.y, 1.0) avoids a division by zero on a zero-height frame.
    return juce::String (precisionHeader)
         + "uniform vec2 resolution;\n"
           "uniform float time;\n"
           "void main()\n"
           "{\n"
           "    float t = time;\n"
           "    vec2 uv = gl_FragCoord.xy / resolution;\n"
           "    vec2 cuv = uv - 0.5;\n"
           "    cuv.x *= resolution.x / max (resolution.y, 1.0);\n"
           "    float v = sin (3.0 * uv.x + 0.3 * t) + sin (3.0 * uv.y + 0.4 * t) + sin (2.5 * (uv.x + uv.y) + 0.2 * t);\n"
           "    float t1 = 0.5 + 0.5 * sin (v);\n"
           "    float warp = 0.5 + 0.5 * sin (0.1 * t + sin (1.5 * cuv.x + 1.2 * cuv.y + 0.1 * t));\n"
           "    float warp2 = 0.5 + 0.5 * sin (0.2 * t + 1.8 * cuv.y - 1.1 * cuv.x);\n"
           "    vec3 dark = vec3 (0.013, 0.018, 0.038);\n"
           "    vec3 lift = vec3 (0.125, 0.150, 0.225);\n"
           "    vec3 highlight = vec3 (0.250, 0.275, 0.405);\n"
           "    vec3 violetBloom = vec3 (0.300, 0.180, 0.380);\n"
           "    vec3 tealBloom = vec3 (0.090, 0.300, 0.360);\n"
           "    vec3 col = mix (dark, lift, t1);\n"
           "    col = mix (col, highlight, t1 * warp * 0.62);\n"
           "    col = mix (col, violetBloom, smoothstep (0.72, 1.0, warp) * t1 * 0.28);\n"
           "    col = mix (col, tealBloom, smoothstep (0.74, 1.0, warp2) * (1.0 - t1) * 0.22);\n"
           // the vignette falls from full brightness at 0.35 to 0.8 at 1.25 from the centre
           "    col *= 0.80 + 0.20 * (1.0 - smoothstep (0.35, 1.25, length (cuv)));\n"
           "    gl_FragColor = vec4 (col, 1.0);\n"
           "}\n";
}

juce::String ShaderBackground::getRingVertexShader()
{
    // The unit quad (-1..1) is scaled by the radius around the centre, both in physical pixels
    // with y up, then mapped to clip space. It covers the square of side 2r around the disc.
    return "attribute vec2 p;\n"
           "uniform vec2 resolution;\n"
           "uniform vec2 circleCentre;\n"
           "uniform float circleRadius;\n"
           "void main()\n"
           "{\n"
           "    vec2 pixel = circleCentre + p * circleRadius;\n"
           "    gl_Position = vec4 (pixel / resolution * 2.0 - 1.0, 0.0, 1.0);\n"
           "}\n";
}

juce::String ShaderBackground::getRingFragmentShader()
{
    // mask fades over the last 2.5 pixels inside the radius, and fragments outside are discarded.
    // The alpha equal to mask blends the disc's edge into the plasma.
    return juce::String (precisionHeader)
         + "uniform vec2 resolution;\n"
           "uniform float time;\n"
           "uniform vec2 circleCentre;\n"
           "uniform float circleRadius;\n"
           "uniform vec3 tint;\n"
           "void main()\n"
           "{\n"
           "    vec2 rel = gl_FragCoord.xy - circleCentre;\n"
           "    float d = length (rel);\n"
           "    float r = circleRadius;\n"
           "    float mask = 1.0 - smoothstep (r - 2.5, r, d);\n"
           "    if (mask <= 0.0)\n"
           "        discard;\n"
           "    float rad = d / r;\n"
           "    float ang = atan (rel.y, rel.x);\n"
           "    float pulse = 0.74 + 0.26 * sin (1.7 * time);\n"
           "    float hotspot = 0.5 + 0.5 * sin (1.2 * ang - time);\n"
           "    float centre = (1.0 - smoothstep (0.0, 0.68, rad)) * 0.45;\n"
           "    float haze = smoothstep (0.58, 0.76, rad) * (1.0 - smoothstep (0.94, 1.0, rad));\n"
           "    float edge = smoothstep (0.81, 0.91, rad) * (1.0 - smoothstep (0.965, 1.0, rad));\n"
           "    float glow = centre * pulse + haze * 0.035 + edge * (0.05 + 0.03 * hotspot);\n"
           "    vec3 glowColour = mix (tint * 0.52, tint * 1.08, edge);\n"
           "    vec3 colour = mix (vec3 (0.078, 0.098, 0.139), glowColour, clamp (glow, 0.0, 1.0));\n"
           "    gl_FragColor = vec4 (colour, mask);\n"
           "}\n";
}

std::unique_ptr<juce::OpenGLShaderProgram> ShaderBackground::buildProgram (juce::OpenGLContext& ctx,
                                                                          const juce::String& vertex,
                                                                          const juce::String& fragment, bool& ok)
{
    // The && chain stops at the first failing step, leaving ok false. Each source is translated to
    // the GLSL version of the context.
    auto program = std::make_unique<juce::OpenGLShaderProgram> (ctx);
    ok = program->addVertexShader (juce::OpenGLHelpers::translateVertexShaderToV3 (vertex))
         && program->addFragmentShader (juce::OpenGLHelpers::translateFragmentShaderToV3 (fragment))
         && program->link();
    return program;
}

void ShaderBackground::newOpenGLContextCreated()
{
    // glGetString can return null; the name is stored under the lock because getRendererName may
    // be called from any thread.
    const auto* name = reinterpret_cast<const char*> (glGetString (GL_RENDERER));
    {
        const juce::ScopedLock sl (lock);
        rendererName = name != nullptr ? juce::String (name) : juce::String();
    }

    // No programs are built in this case; renderOpenGL already returns early on
    // softwareRendererFound until the message thread detaches.
    if (onSoftwareRenderer == OnSoftwareRenderer::turnOff && isSoftwareRenderer (getRendererName()))
    {
        // The message thread detaches the context; until then frames draw nothing costly.
        softwareRendererFound = true;
        triggerAsyncUpdate();
        return;
    }

    juce::String error;
    programsReady = programs.create (context, error);
}

void ShaderBackground::openGLContextClosing()
{
    // Cleared before the release, so areProgramsReady is false while the programs go away.
    programsReady = false;
    programs.release (context);
}

void ShaderBackground::renderOpenGL()
{
    // Cleared on every frame, including frames that return early below.
    juce::OpenGLHelpers::clear (juce::Colours::black);

    // Nobody sees this frame (something over the background repainted while the window is
    // out of sight), or the background is about to go flat: no plasma.
    if (outOfSight.load() || softwareRendererFound.load())
        return;

    // The published state is taken once per frame under the lock; the drawing after it runs
    // without the lock.
    const auto frame = takeFrameState();

    // A program that failed to build is still kept, so this only checks that create ran and a
    // target exists.
    if (! programs.hasBackgroundProgram() || ! frame.hasTarget)
        return;

    ++framesDrawn;

    // Logical size becomes physical: 800 x 600 at scale 1.5 gives 1200 x 900.
    const auto s = (float) context.getRenderingScale();
    const auto t = wrapTime (juce::Time::getMillisecondCounterHiRes() / 1000.0 - startTime);
    drawFrame ((int) ((float) frame.width * s), (int) ((float) frame.height * s), s, t, *frame.rings, frame.clip);
}

ShaderBackground::FrameState ShaderBackground::takeFrameState()
{
    const juce::ScopedLock sl (lock);

    // Without a fresh publication, frameRings keeps the previous list, so the pointer returned
    // below stays valid and the same rings are drawn again.
    if (publishedFresh)
    {
        std::swap (publishedRings, frameRings);
        publishedFresh = false;
    }

    return { &frameRings, ringClip, targetWidth, targetHeight, target != nullptr };
}

void ShaderBackground::drawFrame (int widthPx, int heightPx, float s, float t, const std::vector<RingGlow>& ringList,
                                  juce::Rectangle<int> clip)
{
    programs.drawFrame (context, widthPx, heightPx, s, t, ringList, clip);
}

//==============================================================================
bool ShaderPrograms::create (juce::OpenGLContext& context, juce::String& error)
{
    bool backgroundOk = false, ringOk = false;
    background = ShaderBackground::buildProgram (context, ShaderBackground::getBackgroundVertexShader(),
                                                 ShaderBackground::getBackgroundFragmentShader(), backgroundOk);
    ring = ShaderBackground::buildProgram (context, ShaderBackground::getRingVertexShader(),
                                           ShaderBackground::getRingFragmentShader(), ringOk);

    if (! backgroundOk)
        error = background->getLastError();
    else if (! ringOk)
        error = ring->getLastError();

    // Four corners of clip space in triangle-strip order, covering the whole viewport.
    static const GLfloat quad[] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f };
    auto& gl = context.extensions;
    gl.glGenBuffers (1, &quadBuffer);
    gl.glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
    gl.glBufferData (GL_ARRAY_BUFFER, sizeof (quad), quad, GL_STATIC_DRAW);
    gl.glBindBuffer (GL_ARRAY_BUFFER, 0);

    return backgroundOk && ringOk;
}

void ShaderPrograms::release (juce::OpenGLContext& context)
{
    // Zero means never made or already released, so a second release deletes nothing.
    if (quadBuffer != 0)
        context.extensions.glDeleteBuffers (1, &quadBuffer);

    quadBuffer = 0;
    background.reset();
    ring.reset();
}

void ShaderPrograms::drawFrame (juce::OpenGLContext& context, int widthPx, int heightPx, float s, float t,
                                const std::vector<RingGlow>& ringList, juce::Rectangle<int> clip)
{
    if (background == nullptr)
        return;

    auto& gl = context.extensions;
    const auto Wp = (float) widthPx;
    const auto Hp = (float) heightPx;

    // The viewport is set every frame because the target's size can change between frames.
    glViewport (0, 0, widthPx, heightPx);
    // The plasma writes alpha 1 everywhere, so it replaces whatever was there without blending.
    glDisable (GL_BLEND);
    gl.glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);

    background->use();
    background->setUniform ("resolution", Wp, Hp);
    background->setUniform ("time", t);
    drawQuad (context, *background);

    if (ring != nullptr && ! ringList.empty())
    {
        // An empty clip means no scissor, and the rings may be drawn anywhere in the frame.
        const bool scissor = clip.getWidth() > 0 && clip.getHeight() > 0;
        if (scissor)
        {
            const auto box = ShaderBackground::scissorFor (clip, s, heightPx);
            glEnable (GL_SCISSOR_TEST);
            glScissor (box.getX(), box.getY(), box.getWidth(), box.getHeight());
        }

        glEnable (GL_BLEND);
        glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

        ring->use();
        ring->setUniform ("resolution", Wp, Hp);
        ring->setUniform ("time", t);

        for (const auto& glow : ringList)
        {
            const auto tint = ShaderBackground::tintFor (glow.colour);
            // Logical y grows downwards, GL y upwards: centreY 100 at scale 2 on a 900-pixel frame
            // gives 900 - 200 = 700.
            ring->setUniform ("circleCentre", glow.centreX * s, Hp - glow.centreY * s);
            // The disc reaches 10% beyond the ring's half-width, so the glow shows around the
            // ring.
            ring->setUniform ("circleRadius", glow.radius * s * 1.1f);
            ring->setUniform ("tint", tint.x, tint.y, tint.z);
            drawQuad (context, *ring);
        }

        // Both states are reset, so later drawing in this context is neither clipped nor blended
        // by them.
        glDisable (GL_BLEND);
        glDisable (GL_SCISSOR_TEST);
    }

    // Leave the context as the framework's own component painting expects to find it.
    gl.glUseProgram (0);
    gl.glBindBuffer (GL_ARRAY_BUFFER, 0);
}

void ShaderPrograms::drawQuad (juce::OpenGLContext& context, juce::OpenGLShaderProgram& program)
{
    auto& gl = context.extensions;
    // A location below zero (a program that failed, or an attribute the linker dropped) skips the
    // draw instead of passing -1 on.
    const auto location = gl.glGetAttribLocation (program.getProgramID(), "p");
    if (location < 0)
        return;

    const auto attribute = (GLuint) location;
    gl.glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);
    // The attribute pointer reads from the buffer bound at this moment: tightly packed float pairs
    // from its start.
    gl.glVertexAttribPointer (attribute, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glEnableVertexAttribArray (attribute);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    // The attribute array is disabled again, so later drawing in the context does not read this
    // buffer.
    gl.glDisableVertexAttribArray (attribute);
}
