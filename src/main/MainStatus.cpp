/*
 * Drives the main view from the engine on the window's timer. Each tick it takes keyboard focus
 * once, handles a finished latency capture, lets the engine grow loop buffers and clear track
 * MIDI, and logs the events the engine posted, even while the window is hidden. Only when the
 * window can be seen does it go on to count a frame, pass input levels (the demo levels where set,
 * else the engine's peaks) to the activity strip, pace the shader background, refresh every tile
 * from its engine track and set the status and latency texts. Refreshing the tiles also sends each
 * ring's centre, radius and state colour to the shader background.
 */
#include "main/MainComponent.h"

#include "base/WindowVisibility.h"
#include "main/MainRules.h"
#include "views/TrackStateStyle.h"

#include <array>

void MainComponent::timerCallback()
{
    // Focus is taken at most once, and only while nothing else holds it, so later ticks never pull
    // focus away from another component.
    if (! focusGrabbed && isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
    {
        grabKeyboardFocus();
        focusGrabbed = true;
    }

    if (calibrator.state.load() == LatencyCalibrator::captureComplete)
        handleCalibrationResult();

    // These come before the out-of-sight return, so buffers still grow and events are still logged
    // while the window is hidden.
    engine.growLoopBuffers();
    engine.clearTrackMidi();
    logEngineEvents();

    // What follows only draws: nothing of it while nobody can see the window.
    if (tambo::platform::isOutOfSight (*this))
        return;

    fpsOverlay.countFrame();

    std::array<float, LoopEngine::maxInputMeters> levels{};
    int inputs = 0;

    if (! demoInputLevels.empty())
    {
        // Demo levels beyond maxInputMeters are dropped, and the strip is told only as many inputs
        // as were copied.
        inputs = (int) juce::jmin (demoInputLevels.size(), levels.size());
        std::copy_n (demoInputLevels.begin(), inputs, levels.begin());
    }
    else
    {
        inputs = engine.getActiveInputCount();

        // Every meter slot is read, but only the first getActiveInputCount() of them are passed as
        // active inputs.
        for (int i = 0; i < (int) levels.size(); ++i)
            levels[(size_t) i] = engine.getInputPeak (i);
    }

    // The layout is redone only on ticks where setLevels returns true, not on every frame.
    if (inputActivity.setLevels (levels.data(), inputs))
        resized();

    // The background repaints on every third visible tick. The counter only advances while the
    // shader is enabled, and a repaint is requested only while its GL context is attached.
    if (shaderEnabled && ++shaderTick >= 3)
    {
        shaderTick = 0;

        if (shaderBackground.getContext().isAttached())
            shaderBackground.getContext().triggerRepaint();
    }

    const auto rate = engine.getSampleRate();
    const auto blockSize = engine.getBlockSize();

    updateTrackStatus();

    statusLabel.setText (mainRules::statusLine (rate, blockSize), juce::dontSendNotification);
    latencyLabel.setText (mainRules::latencyLine (rate, blockSize, engine.getRoundTripLatency()), juce::dontSendNotification);
}

void MainComponent::updateTrackStatus()
{
    const auto rate = engine.getSampleRate();
    // Only tracks that have both a tile and an engine track are refreshed.
    const auto n = juce::jmin ((int) trackControls.size(), engine.getNumTracks());
    const auto beatsPerBar = engine.getBeatsPerBar();
    // One countdown text is computed per tick and shared by every tile; makeTrackViewState applies
    // it only to an Armed track.
    const auto countdown = mainRules::countdownText (engine.getBarLength(), engine.getBarPosition(),
                                                     engine.getSamplesPerBeat(), beatsPerBar, rate);

    for (int i = 0; i < n; ++i)
        trackControls[(size_t) i]->update (mainRules::makeTrackViewState (i, engine.getTrackStatus (i), rate, beatsPerBar, countdown));

    publishRingsToShader();
}

void MainComponent::logEngineEvents()
{
    if (engine.takeGlobalEvent() == LoopEngine::Cleared)
        log ("All loops cleared");

    for (int i = 0; i < engine.getNumTracks(); ++i)
    {
        // Each event is taken once, so it is logged once; tracks with NoEvent are skipped.
        const auto event = engine.takeTrackEvent (i);

        if (event == LoopEngine::NoEvent)
            continue;

        // Read after the event was taken: the lengths that go with it are stored before it.
        const auto track = engine.getTrackStatus (i);
        const auto line = mainRules::engineEventLine (event, i, track.targetLength, track.loopLength, engine.getSampleRate());

        if (line.isNotEmpty())
            log (line);

        // A closing event also sets the track's beat count from the other tracks.
        if (mainRules::eventClosesLoop (event))
            engine.inferBeatsFromOthers (i);
    }
}

std::vector<RingGlow> MainComponent::collectTrackRings()
{
    std::vector<RingGlow> rings;
    rings.reserve (trackControls.size());

    for (auto& tile : trackControls)
    {
        const auto ring = tile->getRingBounds();
        // The ring is given in tile coordinates; its centre is converted to this component's
        // coordinates so that every glow shares one frame. The radius is half the ring's width.
        const juce::Point<int> centreInTile (ring.getX() + ring.getWidth() / 2, ring.getY() + ring.getHeight() / 2);
        const auto centre = getLocalPoint (tile.get(), centreInTile);

        RingGlow glow;
        glow.centreX = (float) centre.x;
        glow.centreY = (float) centre.y;
        glow.radius = (float) ring.getWidth() * 0.5f;
        glow.colour = trackStateColour (tile->getShownState()).getARGB();
        rings.push_back (glow);
    }

    return rings;
}

void MainComponent::publishRingsToShader()
{
    shaderBackground.setRingGlows (collectTrackRings(), tracksViewport.getBounds());
}

juce::String MainComponent::formatLoopSeconds (int samples, double sampleRate)
{
    // Forwards to the rule so the text matches the one the rules produce elsewhere.
    return mainRules::formatLoopSeconds (samples, sampleRate);
}
