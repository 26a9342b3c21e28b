/*
 * Feeds the loop reader hand-built and damaged project descriptions, audio files and MIDI files.
 * Each must be refused with a one-line error ending in the file's path, or read with bounded,
 * finite results. Builders in the anonymous namespaces put RIFF, AIFF and Standard MIDI bytes
 * together chunk by chunk, with whatever sizes a case claims. writeBytes puts them on disk under a
 * name whose extension picks the format. Each table-driven test loops its cases through
 * readProjectXml, readTrackAudio or readMidiSidecar, then puts a FIFO under the same name to check
 * that no read waits on it.
 */
#include "project/TrackFiles.h"
#include "base/DevLog.h"
#include "AudioFileMakers.h"
#include "StorageTestHelpers.h"

#include <sys/stat.h>

// Crafted loop files: each must be refused (or read safely) quickly, without a crash, a hang or
// a pile of memory, with a one-line error that names the file.

using namespace storagetest;

namespace
{
    // Deletes any file first because mkfifo fails when the path exists. The FIFO has no writer, so
    // anything that opened it for reading would wait.
    juce::File makeFifo (const juce::File& file)
    {
        file.deleteFile();
        EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        return file;
    }

    // Checks the shape every refusal shares: the expected phrase somewhere, the file's full path
    // at the very end, and no carriage return or line feed, so the message stays one log line.
    void expectRefusalNamingTheFile (const juce::String& error, const juce::String& part, const juce::File& file)
    {
        EXPECT_TRUE (error.contains (part)) << error;
        EXPECT_TRUE (error.endsWith (file.getFullPathName())) << error;
        EXPECT_FALSE (error.containsAnyOf ("\r\n")) << error;
    }

    //==============================================================================
    // Files of chunks (RIFF little-endian, AIFF big-endian) put together chunk by chunk, with
    // whatever sizes a test wants to claim.
    template <typename Builder, bool bigEndian>
    struct ChunkBuilder
    {
        // The chunks written so far, in order; wrap puts them after the outer header.
        juce::MemoryOutputStream body;

        // Keeps only the low 32 bits, so a claimed size of 0xffffffff is written as four 0xff
        // bytes, in the byte order the template argument picks.
        static void writeSize (juce::MemoryOutputStream& out, juce::int64 size)
        {
            const auto value = (int) (juce::uint32) size;

            if (bigEndian)
                out.writeIntBigEndian (value);
            else
                out.writeInt (value);
        }

        // Appends a chunk and returns the derived builder so calls chain. A negative claimedSize
        // means the real size. A given one is written as is and the data follows unchanged, so the
        // claim can disagree with what follows.
        Builder& chunk (const char* type, const juce::MemoryBlock& data, juce::int64 claimedSize = -1)
        {
            body.write (type, 4);
            writeSize (body, claimedSize >= 0 ? claimedSize : (juce::int64) data.getSize());
            body.write (data.getData(), data.getSize());

            // The pad byte that keeps chunks on even offsets is added only for an odd real size
            // with no claim: 3 bytes of data become 4 + 4 + 3 + 1 = 12 bytes.
            if ((data.getSize() & 1) != 0 && claimedSize < 0)
                body.writeByte (0);

            return static_cast<Builder&> (*this);
        }

        // The outer chunk: its name, its size (the body's, plus what a test adds) and its type.
        juce::MemoryBlock wrap (const char* outer, const char* type, juce::int64 extraSize) const
        {
            juce::MemoryOutputStream file;
            file.write (outer, 4);
            // The 4 counts the form type written after the size. extraSize shifts only the claim:
            // finish (100) claims 100 bytes the file lacks, and finish (-4) leaves the last 4 body
            // bytes outside the outer chunk.
            writeSize (file, (juce::int64) body.getDataSize() + 4 + extraSize);
            file.write (type, 4);
            file.write (body.getData(), body.getDataSize());
            return file.getMemoryBlock();
        }
    };

    // Builds WAVE files, whose sizes and sample fields are little-endian.
    struct RiffBuilder : ChunkBuilder<RiffBuilder, false>
    {
        // Writes a fmt chunk whose byte rate and block align are derived from the arguments:
        // format (2, 16) at 48000 gives 192000 bytes a second and 4 bytes a frame. formatTag 1 is
        // integer PCM and 3 is float; the tests use other tags to mark compressed data.
        RiffBuilder& format (int channels, int bitsPerSample, int formatTag = 1, int rate = 48000)
        {
            juce::MemoryOutputStream fmt;
            fmt.writeShort ((short) formatTag);
            fmt.writeShort ((short) channels);
            fmt.writeInt (rate);
            fmt.writeInt (rate * channels * bitsPerSample / 8);
            fmt.writeShort ((short) (channels * bitsPerSample / 8));
            fmt.writeShort ((short) bitsPerSample);
            return chunk ("fmt ", fmt.getMemoryBlock());
        }

