#include "engine/LoopEngine.h"

// The MIDI seams of the engine. Until MIDI input routing and the output queues are in,
// incoming MIDI is dropped, tracks record and send no MIDI, and the sender thread finds
// nothing to drain.

LoopEngine::MidiSenderThread::MidiSenderThread (LoopEngine& owner)
    : juce::Thread ("Tambo MIDI Out"), engine (owner)
{
}

LoopEngine::MidiSenderThread::~MidiSenderThread()
{
    stopThread (2000);
}

void LoopEngine::MidiSenderThread::run()
{
    while (! threadShouldExit())
    {
        engine.midiSendEvent.wait (100);
        engine.drainMidiSenders();
    }

    engine.drainMidiSenders();
}

void LoopEngine::startMidiSender()
{
    midiSenderThread.startThread();
}

void LoopEngine::stopMidiSender()
{
    midiSenderThread.signalThreadShouldExit();
    midiSendEvent.signal();
    midiSenderThread.stopThread (2000);

    const juce::ScopedLock sl (midiOutputsLock);
    midiOutputs.clear();
}

void LoopEngine::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&)
{
}

void LoopEngine::routeMidiInput (const juce::MidiMessage&, const juce::String&, const juce::String&)
{
}

void LoopEngine::recordMidiIntoTracks (const juce::MidiMessage&, bool, const juce::String&, int)
{
}

void LoopEngine::handleArmedMidiTrigger (const juce::MidiMessage&, const juce::String&)
{
}

void LoopEngine::clearTrackMidi()
{
}

juce::MidiOutput* LoopEngine::openMidiOutput (const juce::String&)
{
    return nullptr;
}

void LoopEngine::closeMissingMidiOutputs()
{
}

void LoopEngine::sendTrackMidi (Track&, int, int, int)
{
}

void LoopEngine::collectTrackMidi (const Track&, int, int, int, juce::MidiBuffer&)
{
}

void LoopEngine::drainMidiSenders()
{
}
