#include "engine/LoopEngine.h"
#include "engine/MidiOutputChannel.h"

#include "base/DevLog.h"
#include "base/FailureNotes.h"

#include <utility>

// The per-device MIDI output queues with their sender thread, and what a playing track sends to
// its output. The audio thread only ever writes into a channel's preallocated queue; the sender
// thread hands the records to the devices, whose own threads send each event on time.

namespace
{
    // The bytes a block's events may take: what one record can carry in an empty queue.
    constexpr int maxBlockEventBytes = LoopEngine::MidiOutputChannel::queueBytes - 1 - MidiFifoBlock::headerBytes;

    bool isChannelMessage (juce::uint8 status) noexcept { return status < 0xf0; }

    // Adds the recorded events at loop positions from .. to - 1 at block sample (position + shift),
    // with their channels moved to outputChannel when it is 1..16. The caller holds engineLock.
    // With a cursor: it starts there when that is where events from `from` on begin (as it is
    // when playback goes on from where the last block ended), and is left where this block's
    // events end.
    void addLoopEvents (const RecordedMidi& midi, int from, int to, int shift, int outputChannel,
                        juce::MidiBuffer& out, RecordedMidi::Position* cursor = nullptr) noexcept
    {
        if (from >= to)
            return;

        const double start = (double) from;
        auto at = cursor != nullptr && midi.isFirstFrom (*cursor, start) ? *cursor : midi.findFirstFrom (start);

        for (; ! midi.isEnd (at); at = midi.next (at))
        {
            const auto& event = midi.eventAt (at);
            const double time = event.time;

            if (time >= (double) to)
                break;

            if (time < 0.0)
                continue;

            const int position = (int) time + shift;
            const auto* data = midi.dataOf (event);
            const int size = event.size;

            if (size < 1 || out.data.size() + 6 + size > maxBlockEventBytes)
                continue;

            if (outputChannel >= 1 && outputChannel <= 16 && isChannelMessage (data[0]) && size <= 3)
            {
                juce::uint8 moved[3] = { data[0], size > 1 ? data[1] : (juce::uint8) 0, size > 2 ? data[2] : (juce::uint8) 0 };
                moved[0] = (juce::uint8) ((data[0] & 0xf0) | (outputChannel - 1));
                out.addEvent (moved, size, position);
            }
            else
            {
                out.addEvent (data, size, position);
            }
        }

        if (cursor != nullptr)
            *cursor = at;
    }

    // At the end of a pass, note-offs for the sounding notes that the loop will not end by
    // itself: those whose first event from the loop start on is not a note-off (a note-off
    // recorded past the loop end, or none at all). A note held across the loop start keeps
    // sounding. The caller holds engineLock.
    void addEndOfPassNoteOffs (const MidiNoteStarts& starts, int loopLength, int outputChannel,
                               const SoundingMidiNotes& sounding, int offset, juce::MidiBuffer& out) noexcept
    {
        sounding.forEachSounding ([&] (int channel, int note)
        {
            if (! starts.endsItself (channel, note, outputChannel, loopLength) && out.data.size() + 9 <= maxBlockEventBytes)
            {
                const juce::uint8 noteOff[3] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
                out.addEvent (noteOff, 3, offset);
            }
        });
    }
}

//==============================================================================
// Sender thread.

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
    // While an output is open the sender looks at the queues every millisecond: the block writes
    // them without waking it, since a wake-up is a system call that took the audio thread tens
    // of microseconds. With none open it sleeps until one opens.
    int waitMs = 100;

    // A pass that ran out of memory loses what it was sending; the sender goes on.
    const auto drain = [this, &waitMs]
    {
        tambo::runNotingFailure ("the MIDI sender dropped events it was sending", [this, &waitMs]
                                 { waitMs = engine.drainMidiSenders() ? midiSenderPollMs : 100; });
    };

    while (! threadShouldExit())
    {
        engine.midiSendWakeup.wait (waitMs);
        drain();
    }

    drain();
}