        // Writes the values as little-endian 16-bit samples in one data chunk. Channels
        // interleave, so for stereo the values alternate left and right.
        RiffBuilder& samples16 (std::initializer_list<short> values)
        {
            juce::MemoryOutputStream data;

            for (auto v : values)
                data.writeShort (v);

            return chunk ("data", data.getMemoryBlock());
        }

        // Wraps the chunks in RIFF/WAVE; extraRiffSize changes only the claimed size, never the
        // bytes.
        juce::MemoryBlock finish (juce::int64 extraRiffSize = 0) const
        {
            return wrap ("RIFF", "WAVE", extraRiffSize);
        }
    };

    // Little-endian 32-bit words, padded with zero bytes up to padTo. A table can thus claim more
    // entries than the padded chunk holds, e.g. 0x7fffffff cue points in 28 bytes.
    juce::MemoryBlock ints (std::initializer_list<juce::uint32> values, size_t padTo = 0)
    {
        juce::MemoryOutputStream out;

        for (auto v : values)
            out.writeInt ((int) v);

        while (out.getDataSize() < padTo)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    juce::MemoryBlock text (const char* t)
    {
        // The string's bytes without its terminating zero.
        return juce::MemoryBlock (t, std::strlen (t));
    }

    // "adtl" list entries: type, size, data.
    juce::MemoryBlock adtl (const char* type, juce::uint32 size, const juce::MemoryBlock& data)
    {
        juce::MemoryOutputStream out;
        out.write ("adtl", 4);
        out.write (type, 4);
        // The claimed size comes from the caller and is not checked against data. A label can thus
        // claim fewer bytes than its 4-byte id, or more than its list holds.
        out.writeInt ((int) size);
        out.write (data.getData(), data.getSize());
        return out.getMemoryBlock();
    }

    bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, juce::String& error)
    {
        // A sample limit of 1 << 30 means only the structure checks, not the limit, refuse these
        // files; the third argument is passed as 0.
        return readTrackAudio (file, 1 << 30, 0, audio, error);
    }

    //==============================================================================
    // Standard MIDI files byte by byte.
    void writeBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        // Most significant byte first, as Standard MIDI headers need; bytes picks the width, 2 or
        // 4 here.
        for (int i = bytes; --i >= 0;)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    // Writes a format 1 header (length 6, track count, division), then one MTrk chunk per track,
    // each with its real length.
    juce::MemoryBlock smf (int division, const std::vector<juce::MemoryBlock>& tracks)
    {
        juce::MemoryOutputStream out;
        out.write ("MThd", 4);
        writeBigEndian (out, 6, 4);
        writeBigEndian (out, 1, 2);
        writeBigEndian (out, (juce::uint32) tracks.size(), 2);
        writeBigEndian (out, (juce::uint32) division, 2);

        for (auto& track : tracks)
        {
            out.write ("MTrk", 4);
            writeBigEndian (out, (juce::uint32) track.getSize(), 4);
            out.write (track.getData(), track.getSize());
        }

        return out.getMemoryBlock();
    }

    // One note-on every `step` ticks from `start`, with running status.
    juce::MemoryBlock noteTrack (int count, int start, int step, int note)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < count; ++i)
        {
            out.writeByte ((char) (i == 0 ? start : step)); // ticks below 128: one byte
            // Only the first event carries the note-on status byte. Later events reuse it by
            // running status, so each adds three bytes: delta, note and velocity 64.
            if (i == 0)
                out.writeByte ((char) 0x90);
            out.writeByte ((char) note);
            out.writeByte ((char) 64);
        }

        // Delta 0, then the end-of-track meta event that closes the track.
        const unsigned char endOfTrack[] = { 0, 0xff, 0x2f, 0 };
        out.write (endOfTrack, sizeof (endOfTrack));
        return out.getMemoryBlock();
    }

    // Each change is a one-byte delta (so it must stay below 128) and a set-tempo meta event. Its
    // three data bytes hold the microseconds per quarter note, most significant first.
    juce::MemoryBlock tempoTrack (std::initializer_list<std::pair<int, int>> changes) // (delta ticks, us per quarter)
    {
        juce::MemoryOutputStream out;

        for (auto [delta, micros] : changes)
        {
            out.writeByte ((char) delta);
            const unsigned char tempo[] = { 0xff, 0x51, 3, (unsigned char) (micros >> 16), (unsigned char) (micros >> 8), (unsigned char) micros };
            out.write (tempo, sizeof (tempo));
        }

        const unsigned char endOfTrack[] = { 0, 0xff, 0x2f, 0 };
        out.write (endOfTrack, sizeof (endOfTrack));
        return out.getMemoryBlock();
    }

    juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        // Deletes first, so a FIFO left at the path by an earlier step becomes a regular file
        // again.
        file.deleteFile();
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
}

