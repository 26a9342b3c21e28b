/*
 * Owns every widget the main controller lends to the Settings panel, so a test can build the panel
 * from plain pointers into one object. The constructor fills the selectors and sets the sliders
 * and toggles to starting values without notifying anyone, then gives any unnamed component its
 * title as its name. all() returns the widgets as generic components for loops, and pointers()
 * packs the same 23 members in the same order into SettingsPanel::BorrowedWidgets. Both hand out
 * addresses of members, so this object must outlive every panel or list built from them.
 */
#pragma once

#include "views/SettingsPanel.h"

namespace settingstest
{
// The widgets that the main controller lends to the Settings panel, with the texts it gives
// them.
struct LentWidgets
{
    // Each label's component name comes first and its shown text second.
    juce::Label driverCaption{"driverCaption", "Driver"}, bufferCaption{"bufferCaption", "Buffer"},
        outputCaption{"outputCaption", "Output"}, inputCaption{"inputCaption", "Input"},
        tracksPerRowCaption{"tracksPerRowCaption", "Tracks/Row"}, rowHeightCaption{"rowHeightCaption", "Row Height"};
    // The argument is only the component name; the items and selections are set in the
    // constructor.
    juce::ComboBox driverSelector{"driver"}, bufferSelector{"buffer"}, outputSelector{"output"},
        inputSelector{"input"};
    // As the main controller makes them: a stepper for the tracks per row, a slider for the height.
    juce::Slider tracksPerRowSlider{juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft},
        rowHeightSlider{juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight};
    juce::TextButton devLogButton{"Dev Log"}, calibrateButton{"Calibrate Latency"},
        rescanButton{"Rescan Devices"}, controlsButton{"Controls (keys + MIDI)..."};
    // All four toggles start off except syncRecordToggle, which the constructor turns on.
    juce::ToggleButton syncRecordToggle{"Sync record (start on first sound)"},
        usageStatsToggle{"Send anonymous usage stats"}, fpsToggle{"Show FPS counter"},
        monitoringToggle{"Hear input (monitoring)"};
    // Fixed texts of realistic length; nothing in this struct ever updates them.
    juce::Label audioStatusLabel{"status", "JACK: system, 48000 Hz, 256 samples"},
        latencyLabel{"latency", "Round trip: 10.7 ms (512 samples)"},
        calibrationLabel{"calibration", "Calibrate latency by playing the output into the mic."};

    LentWidgets()
    {
        // Item IDs start at 1, so JACK is 1 and ALSA 2.
        driverSelector.addItemList ({"JACK", "ALSA"}, 1);
        // dontSendNotification keeps listeners from firing while the fixture is being set up.
        driverSelector.setSelectedId (1, juce::dontSendNotification);
        bufferSelector.addItemList ({"128", "256", "512"}, 1);
        // IDs run 1 to 3, so ID 2 selects "256", which matches the buffer size in the status
        // label.
        bufferSelector.setSelectedId (2, juce::dontSendNotification);
        outputSelector.addItemList ({"system"}, 1);
        outputSelector.setSelectedId (1, juce::dontSendNotification);
        inputSelector.addItemList ({"system"}, 1);
        inputSelector.setSelectedId (1, juce::dontSendNotification);
        // The false makes the text box editable; it is 60 by 26 px.
        tracksPerRowSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 26);
        // Whole steps from 1 to 12, starting at 4.
        tracksPerRowSlider.setRange (1, 12, 1);
        tracksPerRowSlider.setValue (4, juce::dontSendNotification);
        // Whole pixels from 180 to 600, starting at 394.
        rowHeightSlider.setRange (180, 600, 1);
        rowHeightSlider.setValue (394, juce::dontSendNotification);
        syncRecordToggle.setToggleState (true, juce::dontSendNotification);
        // Dev Log flips its toggle state on each click instead of acting as a plain push button.
        devLogButton.setClickingTogglesState (true);

        // Only components still without a name take their title, so a name given at construction
        // is never overwritten.
        for (auto* c : all())
            if (c->getName().isEmpty())
                c->setName (c->getTitle());
    }

    // Builds a fresh vector on each call; its pointers stay valid only while this object lives.
    std::vector<juce::Component*> all()
    {
        return {&driverCaption, &driverSelector, &bufferCaption, &bufferSelector, &outputCaption,
                &outputSelector, &inputCaption, &inputSelector, &tracksPerRowCaption, &tracksPerRowSlider,
                &rowHeightCaption, &rowHeightSlider, &devLogButton, &syncRecordToggle, &usageStatsToggle,
                &fpsToggle, &audioStatusLabel, &latencyLabel, &calibrateButton, &calibrationLabel,
                &rescanButton, &monitoringToggle, &controlsButton};
    }

    // Must list the same members as all(), in the same order.
    SettingsPanel::BorrowedWidgets pointers()
    {
        return {&driverCaption, &driverSelector, &bufferCaption, &bufferSelector, &outputCaption,
                &outputSelector, &inputCaption, &inputSelector, &tracksPerRowCaption, &tracksPerRowSlider,
                &rowHeightCaption, &rowHeightSlider, &devLogButton, &syncRecordToggle, &usageStatsToggle,
                &fpsToggle, &audioStatusLabel, &latencyLabel, &calibrateButton, &calibrationLabel,
                &rescanButton, &monitoringToggle, &controlsButton};
    }
};
} // namespace settingstest
