// The Controls dialog as it is seen: written as PNG when TAMBO_VIEW_PICTURES names a folder.
#include "controls/MidiMappingsPanel.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

TEST (ControlsPanelPicture, AFewBindingsAndOneRowListening)
{
    viewtest::DefaultLook look;

    {
        ControlRegistry registry;

        for (auto id : {"global.playAll", "global.stopAll", "global.fullScreen", "global.toggleSyncRecord"})
            registry.registerTrigger (id, [] {});

        for (int t = 1; t <= 2; ++t)
            for (auto action : {"tap", "stop", "clear", "mute", "undo"})
                registry.registerTrigger ("track." + juce::String (t) + "." + action, [] {});

        for (int p = 1; p <= 16; ++p)
            registry.registerTrigger ("pad." + juce::String (p) + ".hit", [] {});

        registry.getKeyboardMappings().set ("global.playAll", {' ', 0});
        registry.getKeyboardMappings().set ("global.fullScreen", {'F', 2});
        registry.getKeyboardMappings().set ("track.1.tap", {'1', 0});
        registry.getKeyboardMappings().set ("global.stopAll", {'S', 1});

        MidiMappings midi;
        midi.set ("track.1.tap", {"hw:1", "Launchpad Mini", 1, MidiTrigger::note, 36});
        midi.set ("global.stopAll", {{}, {}, 0, MidiTrigger::controller, 64});
        midi.set ("pad.1.hit", {"hw:2", "Drum Pads", 10, MidiTrigger::note, 36});
        registry.setMidiMappingsFromVar (midi.toVar());
        registry.setLearnTarget ("global.toggleSyncRecord");

        MidiMappingsPanel panel (registry);
        panel.timerCallback();
        // The panel draws no background of its own: it is seen on the dialog's.
        auto onDialog = [&panel] (float scale)
        {
            const auto snapshot = panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
            juce::Image out (juce::Image::ARGB, snapshot.getWidth(), snapshot.getHeight(), true);
            juce::Graphics g (out);
            g.fillAll (juce::Colour (0xff181a20));
            g.drawImageAt (snapshot, 0, 0);
            return out;
        };

        // Every row's Clear button lies left of the scroll bar, which shows for this many rows.
        const auto& viewport = panel.getViewport();
        ASSERT_TRUE (viewport.isVerticalScrollBarShown());
        EXPECT_LE (panel.getRow (0).clearButton.getRight(), viewport.getMaximumVisibleWidth());

        viewtest::writePicture (onDialog (1.0f), "controls_panel");
        viewtest::writePicture (onDialog (2.0f), "controls_panel_x2");
        registry.setLearnTarget ({});
    }
}