//==============================================================================
TEST (HostileFiles, ProjectXmlWithADoctypeOrDeepNestingIsRefusedBeforeParsing)
{
    auto base = freshFolder ("base");
    // The secret file lies two folders above the project file, which the third case reaches with
    // ../../.
    writeText (base.getChildFile ("outside/secret.dtd"), "<!ENTITY secret \"top secret\">");
    auto folder = base.getChildFile ("loops/Jam");
    folder.createDirectory();
    auto file = folder.getChildFile ("project.xml");

    // A valid document that uses the entity &x; in an attribute, so each DOCTYPE case has
    // something to expand.
    const juce::String root ("<tambourwhirl-project sampleRate=\"48000\"><tracks><track index=\"1\" midiInDeviceId=\"&x;\"/></tracks></tambourwhirl-project>");

    struct Case { const char* name; juce::String text; const char* errorPart; };
    // The four DOCTYPE cases all expect the phrase DOCTYPE, whether they declare an internal
    // subset, an external id or a large expansion. 30000 nested elements and the floods of track
    // elements each expect their own message; the last case uses maxProjectTracks + 1.
    const Case cases[] = {
        { "recursive entity (a stack overflow)",
          "<?xml version=\"1.0\"?><!DOCTYPE tambourwhirl-project [<!ENTITY x \"&x;&x;\">]>" + root, "DOCTYPE" },
        { "external entity without end",
          "<!DOCTYPE tambourwhirl-project SYSTEM \"/dev/zero\">" + root, "DOCTYPE" },
        { "text from outside the loop folder",
          "<!DOCTYPE tambourwhirl-project SYSTEM \"../../outside/secret.dtd\">" + root.replace ("&x;", "&secret;"), "DOCTYPE" },
        { "quadratic expansion",
          "<!DOCTYPE tambourwhirl-project [<!ENTITY x \"" + juce::String::repeatedString ("y", 300) + "\">]>"
              + root.replace ("&x;", juce::String::repeatedString ("&x;", 300)), "DOCTYPE" },
        { "30,000 levels (a stack overflow)",
          "<tambourwhirl-project>" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)
              + "</tambourwhirl-project>", "nested deeper than" },
        { "882,990 track elements, cut down",
          "<tambourwhirl-project><tracks>" + juce::String::repeatedString ("<track index=\"1\"/>", 5000)
              + "</tracks></tambourwhirl-project>", "elements" },
        { "more track elements than tracks",
          "<tambourwhirl-project><tracks>" + juce::String::repeatedString ("<track index=\"1\"/>", maxProjectTracks + 1)
              + "</tracks></tambourwhirl-project>", "too many track elements" },
    };

    for (auto& c : cases)
    {
        file.replaceWithText (c.text);
        auto manifest = readProjectXml (file);
        EXPECT_FALSE (manifest.ok) << c.name;
        // A refusal must also leave no partly read tracks behind.
        EXPECT_TRUE (manifest.tracks.empty()) << c.name;
        expectRefusalNamingTheFile (manifest.error, c.errorPart, file);
    }

    // A FIFO in the description's place is never opened for reading (that would wait forever).
    makeFifo (file);
    auto manifest = readProjectXml (file);
    EXPECT_FALSE (manifest.ok);
    // The FIFO case expects the file-type message rather than a parse error.
    expectRefusalNamingTheFile (manifest.error, "not a regular file", file);
}

TEST (HostileFiles, ProjectRatesAreClampedToWhatADeviceRuns)
{
    auto folder = freshFolder();
    // A lengthSamples of 2147483647 must be clamped to 600 seconds at the rate that was read.
    const juce::String track ("<tracks><track index=\"1\" lengthSamples=\"2147483647\"/></tracks>");

    struct Case { const char* rate; double expectedRate; int expectedLength; };
    // Rates outside the limits clamp to minProjectSampleRate or maxProjectSampleRate. Negative or
    // infinite rates read as 0, with the length clamped as at 48000. "96000" keeps 600 * 96000 =
    // 57,600,000 samples, while "-5" gives a rate of 0 and 600 * 48000 = 28,800,000.
    const Case cases[] = {
        { "1e300", maxProjectSampleRate, 600 * (int) maxProjectSampleRate },
        { "1", minProjectSampleRate, 600 * (int) minProjectSampleRate },
        { "96000", 96000.0, 600 * 96000 },
        { "-5", 0.0, 600 * 48000 },
        { "inf", 0.0, 600 * 48000 },
    };

    for (auto& c : cases)
    {
        auto file = folder.getChildFile ("project.xml");
        file.replaceWithText ("<tambourwhirl-project sampleRate=\"" + juce::String (c.rate) + "\">" + track + "</tambourwhirl-project>");
        auto manifest = readProjectXml (file);
        ASSERT_TRUE (manifest.ok) << manifest.error;
        EXPECT_EQ (manifest.sampleRate, c.expectedRate) << c.rate;
        ASSERT_EQ (manifest.tracks.size(), 1u);
        EXPECT_EQ (manifest.tracks[0].lengthSamples, c.expectedLength) << c.rate;
    }
}