void LoopEngine::startMidiSender()
{
    // Reserved here, before the first block, so that the audio thread never grows it.
    midiBlockEvents.ensureSize ((size_t) maxBlockEventBytes);
    senderChannels.reserve (16);

    // Last: every member the sender thread touches exists by now.
    midiSenderThread.startThread();
}

void LoopEngine::stopMidiSender()
{
    midiSenderThread.signalThreadShouldExit();
    midiSendWakeup.wake();
    midiSenderThread.stopThread (2000);

    std::map<juce::String, std::shared_ptr<MidiOutputChannel>> closing;

    {
        const juce::ScopedLock sl (engineLock);
        numBlockMidiOutputs = 0;
    }

    {
        const juce::ScopedLock sl (midiOutputsLock);
        closing.swap (midiOutputs);
    }

    // The devices close here, outside the lock.
}

bool LoopEngine::drainMidiSenders()
{
    senderChannels.clear();

    {
        const juce::ScopedLock sl (midiOutputsLock);

        for (auto& entry : midiOutputs)
            if (entry.second != nullptr)
                senderChannels.push_back (entry.second);
    }

    int dropped = 0;

    for (auto& channel : senderChannels)
    {
        channel->drainTo();
        dropped += channel->droppedBlocks.load();
    }

    const bool anyOpen = ! senderChannels.empty();
    senderChannels.clear();

    const int reported = droppedBlocksReported.exchange (dropped);

    if (dropped > reported)
        devLog ("MIDI out: dropped " + juce::String (dropped - reported) + " block(s) (sender FIFO full)");

    return anyOpen;
}

//==============================================================================
// MIDI output.

void LoopEngine::setMidiOutputProvider (std::unique_ptr<MidiOutputProvider> provider)
{
    JUCE_ASSERT_MESSAGE_THREAD
    midiOutputProvider = std::move (provider);
}

std::shared_ptr<LoopEngine::MidiOutputChannel> LoopEngine::findMidiOutputChannel (const juce::String& deviceIdentifier) const
{
    const juce::ScopedLock sl (midiOutputsLock);
    const auto it = midiOutputs.find (deviceIdentifier);
    return it != midiOutputs.end() ? it->second : nullptr;
}

juce::MidiOutput* LoopEngine::openMidiOutput (const juce::String& deviceIdentifier)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (deviceIdentifier.isEmpty())
        return nullptr;

    {
        const juce::ScopedLock sl (midiOutputsLock);
        const auto it = midiOutputs.find (deviceIdentifier);

        if (it != midiOutputs.end())
            return it->second != nullptr && it->second->output != nullptr ? it->second->output->getMidiOutput() : nullptr;
    }

    if (midiOutputProvider == nullptr)
        midiOutputProvider = makeDeviceMidiOutputProvider();

    std::shared_ptr<MidiOutputChannel> opened;
    bool room = false;

    {
        const juce::ScopedLock sl (engineLock);
        room = numBlockMidiOutputs < maxOpenMidiOutputs;
    }

    if (room && midiOutputProvider->getAvailableIdentifiers().contains (deviceIdentifier))
        if (auto sink = midiOutputProvider->open (deviceIdentifier))
            opened = std::make_shared<MidiOutputChannel> (std::move (sink));

    if (opened == nullptr)
        devLog ("Could not open MIDI output: " + deviceIdentifier + (room ? "" : " (too many outputs open)"));

    std::shared_ptr<MidiOutputChannel> discarded;
    juce::MidiOutput* result = nullptr;
    std::uint64_t serial = 0;

    {
        const juce::ScopedLock sl (midiOutputsLock);
        auto& entry = midiOutputs[deviceIdentifier];

        if (entry != nullptr)
        {
            discarded = std::move (opened);
            result = entry->output != nullptr ? entry->output->getMidiOutput() : nullptr;
        }
        else
        {
            entry = opened;
            result = opened != nullptr && opened->output != nullptr ? opened->output->getMidiOutput() : nullptr;
            serial = opened != nullptr ? opened->serial : 0;
        }
    }

    if (serial != 0)
    {
        {
            const juce::ScopedLock sl (engineLock);

            if (numBlockMidiOutputs < maxOpenMidiOutputs)
                blockMidiOutputs[(size_t) numBlockMidiOutputs++] = opened.get();
        }

        // Tracks that named the device while it was closed (or gone) send to it from now on.
        resolveTrackMidiOutputs (deviceIdentifier, serial);
        // The sender goes from sleeping to looking every millisecond.
        midiSendWakeup.wake();
    }

    return result;
}

