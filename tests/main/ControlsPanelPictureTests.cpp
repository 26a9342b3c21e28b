// The Controls dialog as it is seen: the panel the program fills it with, on the program's own
// controls (two tracks, the pads, the transport), written as PNG when TAMBO_VIEW_PICTURES names
// a folder.
#include "controls/MidiMappingsPanel.h"
#include "main/MainTestSupport.h"
#include "views/ViewTestHelpers.h"

#include <gtest/gtest.h>

TEST (ControlsPanelPicture, AFewBindingsAndOneRowListening)
{
    viewtest::DefaultLook look;

    {
        maintest::FakeRig rig;
        auto& registry = rig->getControlBindings().getRegistry();

        registry.getKeyboardMappings().set ("global.playAll", {' ', 0});
        registry.getKeyboardMappings().set ("track.1.tap", {'1', 0});
        registry.getKeyboardMappings().set ("global.stopAll", {'S', 1});

        MidiMappings midi;
        midi.set ("track.1.tap", {"hw:1", "Launchpad Mini", 1, MidiTrigger::note, 36});
        midi.set ("global.stopAll", {{}, {}, 0, MidiTrigger::controller, 64});
        midi.set ("pad.1.hit", {"hw:2", "Drum Pads", 10, MidiTrigger::note, 36});
        registry.setMidiMappingsFromVar (midi.toVar());
        registry.setLearnTarget ("global.toggleSyncRecord");

        // As the Controls dialog gets it.
        ASSERT_NE (rig->getDialogs().makeControlsPanel, nullptr);
        auto made = rig->getDialogs().makeControlsPanel();
        ASSERT_NE (made, nullptr);
        auto& panel = *made;
        panel.timerCallback();
        ASSERT_GT (panel.getNumRows(), 20);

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

        // A person reads names, never the ids the files store.
        for (int i = 0; i < panel.getNumRows(); ++i)
            EXPECT_NE (panel.getRow (i).idLabel.getText(), panel.getRow (i).controlId);

        // Every row's Clear button lies left of the scroll bar, which shows for this many rows.
        const auto& viewport = panel.getViewport();
        ASSERT_TRUE (viewport.isVerticalScrollBarShown());
        EXPECT_LE (panel.getRow (0).clearButton.getRight(), viewport.getMaximumVisibleWidth());

        viewtest::writePicture (onDialog (1.0f), "controls_panel");
        viewtest::writePicture (onDialog (2.0f), "controls_panel_x2");
        registry.setLearnTarget ({});
    }
}