//==============================================================================
TEST (HostileFiles, WavWhoseChunksDoNotAddUpIsRefused)
{
    auto folder = freshFolder();
    auto file = folder.getChildFile ("track-01.wav");
    // 0xffffffff, the largest size a 32-bit field can claim.
    const auto fourGigs = (juce::int64) 0xffffffffLL;

    struct Case { const char* name; juce::MemoryBlock bytes; const char* errorPart; };
    // In the smpl case the loop count is the eighth word, claiming 0x7fffffff loops in a 60-byte
    // chunk. In the last case a 0-byte JUNK chunk is added, then finish (-4) ends the RIFF before
    // that chunk's size field, leaving only its name inside.
    const Case cases[] = {
        { "last chunk claims 4 GB (the reader loops forever)",
          RiffBuilder().format (1, 16).samples16 ({ 1, 2 }).chunk ("LIST", adtl ("labl", 8, ints ({ 1, 0 })), fourGigs).finish(),
          "claims 4294967295 bytes" },
        { "smpl claims 2^31-1 loops",
          RiffBuilder().format (1, 16).chunk ("smpl", ints ({ 0, 0, 0, 60, 0, 0, 0, 0x7fffffff, 0 }, 60)).samples16 ({ 1 }).finish(),
          "\"smpl\" chunk claims more entries" },
        { "cue claims 2^31-1 points",
          RiffBuilder().format (1, 16).chunk ("cue ", ints ({ 0x7fffffff }, 28)).samples16 ({ 1 }).finish(),
          "\"cue \" chunk claims more entries" },
        { "label shorter than its id (the reader takes the rest of the file as text)",
          RiffBuilder().format (1, 16).chunk ("LIST", adtl ("labl", 2, text ("ab"))).samples16 ({ 1 }).finish(),
          "\"labl\" too short" },
        { "label beyond its list",
          RiffBuilder().format (1, 16).chunk ("LIST", adtl ("labl", 400, ints ({ 1 }))).samples16 ({ 1 }).finish(),
          "runs past its chunk" },
        { "data chunk past the end",
          RiffBuilder().format (1, 16).chunk ("data", ints ({ 0 }), 1000000).finish(),
          "\"data\" claims 1000000 bytes" },
        { "RIFF longer than the file",
          RiffBuilder().format (1, 16).samples16 ({ 1 }).finish (100), "the file holds" },
        { "3000 channels (the reader copies nothing per pass and never ends)",
          RiffBuilder().format (3000, 16).samples16 ({ 1, 2, 3 }).finish(), "3000 channels" },
        { "12-bit samples", RiffBuilder().format (1, 12).samples16 ({ 1 }).finish(), "12-bit" },
        { "compressed samples", RiffBuilder().format (1, 16, 2).samples16 ({ 1 }).finish(), "not supported" },
        { "data before its format", RiffBuilder().samples16 ({ 1 }).format (1, 16).finish(), "before its format" },
        { "no data", RiffBuilder().format (1, 16).finish(), "without format or data" },
        { "a cut-off chunk header", RiffBuilder().format (1, 16).samples16 ({ 1 }).chunk ("JUNK", {}, -1).finish (-4), "cut-off" },
    };

    for (auto& c : cases)
    {
        // Rewritten each pass so every case is read from its own bytes.
        writeBytes (file, c.bytes);
        juce::AudioBuffer<float> audio;
        juce::String error;
        EXPECT_FALSE (readAudio (file, audio, error)) << c.name;
        expectRefusalNamingTheFile (error, c.errorPart, file);
    }

    // A track's FIFO is refused at once instead of holding the reader.
    makeFifo (file);
    juce::AudioBuffer<float> audio;
    juce::String error;
    EXPECT_FALSE (readAudio (file, audio, error));
    // A FIFO gets the plain could-not-read message rather than a structural one, so the exact text
    // is checked.
    EXPECT_EQ (error, "could not read " + file.getFullPathName());
}

TEST (HostileFiles, WavMetadataThatAddsUpIsRead)
{
    auto file = freshFolder().getChildFile ("track-01.wav");
    // Each metadata chunk claims exactly what it holds. smpl has 9 header words plus one 6-word
    // loop, 15 in all. cue holds a count and two 24-byte points, 13 words. The 9-byte label is a
    // 4-byte id plus "intro". The INFO list is 4 + 4 + 4 + 5 = 17 bytes.
    writeBytes (file, RiffBuilder()
                          .format (2, 16)
                          .chunk ("smpl", ints ({ 0, 0, 0, 60, 0, 0, 0, 1, 0, 7, 0, 0, 1, 0, 0 }))
                          .chunk ("cue ", ints ({ 2, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1 }))
                          .chunk ("LIST", adtl ("labl", 9, juce::MemoryBlock ("\x01\0\0\0intro", 9)))
                          .chunk ("LIST", juce::MemoryBlock ("INFOINAM\x05\0\0\0name\0", 17))
                          .samples16 ({ 16384, -16384, 8192, -8192 })
                          .finish());

    juce::AudioBuffer<float> audio;
    juce::String error;
    ASSERT_TRUE (readAudio (file, audio, error)) << error;
    // The four 16-bit values interleave over two channels, making two frames. 16384 / 32768 = 0.5,
    // and the second right sample is -8192 / 32768 = -0.25.
    ASSERT_EQ (audio.getNumSamples(), 2);
    EXPECT_FLOAT_EQ (audio.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (audio.getSample (1, 1), -0.25f);
}

TEST (HostileFiles, FloatSamplesThatAreNotNumbersAreReadAsSilenceAndLogged)
{
    auto file = freshFolder().getChildFile ("track-01.wav");
    // Five 32-bit float samples; format tag 3 below marks them as floats.
    juce::MemoryOutputStream data;

    for (auto v : { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), -0.25f })
        data.writeFloat (v);

    writeBytes (file, RiffBuilder().format (1, 32, 3).chunk ("data", data.getMemoryBlock()).finish());

    juce::AudioBuffer<float> audio;
    juce::String error;
    ASSERT_TRUE (readAudio (file, audio, error)) << error;
    ASSERT_EQ (audio.getNumSamples(), 5);

    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f };

    // The mono file comes back in two channels, each checked against the same values.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (audio.getSample (c, i), expected[i]) << c << " " << i;

    // The three values that are not numbers, counted in each of the two channels, make 6.
    EXPECT_TRUE (getRecentLogText().contains ("6 sample(s) that were not numbers read as silence in " + file.getFullPathName()))
        << getRecentLogText();
}

