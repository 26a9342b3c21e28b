/*
 * Poses the main view for one screenshot preset in two passes. The first pass prepares the engine
 * and sets the track count. It then gives each tile fixed selector items and demo MIDI devices,
 * and loads each closed demo loop into the engine. Then it sets the loop title, layout, input
 * levels and window size. The second pass runs after the resize. It pushes each tile a view state
 * built from the engine status with the demo's meters and recording progress laid over it.
 */
#include "main/ScreenshotPose.h"

#include "main/MainComponent.h"
#include "main/MainRules.h"
#include "main/ScreenshotRules.h"

#include <cmath>

void applyScreenshotPreset (MainComponent& main, const ScreenshotPreset& preset)
{
    auto& engine = main.getEngine();
    auto& tracks = main.getTracks();

    // Without an audio device the engine still needs a rate and buffers before tracks can be
    // loaded.
    engine.prepareWithDefaults (LoopEngine::fallbackSampleRate);
    tracks.setTrackCount (juce::jmax (1, preset.trackCount));

    // setTrackCount can stop early when a track's buffers cannot be made, so only tracks that have
    // both an engine track and a tile are posed.
    const auto numTracks = juce::jmin (engine.getNumTracks(), tracks.getNumTiles());
    const auto demo = preset.tracks.empty() ? getDemoTracks (numTracks) : preset.tracks;
    const auto rate = engine.getSampleRate();
    // For example, at 48000 Hz, 30 s gives 1,440,000 samples, capped by the engine's maximum loop
    // length and never below 1.
    const auto capacity = juce::jmax (1, juce::jmin (engine.getMaxLoopSamples(), (int) (rate * screenshotRules::posedCapacitySeconds)));
    // Indexes past the end reuse the last demo row: with three preset tracks and six tiles, tiles
    // 3 to 5 all show row 2. Callers only use it while demo is non-empty.
    const auto demoFor = [&demo] (int i) -> const DemoTrack&
    { return demo[(size_t) juce::jmin (i, (int) demo.size() - 1)]; };

    for (int i = 0; i < numTracks && ! demo.empty(); ++i)
    {
        const auto& d = demoFor (i);
        auto& tile = tracks.getTile (i);

        auto& source = tile.getSourceSelector();
        // The selector gets one fixed item instead of the device's inputs, and no notification, so
        // no source-change handler writes a setting.
        source.clear (juce::dontSendNotification);
        source.addItem ("Stereo 1/2", 1);
        source.setSelectedId (1, juce::dontSendNotification);

        // The demo names are passed as both display names and identifiers, so selectMidiInput can
        // find them by name.
        tile.setMidiInputChoices (getDemoMidiInputs(), getDemoMidiInputs());
        tile.setMidiOutputChoices (getDemoMidiOutputs(), getDemoMidiOutputs());
        tile.selectMidiInput (d.midiInName, d.midiInChannel);
        tile.selectMidiOutput (d.midiOutName, d.midiOutChannel);

        // A closed loop goes in as a loader puts it in; what the engine only ever gets from a
        // running block (a recording in progress, the meters) is shown on the tile alone.
        auto load = screenshotRules::demoTrackLoad (d, rate, capacity);
        load.inputSelector = -2; // the pair of inputs 1 and 2 that the selector shows

        // demoTrackLoad leaves lengthSamples at 0 for a track without a closed loop, so such a
        // track only gets its gain and mute.
        if (load.lengthSamples > 0)
        {
            engine.loadTrack (i, std::move (load));
        }
        else
        {
            engine.setTrackGain (i, d.volume);
            engine.setTrackMuted (i, d.muted);
        }
    }

    engine.setBeatsPerBar (4);

    if (preset.demoLoopName.isNotEmpty())
        main.getLoopMenu().showTitle ({preset.demoLoopName, main.getLoopMenu().getButton().getLoopNameColour()});

    main.getViewLayout().poseForScreenshot (preset);
    main.getAudioSetup().showDemoInputLevels (getDemoInputLevels());

    // A scale of 0 or below would divide by zero, so it is floored at 0.01. For desktop-4k, 3840 /
    // 1.6 = 2400 and 2160 / 1.6 = 1350 logical pixels.
    const auto s = juce::jmax (preset.scale, 0.01f);
    const auto width = juce::jmax (1, (int) std::lround ((float) preset.width / s));
    const auto height = juce::jmax (1, (int) std::lround ((float) preset.height / s));

    // setSize with an unchanged size does not lay out again, so resized is called directly to
    // apply the posed layout.
    if (main.getWidth() == width && main.getHeight() == height)
        main.resized();
    else
        main.setSize (width, height);

    // Runs after the resize so the tiles are updated at their final size. The countdown text is
    // left empty.
    for (int i = 0; i < numTracks && ! demo.empty(); ++i)
    {
        const auto status = screenshotRules::posedTrackStatus (engine.getTrackStatus (i), demoFor (i), capacity);
        tracks.getTile (i).update (mainRules::makeTrackViewState (i, status, rate, engine.getBeatsPerBar(), {}));
    }
}
