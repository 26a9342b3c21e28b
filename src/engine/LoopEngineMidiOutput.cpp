#include "engine/LoopEngine.h"
#include "engine/MidiOutputChannel.h"

#include "base/DevLog.h"
#include "base/FailureNotes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#if JUCE_LINUX
 #include <sys/resource.h>
 #include <unistd.h>
#endif

// The per-device MIDI output queues with their sender thread, and what a playing track sends to
// its output. The audio thread only ever writes into a channel's preallocated queue and never
// wakes anyone; the sender thread takes the records and sends each event itself when it is due.
//
// When the sender looks: a block's events are due midiSendDelayMs after the block wrote them,
// and the sender looks at the queues every midiSenderPollMs (less than that delay) while records
// may come, so it finds each record before its first event is due. Records may come while a
// block says so (it sent MIDI, or a track that sends to an open output plays, records, is armed
// or left notes sounding: what can start sending without the message thread) and for a while
// after the message thread woke the sender (everything else that starts a track sending is the
// message thread's doing: a press, play all, a loaded loop, an output chosen). Otherwise the
// sender sleeps until the next event it holds is due, or until it is woken.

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

    // The sender's way to a device: the schedule hands it each event when it is due.
    void sendEvent (LoopEngine::MidiOutputChannel& channel, const juce::uint8* data, int size, const MidiSendTime& time)
    {
        channel.output->sendNow (data, size, time);
    }

    // Whether a track may write MIDI to its output in a coming block without the message thread
    // asking for anything first. The caller holds engineLock.
    bool maySendMidiSoon (const LoopEngine::Track& track) noexcept
    {
        if (track.midiOutputSerial.load() == 0)
            return false;

        if (track.sentMidiNotes.anySounding())
            return true;

        const int state = track.state.load();

        if (state == LoopEngine::Armed || state == LoopEngine::Recording || state == LoopEngine::Overdub)
            return true;

        return (state == LoopEngine::Playing || track.playAtNextBar.load()) && track.recordedMidi.getNumEvents() > 0;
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
   #if JUCE_LINUX
    // Not a real-time thread (the system refused one): at least ahead of the ordinary ones where
    // the system allows it; where it does not, it stays as it is.
    if (! isRealtime())
        setpriority (PRIO_PROCESS, (id_t) gettid(), -10);
   #endif

    double wakeAtMs = std::numeric_limits<double>::infinity();

    while (! threadShouldExit())
    {
        const bool woken = engine.midiSendWakeup.waitUntil (wakeAtMs);

        // A pass that ran out of memory loses what it was sending; the sender goes on, and looks
        // again soon.
        if (! tambo::runNotingFailure ("the MIDI sender dropped events it was sending", [&]
                                       { wakeAtMs = engine.runMidiSender (woken); }))
            wakeAtMs = juce::Time::getMillisecondCounterHiRes() + midiSenderPollMs;
    }

    tambo::runNotingFailure ("the MIDI sender dropped events it was sending", [this]
                             { engine.finishMidiSender(); });
}

void LoopEngine::startMidiSender()
{
    // Reserved here, before the first block, so that the audio thread never grows it; and room
    // for what the sender holds at a time in the usual run of things.
    midiBlockEvents.ensureSize ((size_t) maxBlockEventBytes);
    senderChannels.reserve (16);
    senderClosing.reserve (16);
    midiSchedule.reserve (4096, 16);

    // Last: every member the sender thread touches exists by now. Real-time at the lowest
    // priority: ahead of every ordinary thread, so that a busy machine does not make the events
    // late, and behind any audio thread.
    juce::Thread::RealtimeOptions options;
    options.priority = 0;

    if (! midiSenderThread.startRealtimeThread (options))
        midiSenderThread.startThread (juce::Thread::Priority::highest);
}

void LoopEngine::stopMidiSender()
{
    midiSenderThread.signalThreadShouldExit();
    midiSendWakeup.wake();
    midiSenderThread.stopThread (2000);

    std::map<juce::String, std::shared_ptr<MidiOutputChannel>> closing;
    std::vector<std::shared_ptr<MidiOutputChannel>> closed;

    {
        const juce::ScopedLock sl (engineLock);
        numBlockMidiOutputs = 0;
    }

    {
        const juce::ScopedLock sl (midiOutputsLock);
        closing.swap (midiOutputs);
        closed.swap (closedMidiOutputs);
    }

    // The devices close here, outside the lock; the sender has sent what they held.
}