//==============================================================================
// The other basic formats: AIFF, FLAC and Ogg Vorbis, each behind a walk of its own.
namespace
{
    // Builds AIFF and AIFC files, whose fields are big-endian.
    struct AiffBuilder : ChunkBuilder<AiffBuilder, true>
    {
        // 48 kHz as an 80-bit number, unless the exponent is given.
        AiffBuilder& common (int channels, int bits, const char* compression = nullptr, int exponent = 0x400e)
        {
            juce::MemoryOutputStream comm;
            comm.writeShortBigEndian ((short) channels);
            // The frame count is always written as 2, whatever the sound chunk holds.
            comm.writeIntBigEndian (2);
            comm.writeShortBigEndian ((short) bits);
            comm.writeShortBigEndian ((short) exponent);
            const unsigned char mantissa[] = { 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
            comm.write (mantissa, sizeof (mantissa));

            if (compression != nullptr)
            {
                comm.write (compression, 4);
                comm.writeShort (0); // an empty name
            }

            return chunk ("COMM", comm.getMemoryBlock());
        }

        // SSND starts with an offset and a block size before the samples. A nonzero offset moves
        // the claimed start, e.g. 1000 in a chunk of 4 + 4 + 4 = 12 bytes.
        AiffBuilder& sound (const juce::MemoryBlock& samples, juce::uint32 offset = 0)
        {
            juce::MemoryOutputStream ssnd;
            ssnd.writeIntBigEndian ((int) offset);
            ssnd.writeIntBigEndian (0);
            ssnd.write (samples.getData(), samples.getSize());
            return chunk ("SSND", ssnd.getMemoryBlock());
        }

        AiffBuilder& samples16 (std::initializer_list<short> values)
        {
            juce::MemoryOutputStream data;

            for (auto v : values)
                data.writeShortBigEndian (v);

            return sound (data.getMemoryBlock());
        }

        // formType lets a test write an AIFC form for compressed or float samples.
        juce::MemoryBlock finish (juce::int64 extraFormSize = 0, const char* formType = "AIFF") const
        {
            return wrap ("FORM", formType, extraFormSize);
        }
    };

    juce::MemoryBlock patched (juce::MemoryBlock bytes, const std::function<void (juce::uint8*)>& change)
    {
        // The bytes come in by value, so the caller's good file stays unchanged for the next case.
        change (static_cast<juce::uint8*> (bytes.getData()));
        return bytes;
    }

    juce::MemoryBlock joined (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        juce::MemoryBlock both (a);
        both.append (b.getData(), b.getSize());
        return both;
    }

    juce::MemoryBlock firstBytes (const juce::MemoryBlock& bytes, size_t count)
    {
        // Keeps at most count bytes; asking for more than the file has returns all of it.
        return juce::MemoryBlock (bytes.getData(), juce::jmin (count, bytes.getSize()));
    }
}

TEST (HostileFiles, TheBasicFormatsAreReadAsWavIs)
{
    using audiofiles::Format;
    const auto folder = freshFolder();

    // Every format and channel count must read back as two channels at full length, a mono file's
    // one channel in both.
    for (auto format : { Format::wav, Format::aiff, Format::flac, Format::ogg })
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (audiofiles::extensionOf (format)) + " " + juce::String (channels));
            // 4800 samples, a tenth of a second at the default rate of 48000.
            const auto original = audiofiles::tone (channels, 4800);
            const auto file = writeBytes (folder.getChildFile (juce::String ("take") + audiofiles::extensionOf (format)),
                                          audiofiles::encode (format, original));

            juce::AudioBuffer<float> audio;
            juce::String error;
            ASSERT_TRUE (readAudio (file, audio, error)) << error;
            ASSERT_EQ (audio.getNumSamples(), 4800);

