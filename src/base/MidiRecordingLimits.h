#pragma once

// The most MIDI events one track keeps from a recording. A stream beyond it (100,000 messages a
// second over a 600 s loop would take gigabytes) is dropped from there on; a dense controller
// sweep at 400 events a second still fills a whole 600 s loop. A track's MIDI file is read up to
// the same bound.
constexpr int maxRecordedMidiEventsPerTrack = 250000;