void LoopEngine::wakeMidiSender() noexcept
{
    midiSendWakeup.wake();
}

double LoopEngine::runMidiSender (bool woken)
{
    senderWakeUps.fetch_add (1, std::memory_order_relaxed);

    if (woken)
        senderWatchUntilMs = juce::Time::getMillisecondCounterHiRes() + midiSenderWatchMs;

    drainMidiSenders();
    sendDueMidi();

    // A closed output goes once nothing for it is left to send (the device closes here).
    senderClosing.erase (std::remove_if (senderClosing.begin(), senderClosing.end(),
                                         [this] (const auto& channel) { return ! midiSchedule.holdsEventsFor (*channel); }),
                         senderClosing.end());

    const double now = juce::Time::getMillisecondCounterHiRes();
    const double next = midiSchedule.getNextDueMs() + midiSendToleranceMs;

    if (senderChannels.empty())
        return next;

    const bool recordsMayCome = now < senderWatchUntilMs || now - midiActiveAtMs.load (std::memory_order_relaxed) < midiSenderWatchMs;
    return std::min (next, now + (recordsMayCome ? midiSenderPollMs : midiSenderIdleMs));
}

void LoopEngine::finishMidiSender()
{
    drainMidiSenders();

    // What is left is due within a few milliseconds (the note-offs of the engine's end); anything
    // due later than this goes at once.
    const double giveUpAtMs = juce::Time::getMillisecondCounterHiRes() + 100.0;

    for (;;)
    {
        sendDueMidi();

        if (midiSchedule.isEmpty())
            break;

        if (juce::Time::getMillisecondCounterHiRes() >= giveUpAtMs)
        {
            while (midiSchedule.sendNextDue (std::numeric_limits<double>::infinity(), sendEvent))
            {
            }

            break;
        }

        midiSendWakeup.waitUntil (std::min (midiSchedule.getNextDueMs(), giveUpAtMs));
    }

    senderChannels.clear();
    senderClosing.clear();
}

void LoopEngine::drainMidiSenders()
{
    // The lock is taken only when the message thread changed something.
    if (const auto changes = midiOutputsChanges.load(); changes != senderChangesTaken)
    {
        const juce::ScopedLock sl (midiOutputsLock);
        const auto taken = midiOutputsChanges.load();

        // Room first: a pass that runs out of memory here takes nothing, and the next one takes
        // it all.
        senderChannels.reserve (midiOutputs.size());
        senderClosing.reserve (senderClosing.size() + closedMidiOutputs.size());

        senderChannels.clear();

        for (auto& entry : midiOutputs)
            if (entry.second != nullptr)
                senderChannels.push_back (entry.second);

        for (auto& channel : closedMidiOutputs)
            senderClosing.push_back (std::move (channel));

        closedMidiOutputs.clear();
        senderNoteOffs.swap (handedNoteOffs);
        senderChangesTaken = taken;
    }

    int dropped = 0;

    for (auto& channel : senderChannels)
    {
        channel->drainInto (midiSchedule);
        dropped += channel->droppedBlocks.load();
    }

    // What the block wrote before it stopped finding a closed output.
    for (auto& channel : senderClosing)
        channel->drainInto (midiSchedule);

    // Note-offs handed over go after everything their output's queue held when they were
    // handed over, at the earliest when the message thread's own write would have been due.
    for (auto& handed : senderNoteOffs)
    {
        MidiOutputChannel* channel = nullptr;

        for (auto* list : { &senderChannels, &senderClosing })
            for (auto& c : *list)
                if (c->serial == handed.serial)
                    channel = c.get();

        if (channel == nullptr || channel->output == nullptr)
            continue;

        const double dueMs = std::max (handed.handedAtMs + midiSendDelayMs, channel->lastDueMs);
        const MidiSendTime time { dueMs, dueMs, handed.sampleRate, 0 };
        channel->lastDueMs = dueMs;

        handed.notes.forEachSounding ([&] (int c, int note)
        {
            const juce::uint8 noteOff[3] = { (juce::uint8) (0x80 | c), (juce::uint8) note, 0 };
            midiSchedule.add (*channel, time, noteOff, 3);
        });
    }

    senderNoteOffs.clear();

    const int reported = droppedBlocksReported.exchange (dropped);

    if (dropped > reported)
        devLog ("MIDI out: dropped " + juce::String (dropped - reported) + " block(s) (sender FIFO full)");
}