            // Lossless formats to a 16-bit step, Vorbis to what it keeps of a tone.
            const float tolerance = format == Format::ogg ? 0.05f : 1.0f / 16384.0f;

            // Checks every 97th sample from 200 to below 4600. The lossless tolerance of 1 / 16384
            // is two 16-bit steps of 1 / 32768.
            for (int c = 0; c < 2; ++c)
                for (int i = 200; i < 4600; i += 97)
                    ASSERT_NEAR (audio.getSample (c, i), original.getSample (channels == 1 ? 0 : c, i), tolerance) << c << " " << i;
        }
    }

    // A FLAC file may start with an ID3 tag, which the decoder steps over.
    const auto tag = juce::MemoryBlock ("ID3\x04\x00\x00\x00\x00\x00\x04tags", 14);
    // joined puts the tag ahead of the whole encoded file.
    const auto tagged = writeBytes (folder.getChildFile ("tagged.flac"), joined (tag, audiofiles::encode (Format::flac, audiofiles::tone (2, 960))));
    juce::AudioBuffer<float> audio;
    juce::String error;
    EXPECT_TRUE (readAudio (tagged, audio, error)) << error;

    // Float samples that are not numbers are read as silence here too.
    juce::MemoryOutputStream floats;

    for (auto v : { 0.5f, std::numeric_limits<float>::quiet_NaN() })
    {
        juce::uint32 bits = 0;
        // Copies the float's bit pattern so it can be written big-endian, as fl32 AIFC samples are
        // stored.
        std::memcpy (&bits, &v, sizeof (bits));
        floats.writeIntBigEndian ((int) bits);
    }

    // A one-channel fl32 AIFC holding 0.5, then a NaN.
    const auto aiffFloat = writeBytes (folder.getChildFile ("float.aif"), AiffBuilder().common (1, 32, "fl32").sound (floats.getMemoryBlock()).finish (0, "AIFC"));
    ASSERT_TRUE (readAudio (aiffFloat, audio, error)) << error;
    EXPECT_EQ (audio.getSample (0, 0), 0.5f);
    EXPECT_EQ (audio.getSample (0, 1), 0.0f);

    // The extension chooses the format: AIFF bytes named as a WAV file are no WAV file.
    const auto misnamed = writeBytes (folder.getChildFile ("take-aiff.wav"), audiofiles::encode (Format::aiff, audiofiles::tone (1, 480)));
    EXPECT_FALSE (readAudio (misnamed, audio, error));
    // The misnamed file gets the same plain could-not-read message as a FIFO.
    EXPECT_EQ (error, "could not read " + misnamed.getFullPathName());
}

