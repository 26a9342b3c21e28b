#pragma once

#include "base/TamboJuce.h"

// Small guards of our own in front of the framework's readers. Those readers trust what they
// read: the XML reader obeys DOCTYPE entities (recursive ones, external files) and recurses
// without a depth bound, the JSON parser recurses without a bound, the WAV reader believes the
// sizes and counts in metadata chunks, and the MIDI file reader divides by a SMPTE division of 0.
// Everything that comes from outside (loop folders, zips, feeds, the settings file, controls
// files) passes one of these checks before a framework reader sees it. All functions run on
// any thread.

namespace tambo
{
    // Text from outside made safe for one line of the log or of an error: line breaks, other
    // control characters and the Unicode line separators are written as escapes ("\n", "\r",
    // "\t", "\x1b", "\u2028"), so that a file name, a zip entry or a server's text can never
    // start a line of its own.
    juce::String oneLine (const juce::String& text);
}

namespace tambo::guards
{
    // True for an existing regular file (a link is followed): never a FIFO, a device or a folder,
    // which a reader could wait on or read without end.
    bool isRegularFile (const juce::File& file);

    // What a folder entry is by itself (lstat): a link is a link whatever it points at, or
    // whether it points anywhere. Deciding what to carry, pack or remove asks this, so that
    // nothing is ever followed out of a folder.
    enum class EntryKind
    {
        missing,
        regularFile,
        folder,
        link,
        other // a FIFO, a device, a socket
    };

    EntryKind entryKind (const juce::File& file);

    // Reads a whole regular file of at most maxBytes. The error ends with the path.
    juce::Result readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

    //==============================================================================
    struct XmlLimits
    {
        int maxDepth = 16;        // elements inside elements
        int maxElements = 4096;   // elements in the whole document
    };

    // Refuses a document that declares anything ("<!DOCTYPE", "<!ENTITY"; comments and CDATA
    // sections are fine), nests elements deeper than the limit or holds more elements than the
    // limit. One pass over the bytes, no recursion. The error is the reason, without a path.
    juce::Result checkXml (const char* text, size_t numBytes, const XmlLimits& limits);

    // Reads a regular file of at most maxBytes, checks it with checkXml and parses what was read.
    // Null when any step fails: refusal is then a one-line error ending with the path when the
    // file could not be read or the check refused it, and empty when the text passed but is not
    // well-formed XML (callers word that themselves, as they do a root element not theirs).
    std::unique_ptr<juce::XmlElement> parseXmlFile (const juce::File& file, juce::int64 maxBytes,
                                                    const XmlLimits& limits, juce::String& refusal);

    //==============================================================================
    // Refuses JSON text whose arrays and objects nest deeper than maxDepth (strings and their
    // escapes are skipped). The error is the reason, without a source.
    juce::Result checkJsonNesting (const juce::String& text, int maxDepth);

    // checkJsonNesting, then the framework's parser.
    juce::Result parseJson (const juce::String& text, int maxDepth, juce::var& result);

    //==============================================================================
    // What the RIFF walk found out about a WAV file.
    struct WavLayout
    {
        int formatTag = 0;          // 1 integer PCM, 3 float, 0xfffe extensible
        int numChannels = 0;
        int bitsPerSample = 0;
        double sampleRate = 0.0;
        juce::int64 dataStart = 0;  // byte offset of the samples
        juce::int64 dataBytes = 0;
        bool isWav = false;         // the file starts as a WAV file (its refusal is then a damage)
    };

    // Walks the RIFF chunk list of a WAV file before the framework's reader sees it: the RIFF
    // (or RF64) size within the file, every chunk inside it, one format chunk before one data
    // chunk, a format the reader handles (integer PCM of 8, 16, 24 or 32 bits or 32-bit float,
    // 1 to 64 channels), the counts in "smpl" and "cue " chunks within what the chunk can hold,
    // the sub-chunks of a "LIST" inside it, and a bounded amount of metadata. The stream is left
    // at an unspecified position. The error is the reason, without a path.
    juce::Result checkWav (juce::InputStream& stream, WavLayout& layout);

    //==============================================================================
    // The largest AIFF, FLAC or Ogg Vorbis file read: the framework's FLAC reader keeps byte
    // offsets in an int, and a compressed file with no stated length is decoded whole once to
    // find it.
    constexpr juce::int64 maxCompressedAudioBytes = 0x7fffffffLL;

    // Walks the chunks of an AIFF (or AIFC) file before the framework's reader sees it: the FORM
    // size within the file, every chunk inside it, one common chunk (1 to 64 channels of 8, 16,
    // 24 or 32 bits, uncompressed or 32-bit float, a sample rate the reader understands) before
    // one sound data chunk whose samples start inside it, marker and comment counts within what
    // their chunks hold, and a bounded amount of metadata (the reader allocates what an
    // instrument chunk claims and reads to the end of the file for a short category chunk; with
    // over 5,760 bytes a frame it never ends). isAiff tells whether the file starts as one. The
    // error is the reason, without a path.
    juce::Result checkAiff (juce::InputStream& stream, bool& isAiff);

    // Checks a FLAC file's start before the framework's reader sees it: an optional ID3v2 tag,
    // the "fLaC" marker and a stream information block first, stating 1 to 8 channels of 4 to 32
    // bits, a sample rate and block sizes of 16 to 65,535 samples (the reader sizes its buffer
    // from them). isFlac tells whether the file starts as one. The error is the reason, without
    // a path.
    juce::Result checkFlac (juce::InputStream& stream, bool& isFlac);

    // Walks the pages of an Ogg file before the framework's reader sees it: every page whole and
    // inside the file, all of one logical stream that starts with a Vorbis identification header
    // (1 to 255 channels, a sample rate). The reader takes its channel count from the first
    // stream of a chained or multiplexed file and then copies that many channels out of every
    // later one, past the end of a stream with fewer; such files are refused. isOgg tells whether
    // the file starts as one. The error is the reason, without a path.
    juce::Result checkOggVorbis (juce::InputStream& stream, bool& isOgg);

    //==============================================================================
    // Checks a Standard MIDI File held in memory before the framework's reader sees it: a
    // header it can read, a time division that is not zero (in either form, ticks per quarter
    // note or SMPTE ticks per frame), track chunks inside the data, and at most maxEvents
    // events in all (counted the way the framework's reader splits them). The error is the
    // reason, without a path; wellFormed tells a file that is not a readable MIDI file at all
    // (false) from one that is refused for what it holds (true).
    juce::Result checkMidiFile (const void* data, size_t numBytes, int maxEvents, bool& wellFormed);
}