std::uint64_t LoopEngine::openMidiOutputSerial (const juce::String& device)
{
    openMidiOutput (device);
    return findMidiOutputSerial (device);
}

void LoopEngine::resolveTrackMidiOutputs (const juce::String& device, std::uint64_t serial)
{
    for (auto& track : tracks)
    {
        const juce::ScopedLock sl (track->settingsLock);

        if (track->midiOutputDevice == device)
            track->midiOutputSerial = serial;
    }
}

void LoopEngine::closeMissingMidiOutputs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (midiOutputProvider == nullptr)
        midiOutputProvider = makeDeviceMidiOutputProvider();

    const auto available = midiOutputProvider->getAvailableIdentifiers();
    std::vector<std::shared_ptr<MidiOutputChannel>> removed;

    {
        const juce::ScopedLock sl (midiOutputsLock);

        for (auto it = midiOutputs.begin(); it != midiOutputs.end();)
        {
            const auto& channel = it->second;
            const bool keep = channel != nullptr && channel->output != nullptr && available.contains (it->first)
                              && channel->output->getDeviceIdentifier() == it->first;

            if (keep)
            {
                ++it;
            }
            else
            {
                removed.push_back (std::move (it->second));
                it = midiOutputs.erase (it);
            }
        }
    }

    forgetBlockMidiOutputs (removed);

    // Closed here, outside the locks, unless the sender thread still holds one; that one goes
    // when the sender lets it go.
}

void LoopEngine::forgetBlockMidiOutputs (const std::vector<std::shared_ptr<MidiOutputChannel>>& channels)
{
    const juce::ScopedLock sl (engineLock);

    for (auto& channel : channels)
        for (int i = numBlockMidiOutputs; --i >= 0;)
            if (blockMidiOutputs[(size_t) i] == channel.get())
                blockMidiOutputs[(size_t) i] = blockMidiOutputs[(size_t) --numBlockMidiOutputs];
}

void LoopEngine::collectTrackMidi (const Track& track, int numSamples, int loopLength, int outputChannel,
                                   juce::MidiBuffer& out)
{
    if (numSamples < 1 || loopLength < 1)
        return;

    const int p = track.playPosition.load();

    addLoopEvents (track.recordedMidi, p, std::min (p + numSamples, loopLength), -p, outputChannel, out);

    // Only the first wrap: a block spanning several passes of a very short loop sends each
    // event at most once before the loop end and once after it.
    if (p + numSamples > loopLength)
        addLoopEvents (track.recordedMidi, 0, p + numSamples - loopLength, loopLength - p, outputChannel, out);
}

std::uint64_t LoopEngine::findMidiOutputSerial (const juce::String& device) const
{
    const juce::ScopedLock sl (midiOutputsLock);
    const auto it = midiOutputs.find (device);
    return it != midiOutputs.end() && it->second != nullptr ? it->second->serial : 0;
}

bool LoopEngine::writeMidiToOutput (std::uint64_t serial, const juce::MidiBuffer& events, bool& channelFound)
{
    bool written = false;
    channelFound = false;

    // A raw pointer only (engineLock held): the audio thread never holds, and so never drops,
    // a channel.
    for (int i = 0; i < numBlockMidiOutputs; ++i)
    {
        auto* channel = blockMidiOutputs[(size_t) i];

        if (channel->serial == serial)
        {
            channelFound = true;
            // With no device running (a track removed or the engine going after the device
            // stopped) the events still go: they are note-offs due at once.
            written = channel->writeBlock (events, juce::Time::getMillisecondCounterHiRes() + midiSendDelayMs, getWorkingRate());
            break;
        }
    }

    // A call from the message thread that wrote wakes the sender; the block never does.
    if (written)
        midiWritten = true;

    return written;
}