TEST (HostileFiles, AiffFlacAndOggWhoseStructureDoesNotAddUpAreRefused)
{
    using audiofiles::Format;
    const auto folder = freshFolder();
    const auto flac = audiofiles::encode (Format::flac, audiofiles::tone (2, 4800));
    // A stereo and a mono Ogg, so one case can chain them.
    const auto stereoOgg = audiofiles::encode (Format::ogg, audiofiles::tone (2, 4800));
    const auto monoOgg = audiofiles::encode (Format::ogg, audiofiles::tone (1, 4800));

    // The Vorbis identification header is the first page's one packet: 27 bytes of page header,
    // one lacing value, then the packet.
    ASSERT_EQ (static_cast<const juce::uint8*> (stereoOgg.getData())[26], 1);
    // The identification packet starts at 28. Its channel count follows the packet type byte, the
    // six-byte codec name and a 4-byte version, hence offset 11.
    const int vorbisChannelsAt = 28 + 11;

    struct Case { const char* name; const char* extension; juce::MemoryBlock bytes; const char* errorPart; };
    // The FLAC patches count from the 4-byte marker. Byte 4 is the first block's header: low 7
    // bits the type, top bit the last-block flag, kept. Bytes 8 to 11 are the minimum and maximum
    // block sizes; bytes 18, 19 and the high half of 20 hold the 20-bit sample rate. In an Ogg,
    // byte 29 is where the codec name follows the packet type.
    const Case cases[] = {
        { "AIFF of 3000 channels (the reader copies nothing per pass and never ends)", ".aiff",
          AiffBuilder().common (3000, 16).samples16 ({ 1, 2, 3 }).finish(), "3000 channels" },
        { "AIFF sound data before its common chunk (the reader divides by what it has not read)", ".aiff",
          AiffBuilder().samples16 ({ 1 }).common (1, 16).finish(), "before its common chunk" },
        { "AIFF of 4-bit samples (no bytes a frame)", ".aif", AiffBuilder().common (1, 4).samples16 ({ 1 }).finish(), "4-bit" },
        { "AIFF instrument chunk claiming 4 GB (the reader allocates it)", ".aiff",
          AiffBuilder().common (1, 16).samples16 ({ 1 }).chunk ("INST", ints ({ 0 }), 0xfffffff0LL).finish(), "past the end" },
        { "AIFF category chunk of 2 bytes (the reader takes the rest of the file)", ".aiff",
          AiffBuilder().common (1, 16).chunk ("cate", text ("ab")).samples16 ({ 1 }).finish(), "category chunk too short" },
        { "AIFF markers claiming 65535 entries in 2 bytes", ".aiff",
          AiffBuilder().common (1, 16).chunk ("MARK", juce::MemoryBlock ("\xff\xff", 2)).samples16 ({ 1 }).finish(), "more entries" },
        { "AIFF with 2 MB of metadata", ".aiff",
          AiffBuilder().common (1, 16).chunk ("APPL", juce::MemoryBlock (2 * 1024 * 1024, true)).samples16 ({ 1 }).finish(), "metadata refused" },
        { "AIFF longer than the file", ".aiff", AiffBuilder().common (1, 16).samples16 ({ 1 }).finish (100), "the file holds" },
        { "AIFF sound data starting past its chunk", ".aiff",
          AiffBuilder().common (1, 16).sound (juce::MemoryBlock (4, true), 1000).finish(), "starts past its chunk" },
        { "AIFC compressed samples", ".aiff", AiffBuilder().common (1, 16, "ima4").samples16 ({ 1 }).finish (0, "AIFC"), "not supported" },
        { "AIFF rate of 1 Hz (the reader takes none)", ".aiff", AiffBuilder().common (1, 16, nullptr, 0x3fff).samples16 ({ 1 }).finish(), "without a sample rate" },
        { "FLAC with another block first", ".flac", patched (flac, [] (juce::uint8* d) { d[4] = (juce::uint8) ((d[4] & 0x80) | 1); }),
          "stream information first" },
        { "FLAC without a rate", ".flac", patched (flac, [] (juce::uint8* d) { d[18] = 0; d[19] = 0; d[20] &= 0x0f; }), "without a sample rate" },
        { "FLAC with blocks of 0 samples", ".flac", patched (flac, [] (juce::uint8* d) { d[8] = d[9] = d[10] = d[11] = 0; }), "block sizes" },
        { "FLAC cut after its marker", ".flac", firstBytes (flac, 6), "stream information first" },
        { "Ogg of two chained streams, stereo then mono (the reader copies two channels out of the mono one)", ".ogg",
          joined (stereoOgg, monoOgg), "more than one stream" },
        { "Ogg cut inside a page", ".ogg", firstBytes (stereoOgg, stereoOgg.getSize() - 10), "cut off" },
        { "Ogg Vorbis of 0 channels", ".ogg", patched (stereoOgg, [=] (juce::uint8* d) { d[vorbisChannelsAt] = 0; }), "0 channels" },
        { "Ogg of another codec", ".ogg", patched (stereoOgg, [] (juce::uint8* d) { std::memcpy (d + 29, "opusxx", 6); }), "without a Vorbis stream" },
    };

    for (auto& c : cases)
    {
        // Each case is written under its own extension, since the extension picks the reader, and
        // is deleted after.
        const auto file = writeBytes (folder.getChildFile (juce::String ("track-01") + c.extension), c.bytes);
        juce::AudioBuffer<float> audio;
        juce::String error;
        EXPECT_FALSE (readAudio (file, audio, error)) << c.name;
        expectRefusalNamingTheFile (error, c.errorPart, file);
        file.deleteFile();
    }

    // A FIFO under any of the names is refused at once.
    for (auto* extension : { ".aiff", ".flac", ".ogg" })
    {
        // One FIFO per extension, so the check reaches each format's reader.
        const auto fifo = makeFifo (folder.getChildFile (juce::String ("pipe") + extension));
        juce::AudioBuffer<float> audio;
        juce::String error;
        EXPECT_FALSE (readAudio (fifo, audio, error));
        EXPECT_EQ (error, "could not read " + fifo.getFullPathName());
    }
}

