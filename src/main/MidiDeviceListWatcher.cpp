/*
 * Polls a list source on a juce::Timer and calls the handler only when the text it returns differs
 * from the last one seen. start stores the current text as the baseline before the timer runs, so
 * devices present at start never count as a change. reset stops polling and drops the handler.
 * checkNow does the comparison and is shared by the timer and direct callers.
 */
#include "main/MidiDeviceListWatcher.h"

MidiDeviceListWatcher::MidiDeviceListWatcher()
    : source (systemDeviceLists) {}

MidiDeviceListWatcher::~MidiDeviceListWatcher()
{
    stopTimer();
}

void MidiDeviceListWatcher::start (std::function<void()> onChange, int intervalMs)
{
    handler = std::move (onChange);
    known = source();
    startTimer (intervalMs);
}

void MidiDeviceListWatcher::reset()
{
    stopTimer();
    handler = nullptr;
}

void MidiDeviceListWatcher::setListSource (ListSource newSource)
{
    // An empty function object would crash on the next call, so null puts back the system lists
    // rather than storing it.
    source = newSource != nullptr ? std::move (newSource) : ListSource (systemDeviceLists);
}

void MidiDeviceListWatcher::checkNow()
{
    auto now = source();

    if (now == known)
        return;

    // The new text is stored before the handler runs, so a handler that calls checkNow again sees
    // no change and is not called twice.
    known = std::move (now);

    // The handler may reset or restart the watcher; it runs on a copy.
    if (auto call = handler)
        call();
}

juce::String MidiDeviceListWatcher::systemDeviceLists()
{
    juce::String text ("in:");

    for (const auto& d : juce::MidiInput::getAvailableDevices())
        text << d.identifier << "=" << d.name << "\n";

    text << "out:";

    for (const auto& d : juce::MidiOutput::getAvailableDevices())
        text << d.identifier << "=" << d.name << "\n";

    return text;
}