void LoopEngine::endSoundingNotes (Track& track, int offset)
{
    auto& notes = track.sentMidiNotes;

    if (! notes.anySounding())
        return;

    auto& events = midiBlockEvents;
    events.clear();

    notes.forEachSounding ([&] (int channel, int note)
    {
        const juce::uint8 noteOff[3] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
        events.addEvent (noteOff, 3, offset);
    });

    bool channelFound = false;

    // Kept when the queue is full, so that the next block tries again; forgotten when the
    // output has gone (a closed device has no notes left to end).
    if (writeMidiToOutput (notes.outputSerial, events, channelFound) || ! channelFound)
    {
        notes.clear();
        notes.outputSerial = 0;
    }
}

void LoopEngine::sendTrackMidi (Track& track, int startSample, int numSamples, int loopLength)
{
    if (numSamples <= 0 || loopLength <= 0)
        return;

    // A device that was never opened gets nothing: the audio thread never opens one. Nor does
    // it ever hold the device's name, whose last reference it could end up freeing.
    const auto serial = track.midiOutputSerial.load();

    if (serial == 0)
        return;

    auto& notes = track.sentMidiNotes;
    const int outputChannel = track.midiOutputChannel.load();

    // Notes started on another output or channel end there before this block's events.
    if (notes.anySounding() && (notes.outputSerial != serial || notes.outputChannel != outputChannel))
    {
        endSoundingNotes (track, startSample);

        if (notes.anySounding())
            return;
    }

    notes.outputSerial = serial;
    notes.outputChannel = outputChannel;
    notes.sentThisBlock = true;

    auto& events = midiBlockEvents;
    events.clear();

    {
        const int p = (loopLength + track.playPosition.load() % loopLength) % loopLength;
        const int end = p + numSamples;

        auto& cursor = track.midiReplayCursor;
        addLoopEvents (track.recordedMidi, p, std::min (end, loopLength), startSample - p, outputChannel, events, &cursor);

        if (end >= loopLength)
        {
            SoundingMidiNotes afterPass (notes);

            for (const auto metadata : events)
                afterPass.noteSent (metadata.data, metadata.numBytes);

            if (afterPass.anySounding())
                addEndOfPassNoteOffs (track.recordedMidi.getNoteStarts(), loopLength, outputChannel, afterPass,
                                      startSample + std::min (loopLength - p, numSamples - 1), events);
        }

        // Only the first wrap, as collectTrackMidi.
        if (end > loopLength)
            addLoopEvents (track.recordedMidi, 0, end - loopLength, startSample + loopLength - p, outputChannel, events, &cursor);
    }

    if (events.isEmpty() || sampleRate.load() <= 0.0)
        return;

    bool channelFound = false;

    if (writeMidiToOutput (serial, events, channelFound))
        for (const auto metadata : events)
            notes.noteSent (metadata.data, metadata.numBytes);
}

void LoopEngine::endSoundingNotesNow (Track* only)
{
    // A full queue makes room as the sender drains it; a device that takes nothing for a second
    // is given up on.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        bool sounding = false, wrote = false;

        {
            const juce::ScopedLock sl (engineLock);

            auto end = [this, &sounding] (Track& track)
            {
                endSoundingNotes (track, 0);
                sounding = sounding || track.sentMidiNotes.anySounding();
            };

            if (only != nullptr)
                end (*only);
            else
                for (auto& track : tracks)
                    end (*track);

            wrote = std::exchange (midiWritten, false);
        }

        if (wrote)
            midiSendWakeup.wake();

        if (! sounding)
            return;

        juce::Thread::sleep (2);
    }
}

void LoopEngine::finishTrackMidiBlock()
{
    for (auto& trackPtr : tracks)
    {
        auto& notes = trackPtr->sentMidiNotes;

        if (! notes.sentThisBlock && notes.anySounding())
            endSoundingNotes (*trackPtr, 0);

        notes.sentThisBlock = false;
    }

    midiWritten = false;
}