// Damaged copies of a good file of every format, made the same way each run: each is read or
// refused with a one-line error, never a crash, a hang or samples that are not numbers.
TEST (HostileFiles, DamagedFilesOfEveryFormatAreReadOrRefusedCleanly)
{
    using audiofiles::Format;
    const auto folder = freshFolder();
    // A fixed seed makes the same 300 damaged copies each run, so a failure can be repeated by its
    // index n.
    juce::Random random (20240901);
    // Two seconds at 48000, the most a read may return.
    constexpr int maxSamples = 48000 * 2;

    for (auto format : { Format::wav, Format::aiff, Format::flac, Format::ogg })
    {
        SCOPED_TRACE (audiofiles::extensionOf (format));
        const auto good = audiofiles::encode (format, audiofiles::tone (2, 4800));
        ASSERT_GT (good.getSize(), 0u);
        const auto file = folder.getChildFile (juce::String ("track-01") + audiofiles::extensionOf (format));
        int read = 0;

        for (int n = 0; n < 300; ++n)
        {
            // Each copy is damaged once from the good file, never from the previous damaged copy.
            writeBytes (file, audiofiles::damaged (good, random));
            juce::AudioBuffer<float> audio;
            juce::String error;

            // A file that reads must stay within the limit and hold only finite samples. A refused
            // one must have a one-line error ending in the path.
            if (readTrackAudio (file, maxSamples, 0, audio, error))
            {
                ++read;
                ASSERT_LE (audio.getNumSamples(), maxSamples) << n;

                for (int c = 0; c < audio.getNumChannels(); ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << n;
            }
            else
            {
                ASSERT_TRUE (error.endsWith (file.getFullPathName())) << n << ": " << error;
                ASSERT_FALSE (error.containsAnyOf ("\r\n")) << n;
            }
        }

        // Most damage leaves the samples readable; the walk refuses only what does not add up.
        EXPECT_GT (read, 0);
    }
}

//==============================================================================
TEST (HostileFiles, MidiFilesAreBoundedAndAZeroDivisionIsRefused)
{
    auto folder = freshFolder();
    auto file = folder.getChildFile ("track-01.mid");

    struct Case { const char* name; juce::MemoryBlock bytes; const char* errorPart; };
    // One event over maxMidiFileEvents, and two divisions of zero. 0xe700 sets the top bit that
    // selects SMPTE timing and leaves 0 ticks per frame in the low byte. Plain 0 gives 0 ticks per
    // quarter note.
    const Case cases[] = {
        { "more events than a track records", smf (960, { noteTrack (maxMidiFileEvents + 1, 0, 1, 60) }), "events refused" },
        { "SMPTE with 0 ticks per frame (NaN positions)", smf (0xe700, { noteTrack (3, 0, 10, 60) }), "time division of zero" },
        { "0 ticks per quarter note", smf (0, { noteTrack (3, 0, 10, 60) }), "time division of zero" },
    };

    for (auto& c : cases)
    {
        writeBytes (file, c.bytes);
        juce::MidiMessageSequence read;
        juce::String error;
        EXPECT_FALSE (readMidiSidecar (file, 48000.0, read, error)) << c.name;
        // A refused file must leave the sequence empty.
        EXPECT_EQ (read.getNumEvents(), 0) << c.name;
        expectRefusalNamingTheFile (error, c.errorPart, file);
    }

    // Exactly at the bound is fine.
    writeBytes (file, smf (960, { noteTrack (maxMidiFileEvents - 1, 0, 1, 60) }));
    juce::MidiMessageSequence read;
    juce::String error;
    ASSERT_TRUE (readMidiSidecar (file, 48000.0, read, error)) << error;
    // All maxMidiFileEvents - 1 note-ons are read, with the end-of-track event not counted among
    // them.
    EXPECT_EQ (read.getNumEvents(), maxMidiFileEvents - 1);

    makeFifo (file);
    EXPECT_FALSE (readMidiSidecar (file, 48000.0, read, error));
    // The same path, now a FIFO, is refused by its file type.
    expectRefusalNamingTheFile (error, "not a regular file", file);
}

TEST (HostileFiles, InterleavedTracksAndTempoChangesReadAsTheFrameworkTimesThem)
{
    // Two note tracks interleaving in time and tempo changes spread over two tracks; the
    // framework's own reading (its tick conversion, then one insertion per event) is the
    // reference for every time stamp and the order of equal times.
    const auto bytes = smf (480, { tempoTrack ({ { 0, 500000 }, { 100, 400000 }, { 7, 600000 } }),
                                   noteTrack (300, 0, 2, 60),
                                   noteTrack (300, 1, 2, 62),
                                   tempoTrack ({ { 50, 300000 }, { 57, 650000 }, { 0, 610000 } }),
                                   noteTrack (200, 0, 3, 64) });
    auto file = writeBytes (freshFolder().getChildFile ("track-01.mid"), bytes);

    juce::MidiMessageSequence read;
    juce::String error;
    // Read at 44100, so the expected times are the framework's seconds times 44100.
    ASSERT_TRUE (readMidiSidecar (file, 44100.0, read, error)) << error;

    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile reference;
    ASSERT_TRUE (reference.readFrom (in, false));
    reference.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence expected;

    // Skipping meta events leaves 300 + 300 + 200 = 800 note-ons, added one at a time.
    for (int t = 0; t < reference.getNumTracks(); ++t)
        for (auto* holder : *reference.getTrack (t))
            if (! holder->message.isMetaEvent())
                expected.addEvent (holder->message.withTimeStamp (holder->message.getTimeStamp() * 44100.0));

    ASSERT_EQ (read.getNumEvents(), 800);
    ASSERT_EQ (read.getNumEvents(), expected.getNumEvents());

    // Exact equality of times and note numbers checks the conversion and the order of events at
    // equal times.
    for (int i = 0; i < read.getNumEvents(); ++i)
    {
        const auto& a = read.getEventPointer (i)->message;
        const auto& b = expected.getEventPointer (i)->message;
        ASSERT_EQ (a.getTimeStamp(), b.getTimeStamp()) << i;
        ASSERT_EQ (a.getNoteNumber(), b.getNoteNumber()) << i;
    }
}