void LoopEngine::sendDueMidi()
{
    // The sender wakes a little after an event is due and sends with it those due a little
    // later: every event goes within the tolerance of its time, and events close together cost
    // one wake-up (each is a system call and a switch of threads).
    while (midiSchedule.sendNextDue (juce::Time::getMillisecondCounterHiRes() + midiSendToleranceMs, sendEvent))
    {
    }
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
            ++midiOutputsChanges;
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
        wakeMidiSender();
    }

    return result;
}

std::uint64_t LoopEngine::openMidiOutputSerial (const juce::String& device)
{
    openMidiOutput (device);
    const auto serial = findMidiOutputSerial (device);

    // A track is about to send to it.
    if (serial != 0)
        wakeMidiSender();

    return serial;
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
                ++midiOutputsChanges;
            }
        }
    }

    forgetBlockMidiOutputs (removed);

    // The block no longer writes to them: the sender sends what they still hold and then lets
    // go of them, and the devices close on its thread. Closing one is the driver's business and
    // may take its time; the message thread does not wait for it.
    removed.erase (std::remove (removed.begin(), removed.end(), nullptr), removed.end());

    if (! removed.empty())
    {
        {
            const juce::ScopedLock sl (midiOutputsLock);

            for (auto& channel : removed)
                closedMidiOutputs.push_back (std::move (channel));

            ++midiOutputsChanges;
        }

        wakeMidiSender();
    }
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

            // Every record of a block starts at the same time, which tells the sender which
            // records belong to one block. A write from outside a block (the message thread's)
            // starts now. With no device running (a track removed or the engine going after the
            // device stopped) the events still go: they are note-offs due at once.
            double startMs = midiBlockStartMs;

            if (! midiInBlock || startMs <= 0.0)
                startMs = juce::Time::getMillisecondCounterHiRes() + midiSendDelayMs;

            if (midiInBlock)
                midiBlockStartMs = startMs;

            written = channel->writeBlock (events, startMs, getWorkingRate());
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

    midiInBlock = true;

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
    // Never waits for the sender: what a full queue cannot take is handed over to it, and it
    // sends that after what the queue holds.
    std::vector<HandedNoteOffs> handed;
    bool wrote = false;

    // Room made before engineLock is taken (this may be the thread that stops the device, so
    // the list is read under its own lock).
    {
        const juce::ScopedLock tl (trackListLock);
        handed.reserve (only != nullptr ? 1 : tracks.size());
    }

    {
        const juce::ScopedLock sl (engineLock);
        const double now = juce::Time::getMillisecondCounterHiRes();

        auto end = [this, &handed, now] (Track& track)
        {
            endSoundingNotes (track, 0);
            auto& notes = track.sentMidiNotes;

            // (A track added meanwhile has no notes sounding yet.)
            if (notes.anySounding() && handed.size() < handed.capacity())
            {
                handed.push_back ({ notes.outputSerial, notes, now, getWorkingRate() });
                notes.clear();
                notes.outputSerial = 0;
            }
        };

        if (only != nullptr)
            end (*only);
        else
            for (auto& track : tracks)
                end (*track);

        wrote = std::exchange (midiWritten, false);
    }

    if (! handed.empty())
    {
        const juce::ScopedLock sl (midiOutputsLock);
        handedNoteOffs.insert (handedNoteOffs.end(), handed.begin(), handed.end());
        ++midiOutputsChanges;
    }

    if (wrote || ! handed.empty())
        wakeMidiSender();
}

void LoopEngine::finishTrackMidiBlock()
{
    midiInBlock = true;
    bool active = false;

    for (auto& trackPtr : tracks)
    {
        auto& notes = trackPtr->sentMidiNotes;

        if (! notes.sentThisBlock && notes.anySounding())
            endSoundingNotes (*trackPtr, 0);

        notes.sentThisBlock = false;
        active = active || maySendMidiSoon (*trackPtr);
    }

    // Read by the sender, which looks at the queues while blocks say this (instead of being
    // woken: a system call).
    if ((active || midiWritten) && numBlockMidiOutputs > 0)
        midiActiveAtMs.store (juce::Time::getMillisecondCounterHiRes(), std::memory_order_relaxed);

    midiWritten = false;
    midiInBlock = false;
    midiBlockStartMs = 0.0;
}
