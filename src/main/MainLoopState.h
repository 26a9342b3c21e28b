#pragma once

#include "main/LoopDialogs.h"
#include "main/LoopRules.h"
#include "main/LoopWriteWorker.h"

#include <cstdint>
#include <map>
#include <memory>

// What the main controller keeps about the current loop beyond the members of the main table:
// the files it must not lose, what has been written, and the background writer. Message thread.
struct MainLoopState
{
    // A track whose audio file could not be read when its loop was loaded, and which holds the
    // silent stand-in of that length: saves keep the file (see ProjectSnapshot::Track) until the
    // user records into the track.
    struct UnreadAudio
    {
        juce::String name; // as "project.xml" names it
        juce::File source; // where the file is now
        int lengthSamples = 0;
    };

    std::map<int, UnreadAudio> unreadAudio; // by track index

    // A folder holding unread files moved: they are found under the new one.
    void moveUnreadSources (const juce::File& from, const juce::File& to)
    {
        for (auto& entry : unreadAudio)
            if (entry.second.source.isAChildOf (from))
                entry.second.source = to.getChildFile (entry.second.source.getRelativePathFrom (from));
    }

    // Moved by every markDirty; with the engine's own figures it tells whether anything changed.
    std::uint64_t changes = 0;
    // What the current loop folder holds, and what was last written anywhere (a save or the
    // recovery snapshot). The first is taken once a loop is current.
    loopRules::ChangeMark saved, written;
    bool savedTaken = false;

    // The last loadProject left a track without its audio or MIDI.
    bool lastLoadIncomplete = false;

    // The recovery snapshot waits for the user: its offer is showing or was put off with Escape,
    // its restore failed, or its loop could not be opened. Until that is decided it is set aside,
    // never overwritten or deleted.
    bool recoveryUndecided = false;

    // What the running background write is for, the change mark it was taken at and, for a
    // recovery snapshot, the loop it belongs to.
    enum class Write
    {
        none,
        scratch,
        recovery
    };

    Write running = Write::none;
    loopRules::ChangeMark runningMark;
    juce::String runningTarget;

    std::unique_ptr<LoopDialogs> dialogs = makeAlertLoopDialogs();
    std::unique_ptr<LoopWriteWorker> writer; // made on first use; waits for its job when destroyed
};
