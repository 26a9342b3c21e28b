#pragma once

#include "base/TamboJuce.h"

#include <functional>

// Tells its owner when a MIDI input or output device comes or goes. The framework offers no
// notification for that here, so the watcher compares the device lists once a second on the
// message thread and calls the handler after a change. Message thread only.
class MidiDeviceListWatcher : private juce::Timer
{
public:
    // One text naming every MIDI input and output (identifier and name); any change of a device
    // changes it.
    using ListSource = std::function<juce::String()>;

    MidiDeviceListWatcher();
    ~MidiDeviceListWatcher() override;

    // Takes the current lists as the known ones and starts watching; a second call starts over
    // with the new handler.
    void start (std::function<void()> onChange, int intervalMs = 1000);

    // Stops watching and drops the handler.
    void reset();

    bool isWatching() const noexcept { return isTimerRunning(); }

    // The system's MIDI devices by default; tests give lists of their own.
    void setListSource (ListSource);

    // One comparison now, as the timer makes it.
    void checkNow();

    static juce::String systemDeviceLists();

private:
    void timerCallback() override { checkNow(); }

    ListSource source;
    juce::String known;
    std::function<void()> handler;

    JUCE_DECLARE_NON_COPYABLE (MidiDeviceListWatcher)
};
