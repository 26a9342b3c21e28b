#pragma once

// The main view as a person sees it, for the layout tests and the pictures tool.
#include "main/MainTestSupport.h"

#include "look/TamboLookAndFeel.h"

#include <gtest/gtest.h>

namespace maintest
{
struct LookInstalled
{
    TamboLookAndFeel lf;
    LookInstalled() { juce::LookAndFeel::setDefaultLookAndFeel (&lf); }
    ~LookInstalled() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};

// The main view as a person sees it: two recorded, tagged loops playing, the pads shown, the
// program's look, and the plain background in place of the OpenGL one.
struct ShownMain
{
    LookInstalled look;
    FakeRig rig;
    MainComponent& main = *rig;

    ShownMain()
    {
        main.getViewLayout().setShaderBackgroundEnabled (false);
        auto& engine = main.getEngine();
        engine.prepareWithDefaults (48000.0);

        for (int track = 0; track < 2; ++track)
        {
            LoopEngine::TrackLoad load;
            load.lengthSamples = 96000 * (track + 1);
            load.audio.setSize (1, load.lengthSamples);

            for (int i = 0; i < load.lengthSamples; ++i)
                load.audio.setSample (0, i, 0.3f * std::sin ((float) i * 0.01f));

            load.state = LoopEngine::Playing;
            load.playPosition = 30000 * (track + 1);
            engine.loadTrack (track, std::move (load));
            engine.setTrackBars (track, 2.0 * (track + 1), 4);
        }

        main.getViewLayout().setPadGridVisible (true);
        main.runStatusTick();
    }

    // Writes the view to <folder>/<name>.png when TAMBO_MAIN_PICTURES names a folder, at a
    // scale (a phone's). settle: let the timer and pending messages run first (a pop-up menu out
    // of focus closes itself meanwhile).
    void picture (const juce::String& name, bool settle = true, float scale = 1.0f)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("TAMBO_MAIN_PICTURES", {});

        if (folder.isEmpty())
            return;

        if (settle)
        {
            main.runStatusTick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }

        const auto image = main.createComponentSnapshot (main.getLocalBounds(), true, scale);
        juce::File (folder).createDirectory();
        juce::FileOutputStream out (juce::File (folder).getChildFile (name + ".png"));
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // The visible children that leave the window or overlap.
    juce::StringArray overlaps() const
    {
        juce::StringArray found;
        juce::Array<juce::Component*> shown;

        for (auto* c : main.getChildren())
            if (c->isVisible() && ! c->getBounds().isEmpty())
                shown.add (c);

        for (int i = 0; i < shown.size(); ++i)
        {
            const auto bounds = shown[i]->getBounds();

            if (! main.getLocalBounds().contains (bounds))
                found.add (describe (*shown[i]) + " leaves the window");

            for (int j = i + 1; j < shown.size(); ++j)
                if (bounds.intersects (shown[j]->getBounds()))
                    found.add (describe (*shown[i]) + " overlaps " + describe (*shown[j]));
        }

        return found;
    }

    static juce::String describe (juce::Component& c)
    {
        const auto name = c.getName().isNotEmpty() ? c.getName() : juce::String (typeid (c).name());
        return name + " " + c.getBounds().toString();
    }
};
} // namespace maintest
