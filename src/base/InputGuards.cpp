/*
 * Input checks run before the framework's parsers and readers see outside data. oneLine turns text
 * into one log line; isRegularFile, entryKind and readWholeFile look at files on disk; checkXml
 * and checkJsonNesting scan text for nesting and declarations before parsing; the WAV, AIFF, FLAC,
 * Ogg and MIDI checks walk a file's headers and chunks before a decoder opens it. Each check
 * answers with a juce::Result whose message says what was refused. parseXmlFile chains the steps:
 * read the bytes once, check them, then parse those same bytes. The audio checks report through an
 * out-flag (isAiff, isFlac, isOgg, wellFormed) whether they recognised the format at all, even
 * when they then refuse it.
 */
#include "base/InputGuards.h"

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace tambo
{
juce::String oneLine (const juce::String& text)
{
    // C0 controls, DEL, NEL and the Unicode line and paragraph separators: each can start a new
    // line in some viewer, so none reaches the output as itself.
    auto needsEscape = [] (juce::juce_wchar c)
    {
        return c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029;
    };

    bool any = false;

    for (auto c : text)
        any = any || needsEscape (c);

    if (! any)
        return text;

    juce::String result;
    // Room for a few escapes; more of them only make the string grow as it is appended to.
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto c : text)
    {
        if (! needsEscape (c))
            result << juce::String::charToString (c);
        else if (c == '\n')
            result << "\\n";
        else if (c == '\r')
            result << "\\r";
        else if (c == '\t')
            result << "\\t";
        else if (c < 0x100)
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
    }

    return result;
}
}

namespace tambo::guards
{
namespace
{
    juce::Result fail (const juce::String& reason)
    {
        return juce::Result::fail (reason);
    }

    // The path also passes through oneLine, so a file name holding a line break cannot split the
    // reason across log lines.
    juce::String withPath (const juce::String& reason, const juce::File& file)
    {
        return oneLine (reason + ": " + file.getFullPathName());
    }

    // Compares only when at least the prefix's length is left, so a tag cut off at the end of the
    // buffer is never read past its end.
    bool startsWith (const char* text, size_t remaining, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return remaining >= length && std::memcmp (text, prefix, length) == 0;
    }

    // The offset just past the first occurrence of the terminator at or after from, or
    // numBytes when there is none (the framework's parser then fails on its own).
    size_t skipPast (const char* text, size_t numBytes, size_t from, const char* terminator)
    {
        const auto length = std::strlen (terminator);

        // The bound i + length <= numBytes keeps memcmp inside the buffer; "<!--" with no "-->"
        // after it yields numBytes, which ends the scan.
        for (auto i = from; i + length <= numBytes; ++i)
            if (std::memcmp (text + i, terminator, length) == 0)
                return i + length;

        return numBytes;
    }
}

// An empty File never counts. Off Windows, stat follows symbolic links, so a link to a regular
// file counts as one.
bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

// Off Windows, lstat does not follow links, so a link is reported as a link whatever it points to.
// On Windows the link test comes first, and anything that is neither a folder nor a file reads as
// missing rather than other.
EntryKind entryKind (const juce::File& file)
{
    if (file == juce::File())
        return EntryKind::missing;

   #if JUCE_WINDOWS
    if (file.isSymbolicLink())
        return EntryKind::link;

    return file.isDirectory() ? EntryKind::folder : file.existsAsFile() ? EntryKind::regularFile : EntryKind::missing;
   #else
    struct stat info {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return EntryKind::missing;

    if (S_ISLNK (info.st_mode))
        return EntryKind::link;

    if (S_ISDIR (info.st_mode))
        return EntryKind::folder;

    return S_ISREG (info.st_mode) ? EntryKind::regularFile : EntryKind::other;
   #endif
}

// Fills data with the file's bytes when the file is regular and no larger than maxBytes. data is
// emptied first; on the non-Windows path it is also left empty after any failure.
juce::Result readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();

   #if JUCE_WINDOWS
    if (! isRegularFile (file))
        return fail (withPath ("not a regular file", file));

    if (file.getSize() > maxBytes)
        return fail (withPath ("file larger than " + juce::String (maxBytes) + " bytes", file));

    if (! file.loadFileAsData (data))
        return fail (withPath ("could not read", file));

    return juce::Result::ok();
   #else
    // Opened without blocking and checked on the open descriptor: a FIFO put in the file's place
    // can neither hold up the open nor be read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    // The open can fail on a missing file or missing permission; then nothing has been read and
    // data stays empty.
    if (fd < 0)
        return fail (withPath ("could not open", file));

    struct stat info {};
    juce::Result result = juce::Result::ok();

    // The type and size come from the open descriptor itself, so what is read is the file that
    // passed the test even if the path is changed meanwhile.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        result = fail (withPath ("not a regular file", file));
    else if ((juce::int64) info.st_size > maxBytes)
        result = fail (withPath ("file larger than " + juce::String (maxBytes) + " bytes", file));

    if (result.wasOk())
    {
        // One byte more than allowed is asked for, so that a file that grew since fstat shows.
        data.setSize ((size_t) info.st_size + 1);
        // Example: st_size 100 sizes the buffer to 101. Reading stops at end of file (n == 0), on
        // a read error, or once more than maxBytes bytes have arrived.
        size_t total = 0;

        for (;;)
        {
            // Each read fills the part of the buffer not yet used; a short read just goes round
            // the loop again.
            const auto n = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);

            if (n < 0)
            {
                result = fail (withPath ("could not read", file));
                break;
            }

            if (n == 0)
                break;

            total += (size_t) n;

            // A file that grew past the limit after fstat is refused here rather than read on.
            if ((juce::int64) total > maxBytes)
            {
                result = fail (withPath ("file larger than " + juce::String (maxBytes) + " bytes", file));
                break;
            }

            // A full buffer means the file grew: the buffer doubles plus one, capped at maxBytes +
            // 1. From 101 it goes to 203, and so on; the cap lets one byte past the limit arrive,
            // which the test above then refuses.
            if (total == data.getSize())
                data.setSize (juce::jmin ((size_t) maxBytes + 1, total * 2 + 1));
        }

        // Shrinks to what was read; a file that shrank since fstat yields fewer bytes than
        // st_size.
        data.setSize (total);
    }

    ::close (fd);

    if (result.failed())
        data.reset();

    return result;
   #endif
}

//==============================================================================
juce::Result checkXml (const char* text, size_t numBytes, const XmlLimits& limits)
{
    // Not a parser, only a byte scan: it counts opening tags as elements and tracks depth,
    // skipping comments, CDATA and processing instructions. Example: "<a><b/></a>" counts 2
    // elements at a greatest depth of 1, since the self-closing b adds no depth.
    int depth = 0;
    int elements = 0;

    for (size_t i = 0; i < numBytes;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const auto* at = text + i;
        const auto remaining = numBytes - i;

        if (startsWith (at, remaining, "<!--"))
        {
            // The markup inside a comment is skipped, so tags written in comments do not count.
            i = skipPast (text, numBytes, i + 4, "-->");
        }
        else if (startsWith (at, remaining, "<![CDATA["))
        {
            i = skipPast (text, numBytes, i + 9, "]]>");
        }
        else if (startsWith (at, remaining, "<?"))
        {
            // Covers the "<?xml ...?>" declaration as well as other processing instructions.
            i = skipPast (text, numBytes, i + 2, "?>");
        }
        else if (startsWith (at, remaining, "<!"))
        {
            // A DOCTYPE and its entities: the reader would obey them (recursive entities,
            // external files, text from outside the folder). Nothing of ours declares any.
            return fail ("XML with a DOCTYPE or other declaration refused");
        }
        else if (startsWith (at, remaining, "</"))
        {
            // Floored at zero, so extra closing tags cannot buy depth back for later opening tags.
            depth = juce::jmax (0, depth - 1);
            i = skipPast (text, numBytes, i + 2, ">");
        }
        else
        {
            // An opening tag; quoted attribute values may hold '>'.
            auto j = i + 1;
            bool selfClosing = false;

            // Walks to the tag's closing '>', skipping quoted attribute values whole; with no '>'
            // left, j reaches numBytes and the scan ends after this tag.
            for (; j < numBytes; ++j)
            {
                const auto c = text[j];

                if (c == '"' || c == '\'')
                {
                    while (++j < numBytes && text[j] != c)
                    {
                    }
                }
                else if (c == '>')
                {
                    // j is at least i + 1 here, so j - 1 is still inside the buffer; "<br/>" is
                    // self-closing, "<a>" is not.
                    selfClosing = text[j - 1] == '/';
                    break;
                }
            }

            // Self-closing tags count as elements too, so a long flat list is bounded as well as a
            // deep one.
            if (++elements > limits.maxElements)
                return fail ("XML with more than " + juce::String (limits.maxElements) + " elements refused");

            if (! selfClosing && ++depth > limits.maxDepth)
                return fail ("XML nested deeper than " + juce::String (limits.maxDepth) + " levels refused");

            i = j + 1;
        }
    }

    return juce::Result::ok();
}

// refusal is cleared first and set only when reading or checking fails; a parse failure of the
// framework yields nullptr with refusal left empty.
std::unique_ptr<juce::XmlElement> parseXmlFile (const juce::File& file, juce::int64 maxBytes,
                                                const XmlLimits& limits, juce::String& refusal)
{
    refusal = {};
    juce::MemoryBlock data;
    auto read = readWholeFile (file, maxBytes, data);

    if (read.failed())
    {
        // readWholeFile's messages already end with the path.
        refusal = read.getErrorMessage();
        return nullptr;
    }

    auto checked = checkXml (static_cast<const char*> (data.getData()), data.getSize(), limits);

    if (checked.failed())
    {
        // checkXml's messages carry no path, so it is added here.
        refusal = withPath (checked.getErrorMessage(), file);
        return nullptr;
    }

    // Parsed from the bytes already read and checked, never from the file again.
    return juce::XmlDocument::parse (data.toString());
}

//==============================================================================
juce::Result checkJsonNesting (const juce::String& text, int maxDepth)
{
    // Counts [ and { outside strings and refuses as soon as the depth passes maxDepth. Example:
    // [{"a":[1]}] reaches a depth of 3, so maxDepth 2 refuses it. Closing brackets are floored at
    // zero.
    int depth = 0;
    char quote = 0;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                // A backslash takes the next byte with it, so an escaped quote does not end the
                // string; a backslash as the last byte ends the scan rather than stepping past the
                // terminating zero.
                if (*++p == 0)
                    break;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        // The framework's parser takes both quote characters; a quote where no string may start
        // is a syntax error there, so treating every quote as a string start never undercounts.
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return fail ("JSON nested deeper than " + juce::String (maxDepth) + " levels refused");
        }
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1);
    }

    return juce::Result::ok();
}

// The framework's parser runs only on text that passed the nesting check.
juce::Result parseJson (const juce::String& text, int maxDepth, juce::var& result)
{
    auto checked = checkJsonNesting (text, maxDepth);

    if (checked.failed())
        return checked;

    return juce::JSON::parse (text, result);
}

//==============================================================================
namespace
{
    // Also the channel limit for AIFF, as maxWavChunks is also the chunk limit for AIFF.
    constexpr int maxWavChannels = 64;
    constexpr int maxWavChunks = 1024;

    // The chunks the framework's reader turns into metadata text; a file that holds more of them
    // than this is not a recording of ours.
    constexpr juce::int64 maxWavMetadataBytes = 1024 * 1024;

    // RIFF chunk names are read as little-endian words, so a name compares equal to the four bytes
    // as they lie in the file.
    juce::uint32 fourCC (const char* name)
    {
        return juce::ByteOrder::littleEndianInt (name);
    }

    // For messages only: bytes outside printable ASCII become "?", and the name is put in quotes.
    juce::String chunkName (juce::uint32 type)
    {
        juce::String name;

        for (int i = 0; i < 4; ++i)
        {
            const auto c = (char) ((type >> (8 * i)) & 0xff);
            name << (c >= 32 && c < 127 ? juce::String::charToString ((juce::juce_wchar) c) : juce::String ("?"));
        }

        return "\"" + name + "\"";
    }

    // A short read counts as failure, so a field cut off by the end of the file is never taken as
    // whole.
    bool readExactly (juce::InputStream& in, void* into, int numBytes)
    {
        return in.read (into, numBytes) == numBytes;
    }

    bool readChunkHeader (juce::InputStream& in, juce::uint32& type, juce::uint32& length)
    {
        char header[8];

        if (! readExactly (in, header, 8))
            return false;

        type = juce::ByteOrder::littleEndianInt (header);
        length = juce::ByteOrder::littleEndianInt (header + 4);
        return true;
    }

    // Reads at most the first 40 bytes; the buffer is zero-filled, so a 16-byte chunk leaves the
    // extensible fields zero. Offsets: format tag 0, channels 2, sample rate 4, bits per sample
    // 14. Accepted: integer PCM at 8, 16, 24 or 32 bits and float at 32 bits.
    juce::Result checkFormatChunk (juce::InputStream& in, juce::uint32 length, WavLayout& layout)
    {
        if (length < 16)
            return fail ("WAV format chunk too short");

        char fmt[40] = {};

        if (! readExactly (in, fmt, (int) juce::jmin ((juce::uint32) sizeof (fmt), length)))
            return fail ("WAV format chunk cut short");

        layout.formatTag = juce::ByteOrder::littleEndianShort (fmt);
        layout.numChannels = juce::ByteOrder::littleEndianShort (fmt + 2);
        layout.sampleRate = (double) juce::ByteOrder::littleEndianInt (fmt + 4);
        layout.bitsPerSample = juce::ByteOrder::littleEndianShort (fmt + 14);

        bool isFloat = layout.formatTag == 3;

        // The extensible form (tag 0xfffe) keeps its sample format in the GUID at offset 24, so it
        // needs the full 40 bytes.
        if (layout.formatTag == 0xfffe)
        {
            if (length < 40)
                return fail ("WAV extensible format chunk too short");

            // The sub-format GUID: integer PCM is 00000001-..., float 00000003-...; the rest of
            // the GUID is the same for both.
            const auto subFormat = juce::ByteOrder::littleEndianInt (fmt + 24);

            if (subFormat != 1 && subFormat != 3)
                return fail ("WAV sample format not supported");

            isFloat = subFormat == 3;
        }
        else if (layout.formatTag != 1 && layout.formatTag != 3)
        {
            return fail ("WAV sample format not supported");
        }

        const auto bits = layout.bitsPerSample;

        if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return fail ("WAV with " + juce::String (bits) + "-bit samples not supported");

        if (layout.numChannels < 1 || layout.numChannels > maxWavChannels)
            return fail ("WAV with " + juce::String (layout.numChannels) + " channels not supported");

        // The rate comes from an unsigned 32-bit field, so only zero fails this test.
        if (! (layout.sampleRate > 0.0))
            return fail ("WAV without a sample rate");

        return juce::Result::ok();
    }

    // "cue ": a count, then 24 bytes per cue point. "smpl": 36 bytes, then 24 bytes per loop.
    juce::Result checkCountedChunk (juce::InputStream& in, juce::uint32 type, juce::uint32 length)
    {
        // Example: a "smpl" chunk of 84 bytes has 48 bytes after its 36-byte header, room for 2
        // loops, so a count of 3 is refused. The count is widened to 64 bits so the comparison
        // cannot wrap.
        const bool isCue = type == fourCC ("cue ");
        const juce::uint32 headerBytes = isCue ? 4 : 36;
        const int countOffset = isCue ? 0 : 28;

        if (length < headerBytes)
            return fail ("WAV " + chunkName (type) + " chunk too short");

        char header[36];

        if (! readExactly (in, header, (int) headerBytes))
            return fail ("WAV " + chunkName (type) + " chunk cut short");

        const auto count = (juce::uint64) juce::ByteOrder::littleEndianInt (header + countOffset);

        if (count > (length - headerBytes) / 24)
            return fail ("WAV " + chunkName (type) + " chunk claims more entries than it holds");

        return juce::Result::ok();
    }

    // A "LIST" chunk of cue labels ("adtl"): its entries must lie inside it, with the fields the
    // reader takes from "labl", "note" and "ltxt" present (shorter ones make it read the rest of
    // the file as text). Other lists are read within the chunk's bounds anyway.
    juce::Result checkListChunk (juce::InputStream& in, juce::int64 start, juce::uint32 length)
    {
        // Only "adtl" lists are walked; start is the chunk's body, just past its 8-byte header,
        // and the stream is at start on entry, so the list type is read from there.
        if (length < 4)
            return fail ("WAV LIST chunk too short");

        char listType[4];

        if (! readExactly (in, listType, 4))
            return fail ("WAV LIST chunk cut short");

        if (juce::ByteOrder::littleEndianInt (listType) != fourCC ("adtl"))
            return juce::Result::ok();

        const auto end = start + (juce::int64) length;
        auto position = start + 4;

        // Each entry is an 8-byte header plus its body, padded to an even length; the pad after
        // the last entry may step past end, which just ends the walk.
        while (position < end)
        {
            juce::uint32 type = 0, subLength = 0;

            if (position + 8 > end || ! in.setPosition (position) || ! readChunkHeader (in, type, subLength))
                return fail ("WAV LIST chunk holds a cut-off entry");

            const auto subEnd = position + 8 + (juce::int64) subLength;

            if (subEnd > end)
                return fail ("WAV LIST entry runs past its chunk");

            const bool isText = type == fourCC ("labl") || type == fourCC ("note");

            // Example: a "labl" entry of 3 bytes or an "ltxt" entry of 19 bytes is refused.
            if ((isText && subLength < 4) || (type == fourCC ("ltxt") && subLength < 20))
                return fail ("WAV LIST entry " + chunkName (type) + " too short");

            position = subEnd + (subLength & 1);
        }

        return juce::Result::ok();
    }

    // Only these ten chunk types count toward the metadata limit; any other unknown chunk is
    // bounded only by the chunk count.
    bool isMetadataChunk (juce::uint32 type)
    {
        for (auto* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
            if (type == fourCC (name))
                return true;

        return false;
    }
}

juce::Result checkWav (juce::InputStream& in, WavLayout& layout)
{
    // layout starts at its defaults, so nothing from an earlier call survives a refusal.
    layout = {};
    const auto fileBytes = in.getTotalLength();

    if (fileBytes < 12 || ! in.setPosition (0))
        return fail ("not a WAV file");

    char header[12];

    if (! readExactly (in, header, 12) || juce::ByteOrder::littleEndianInt (header + 8) != fourCC ("WAVE"))
        return fail ("not a WAV file");

    const auto outerType = juce::ByteOrder::littleEndianInt (header);
    const bool isRF64 = outerType == fourCC ("RF64");
    juce::int64 riffEnd = 0;
    juce::int64 rf64DataBytes = -1;
    // Set once the outer header is RIFF or RF64, even when a later check refuses the file.
    layout.isWav = isRF64 || outerType == fourCC ("RIFF");

    if (outerType == fourCC ("RIFF"))
    {
        // The RIFF size counts the bytes after the first 8, so 8 is added to get the end's offset.
        riffEnd = 8 + (juce::int64) juce::ByteOrder::littleEndianInt (header + 4);
    }
    else if (isRF64)
    {
        juce::uint32 type = 0, length = 0;
        char sizes[16];

        // RF64 needs its "ds64" chunk right after the 12-byte header, holding the 64-bit RIFF size
        // and then the 64-bit data size.
        if (! readChunkHeader (in, type, length) || type != fourCC ("ds64") || length < 28 || ! readExactly (in, sizes, 16))
            return fail ("RF64 file without its size chunk");

        riffEnd = 8 + (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes);
        rf64DataBytes = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);

        // A 64-bit size with the top bit set reads as negative and is refused; the stream then
        // moves past the ds64 chunk (12 + 8 header bytes, its length and its pad byte).
        if (riffEnd < 0 || rf64DataBytes < 0 || ! in.setPosition (20 + (juce::int64) length + (length & 1)))
            return fail ("RF64 size chunk does not add up");
    }
    else
    {
        return fail ("not a WAV file");
    }

    if (riffEnd > fileBytes)
        return fail ("WAV claims " + juce::String (riffEnd) + " bytes, the file holds " + juce::String (fileBytes));

    bool haveFormat = false, haveData = false;
    int numChunks = 0;
    juce::int64 metadataBytes = 0;
    // After the RIFF header this is 12; for RF64 it is just past the ds64 chunk.
    auto position = in.getPosition();

    // Every chunk's header is sought afresh from position, so the checks below may leave the
    // stream anywhere inside their chunk.
    while (position < riffEnd)
    {
        juce::uint32 type = 0, length32 = 0;

        if (position + 8 > riffEnd || ! in.setPosition (position) || ! readChunkHeader (in, type, length32))
            return fail ("WAV holds a cut-off chunk");

        // Bounds the walk even when every chunk is tiny or empty.
        if (++numChunks > maxWavChunks)
            return fail ("WAV with more than " + juce::String (maxWavChunks) + " chunks refused");

        // Widened to 64 bits so dataStart + length cannot wrap.
        auto length = (juce::int64) length32;

        // RF64 keeps the size of its data chunk in the size chunk, as the reader does.
        if (isRF64 && type == fourCC ("data") && rf64DataBytes > 0)
            length = rf64DataBytes;

        // Example: a chunk header at 36 with length 100 has its body from 44 to 144, and the next
        // header is looked for at 144.
        const auto dataStart = position + 8;
        const auto dataEnd = dataStart + length;

        // The pad byte after an odd-sized last chunk may be missing; the chunk itself may not.
        if (dataEnd > riffEnd)
            return fail ("WAV chunk " + chunkName (type) + " claims " + juce::String (length)
                         + " bytes, past the end of the file");

        // The format check is given the 32-bit length even in RF64, where only the data chunk's
        // length comes from ds64.
        if (type == fourCC ("fmt "))
        {
            if (haveFormat)
                return fail ("WAV with two format chunks");

            auto checked = checkFormatChunk (in, length32, layout);

            if (checked.failed())
                return checked;

            haveFormat = true;
        }
        else if (type == fourCC ("data"))
        {
            // Format before data: layout's sample format must be known before the data chunk is
            // taken.
            if (! haveFormat)
                return fail ("WAV data before its format chunk");

            if (haveData)
                return fail ("WAV with two data chunks");

            layout.dataStart = dataStart;
            layout.dataBytes = length;
            haveData = true;
        }
        else if (isMetadataChunk (type))
        {
            // Summed over all metadata chunks: two "LIST" chunks of 600 KiB each make 1.2 MiB,
            // past the 1 MiB limit.
            metadataBytes += length;

            if (metadataBytes > maxWavMetadataBytes)
                return fail ("WAV with more than " + juce::String (maxWavMetadataBytes) + " bytes of metadata refused");

            juce::Result checked = juce::Result::ok();

            if (type == fourCC ("cue ") || type == fourCC ("smpl"))
                checked = checkCountedChunk (in, type, length32);
            else if (type == fourCC ("LIST"))
                checked = checkListChunk (in, dataStart, length32);

            if (checked.failed())
                return checked;
        }

        // An odd length is followed by one pad byte: a 101-byte body at 44 ends at 145, and the
        // next header is looked for at 146.
        position = dataEnd + (length & 1);
    }

    // Refused unless one format chunk and one data chunk were both found, so a caller receiving ok
    // has dataStart and dataBytes filled in.
    if (! haveFormat || ! haveData)
        return fail ("WAV without format or data chunk");

    return juce::Result::ok();
}

//==============================================================================
namespace
{
    // Unlike WAV, every AIFF chunk other than COMM and SSND counts toward this limit.
    constexpr juce::int64 maxAiffMetadataBytes = 1024 * 1024;

    // AIFF stores its chunk names and numbers big-endian, so names are compared as big-endian
    // words.
    juce::uint32 bigEndianType (const char* name)
    {
        return juce::ByteOrder::bigEndianInt (name);
    }

    // Swapped into the little-endian order chunkName expects, so the name prints in file order.
    juce::String aiffChunkName (juce::uint32 type)
    {
        return chunkName (juce::ByteOrder::swap (type));
    }

    // The sample rate the framework's reader takes from the 80-bit number, 0 where it takes none.
    juce::uint32 aiffSampleRate (const juce::uint8* rate)
    {
        // Only exponents 0x4000 to 0x401c are taken, rates from 1 up to about 2^29. Example for
        // 44100: exponent 0x400e and mantissa top 0xac440000, shifted right by 16414 - 16398 = 16,
        // gives 0xac44 = 44100.
        if (rate[0] != 0x40 || rate[1] > 0x1c)
            return 0;

        const auto exponent = juce::ByteOrder::bigEndianShort (rate);
        return juce::ByteOrder::bigEndianInt (rate + 2) >> (16414 - exponent);
    }

    // Fields: channels at 0, bits per sample at 6, the 80-bit rate at 8 to 17 and, in longer
    // chunks, the compression type at 18. At most 22 bytes are read; the rest of the buffer stays
    // zero.
    juce::Result checkAiffCommon (juce::InputStream& in, juce::uint32 length)
    {
        if (length < 18)
            return fail ("AIFF common chunk too short");

        juce::uint8 comm[22] = {};

        if (! readExactly (in, comm, (int) juce::jmin ((juce::uint32) sizeof (comm), length)))
            return fail ("AIFF common chunk cut short");

        const int channels = juce::ByteOrder::bigEndianShort (comm);
        const int bits = juce::ByteOrder::bigEndianShort (comm + 6);
        bool isFloat = false;

        // The reader reads a compression type from every common chunk longer than 18 bytes.
        if (length > 18)
        {
            const auto compression = juce::ByteOrder::bigEndianInt (comm + 18);

            // Accepted: float as "fl32" or "FL32", integers as "NONE", "twos" or "sowt"; any other
            // compression is refused.
            if (compression == bigEndianType ("fl32") || compression == bigEndianType ("FL32"))
                isFloat = true;
            else if (compression != bigEndianType ("NONE") && compression != bigEndianType ("twos")
                     && compression != bigEndianType ("sowt"))
                return fail ("AIFF sample format not supported");
        }

        if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return fail ("AIFF with " + juce::String (bits) + "-bit samples not supported");

        if (channels < 1 || channels > maxWavChannels)
            return fail ("AIFF with " + juce::String (channels) + " channels not supported");

        if (aiffSampleRate (comm + 8) == 0)
            return fail ("AIFF without a sample rate");

        return juce::Result::ok();
    }

    // "MARK": a count, then at least 8 bytes a marker. "COMT": a count, then at least 8 bytes a
    // comment.
    juce::Result checkAiffCountedChunk (juce::InputStream& in, juce::uint32 type, juce::uint32 length)
    {
        char count[2];

        // Example: a "MARK" chunk of 18 bytes has 16 bytes after its count, room for at most 2
        // markers of 8 bytes each.
        if (length < 2 || ! readExactly (in, count, 2))
            return fail ("AIFF " + aiffChunkName (type) + " chunk too short");

        if ((juce::uint32) juce::ByteOrder::bigEndianShort (count) > (length - 2) / 8)
            return fail ("AIFF " + aiffChunkName (type) + " chunk claims more entries than it holds");

        return juce::Result::ok();
    }
}

juce::Result checkAiff (juce::InputStream& in, bool& isAiff)
{
    // Set true once FORM with AIFF or AIFC is seen, so a caller can tell a refused AIFF from a
    // file of another format.
    isAiff = false;
    const auto fileBytes = in.getTotalLength();
    char header[12];

    if (fileBytes < 12 || ! in.setPosition (0) || ! readExactly (in, header, 12)
        || juce::ByteOrder::bigEndianInt (header) != bigEndianType ("FORM"))
        return fail ("not an AIFF file");

    const auto formType = juce::ByteOrder::bigEndianInt (header + 8);

    if (formType != bigEndianType ("AIFF") && formType != bigEndianType ("AIFC"))
        return fail ("not an AIFF file");

    isAiff = true;
    const auto formEnd = 8 + (juce::int64) juce::ByteOrder::bigEndianInt (header + 4);

    // The size from the header is also held to maxCompressedAudioBytes; both cases give the same
    // message.
    if (formEnd > fileBytes || formEnd > maxCompressedAudioBytes)
        return fail ("AIFF claims " + juce::String (formEnd) + " bytes, the file holds " + juce::String (fileBytes));

    bool haveCommon = false, haveData = false;
    int numChunks = 0;
    juce::int64 metadataBytes = 0;
    // Chunks start right after the 12-byte FORM header.
    juce::int64 position = 12;

    while (position < formEnd)
    {
        char chunkHeader[8];

        if (position + 8 > formEnd || ! in.setPosition (position) || ! readExactly (in, chunkHeader, 8))
            return fail ("AIFF holds a cut-off chunk");

        if (++numChunks > maxWavChunks)
            return fail ("AIFF with more than " + juce::String (maxWavChunks) + " chunks refused");

        const auto type = juce::ByteOrder::bigEndianInt (chunkHeader);
        const auto length32 = juce::ByteOrder::bigEndianInt (chunkHeader + 4);
        const auto length = (juce::int64) length32;
        const auto dataEnd = position + 8 + length;

        if (dataEnd > formEnd)
            return fail ("AIFF chunk " + aiffChunkName (type) + " claims " + juce::String (length) + " bytes, past the end of the file");

        if (type == bigEndianType ("COMM"))
        {
            if (haveCommon)
                return fail ("AIFF with two common chunks");

            auto checked = checkAiffCommon (in, length32);

            if (checked.failed())
                return checked;

            haveCommon = true;
        }
        else if (type == bigEndianType ("SSND"))
        {
            if (! haveCommon)
                return fail ("AIFF sound data before its common chunk");

            if (haveData)
                return fail ("AIFF with two sound data chunks");

            char offset[4];

            // SSND starts with a 4-byte offset and a 4-byte block size, so a body under 8 bytes is
            // refused.
            if (length < 8 || ! readExactly (in, offset, 4))
                return fail ("AIFF sound data chunk too short");

            // The samples begin 8 bytes into the body plus the offset; example: a chunk at 100
            // with offset 0 has its samples from 116, which must still lie within the chunk.
            if (position + 16 + (juce::int64) juce::ByteOrder::bigEndianInt (offset) > dataEnd)
                return fail ("AIFF sound data starts past its chunk");

            haveData = true;
        }
        else
        {
            metadataBytes += length;

            if (metadataBytes > maxAiffMetadataBytes)
                return fail ("AIFF with more than " + juce::String (maxAiffMetadataBytes) + " bytes of metadata refused");

            juce::Result checked = juce::Result::ok();

            if (type == bigEndianType ("MARK") || type == bigEndianType ("COMT"))
                checked = checkAiffCountedChunk (in, type, length32);
            else if (type == bigEndianType ("cate") && length < 4)
                checked = fail ("AIFF category chunk too short");

            if (checked.failed())
                return checked;
        }

        // Pads to an even offset, the AIFF rule for odd chunk lengths.
        position = dataEnd + (dataEnd & 1);
    }

    if (! haveCommon || ! haveData)
        return fail ("AIFF without common or sound data chunk");

    return juce::Result::ok();
}

//==============================================================================
juce::Result checkFlac (juce::InputStream& in, bool& isFlac)
{
    // Set only once the "fLaC" marker is found, so a caller can tell a refused FLAC from a file of
    // another format.
    isFlac = false;
    const auto fileBytes = in.getTotalLength();
    juce::uint8 start[10];

    if (fileBytes < 4 || ! in.setPosition (0) || ! readExactly (in, start, 4))
        return fail ("not a FLAC file");

    juce::int64 markerAt = 0;

    // An ID3v2 tag may come first; the decoder steps over it.
    if (std::memcmp (start, "ID3", 3) == 0)
    {
        if (! in.setPosition (0) || ! readExactly (in, start, 10))
            return fail ("not a FLAC file");

        // The ID3v2 size is four 7-bit groups at bytes 6 to 9, counting what follows the 10-byte
        // header, and bit 0x10 of byte 5 adds a 10-byte footer. Example: size bytes 00 00 02 01
        // give 257, so the marker is looked for at 267.
        const auto tagBytes = ((juce::int64) (start[6] & 0x7f) << 21) | ((start[7] & 0x7f) << 14) | ((start[8] & 0x7f) << 7) | (start[9] & 0x7f);
        markerAt = 10 + tagBytes + ((start[5] & 0x10) != 0 ? 10 : 0);

        if (! in.setPosition (markerAt) || ! readExactly (in, start, 4))
            return fail ("not a FLAC file");
    }

    if (std::memcmp (start, "fLaC", 4) != 0)
        return fail ("not a FLAC file");

    isFlac = true;

    // The whole file's size, including any ID3 tag, is held to the limit.
    if (fileBytes > maxCompressedAudioBytes)
        return fail ("FLAC file larger than " + juce::String (maxCompressedAudioBytes) + " bytes refused");

    juce::uint8 info[4 + 34];

    // The first metadata block must be STREAMINFO: type 0 in the low 7 bits of its first byte and
    // a 24-bit length of exactly 34.
    if (! readExactly (in, info, (int) sizeof (info)) || (info[0] & 0x7f) != 0
        || ((info[1] << 16) | (info[2] << 8) | info[3]) != 34)
        return fail ("FLAC without its stream information first");

    const auto* block = info + 4;
    const int minBlock = (block[0] << 8) | block[1];
    const int maxBlock = (block[2] << 8) | block[3];
    // After the two 16-bit block sizes and the two 3-byte frame sizes come 20 bits of rate, 3 bits
    // of channels minus one and 5 bits of bits minus one. Example: bytes 0a c4 42 f0 give rate
    // 0x0ac44 = 44100, 2 channels and 16 bits.
    const int sampleRate = (block[10] << 12) | (block[11] << 4) | (block[12] >> 4);
    const int channels = ((block[12] >> 1) & 0x07) + 1;
    const int bits = (((block[12] & 0x01) << 4) | (block[13] >> 4)) + 1;

    if (sampleRate == 0)
        return fail ("FLAC without a sample rate");

    if (bits < 4)
        return fail ("FLAC with " + juce::String (bits) + "-bit samples not supported");

    // Example: minimum 4096 and maximum 4096 pass; minimum 8, or a maximum below the minimum, is
    // refused.
    if (minBlock < 16 || maxBlock < minBlock)
        return fail ("FLAC with block sizes " + juce::String (minBlock) + " to " + juce::String (maxBlock) + " not supported");

    juce::ignoreUnused (channels); // 1 to 8 by the field's width
    return juce::Result::ok();
}

//==============================================================================
juce::Result checkOggVorbis (juce::InputStream& in, bool& isOgg)
{
    // Walks every page of the file, not just the first, so a second stream anywhere is found.
    isOgg = false;
    const auto fileBytes = in.getTotalLength();

    if (fileBytes < 27 || ! in.setPosition (0))
        return fail ("not an Ogg file");

    // Pages are read through a 64 KiB buffer, since each page needs a seek and several small
    // reads.
    juce::BufferedInputStream buffered (in, 65536);
    juce::uint32 serial = 0;
    juce::int64 position = 0;
    bool first = true;

    while (position < fileBytes)
    {
        juce::uint8 page[27];
        juce::uint8 lacing[255];

        // Each page starts with the 27-byte header: "OggS", version 0, flags at 5, serial at 14,
        // segment count at 26.
        if (position + 27 > fileBytes || ! buffered.setPosition (position) || ! readExactly (buffered, page, 27)
            || std::memcmp (page, "OggS", 4) != 0 || page[4] != 0)
        {
            if (first)
                return fail ("not an Ogg file");

            return fail ("Ogg page cut off or damaged at byte " + juce::String (position));
        }

        const int segments = page[26];

        if (! readExactly (buffered, lacing, segments))
            return fail ("Ogg page cut off at byte " + juce::String (position));

        // The lacing values sum to the page's body. Example: 3 segments of 255, 255 and 10 give
        // 520 bytes, so the next page is looked for at position + 27 + 3 + 520.
        juce::int64 bodyBytes = 0;

        for (int i = 0; i < segments; ++i)
            bodyBytes += lacing[i];

        const auto pageSerial = juce::ByteOrder::littleEndianInt (page + 14);
        const bool beginsStream = (page[5] & 0x02) != 0;

        if (first)
        {
            // Set after the first page header is read, so a caller can tell a refused Ogg file
            // from a file of another format.
            isOgg = true;

            if (fileBytes > maxCompressedAudioBytes)
                return fail ("Ogg file larger than " + juce::String (maxCompressedAudioBytes) + " bytes refused");

            // The first packet must be Vorbis: type 1, "vorbis", a 32-bit version 0, the channel
            // count at byte 11 and the 32-bit rate at 12.
            juce::uint8 ident[16];

            // The identification header: packet type 1, "vorbis", version 0, channels, rate.
            if (! beginsStream || bodyBytes < 16 || ! readExactly (buffered, ident, 16) || ident[0] != 1
                || std::memcmp (ident + 1, "vorbis", 6) != 0 || juce::ByteOrder::littleEndianInt (ident + 7) != 0)
                return fail ("Ogg file without a Vorbis stream first");

            if (ident[11] == 0)
                return fail ("Ogg Vorbis with 0 channels not supported");

            if (juce::ByteOrder::littleEndianInt (ident + 12) == 0)
                return fail ("Ogg Vorbis without a sample rate");

            // Later pages must carry this serial and never begin a stream again.
            serial = pageSerial;
            first = false;
        }
        else if (beginsStream || pageSerial != serial)
        {
            return fail ("Ogg file with more than one stream (chained or multiplexed) not supported");
        }

        position += 27 + segments + bodyBytes;

        // A last page whose body runs past the end of the file is refused.
        if (position > fileBytes)
            return fail ("Ogg page cut off at the end of the file");
    }

    return juce::Result::ok();
}

//==============================================================================
namespace
{
    juce::uint32 readBigEndian32 (const juce::uint8* p)
    {
        // MIDI files store their numbers big-endian.
        return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
    }

    // The number of events the framework's reader takes from one track chunk: the same walk
    // (variable-length delta, then one message with running status), without keeping them.
    juce::int64 countTrackEvents (const juce::uint8* data, int size, juce::int64 stopAbove)
    {
        juce::int64 count = 0;
        juce::uint8 lastStatusByte = 0;

        while (size > 0 && count <= stopAbove)
        {
            const auto delay = juce::MidiMessage::readVariableLengthValue (data, size);

            if (! delay.isValid())
                break;

            data += delay.bytesUsed;
            size -= delay.bytesUsed;

            if (size <= 0)
                break;

            int messageSize = 0;
            const juce::MidiMessage message (data, size, messageSize, lastStatusByte, 0.0);

            if (messageSize <= 0)
                break;

            size -= messageSize;
            data += messageSize;
            ++count;

            // Only channel messages set running status; meta events and system messages (0xf0 and
            // up) leave the last status byte as it was.
            const auto firstByte = *message.getRawData();

            if ((firstByte & 0xf0) != 0xf0)
                lastStatusByte = firstByte;
        }

        return count;
    }
}

juce::Result checkMidiFile (const void* rawData, size_t numBytes, int maxEvents, bool& wellFormed)
{
    // wellFormed stays false until the header is found and accepted.
    wellFormed = false;

    const auto* data = static_cast<const juce::uint8*> (rawData);
    size_t remaining = numBytes;

    // Hands out the next n bytes and moves past them, or nullptr when fewer are left, so no read
    // ever goes past numBytes.
    auto take = [&] (size_t n) -> const juce::uint8*
    {
        if (remaining < n)
            return nullptr;

        auto* p = data;
        data += n;
        remaining -= n;
        return p;
    };

    auto* chunk = take (4);

    if (chunk == nullptr)
        return fail ("not a MIDI file");

    // The reader also finds the header a few words into a RIFF wrapper.
    if (std::memcmp (chunk, "MThd", 4) != 0)
    {
        bool found = false;

        if (std::memcmp (chunk, "RIFF", 4) == 0)
        {
            // Looks at the next eight 4-byte words for "MThd".
            for (int i = 0; i < 8 && ! found; ++i)
            {
                chunk = take (4);

                if (chunk == nullptr)
                    return fail ("not a MIDI file");

                found = std::memcmp (chunk, "MThd", 4) == 0;
            }
        }

        if (! found)
            return fail ("not a MIDI file");
    }

    auto* header = take (10);

    // The header's length field counts the 6 bytes of type, tracks and division just taken, so the
    // rest beyond those 6 must still lie in the file.
    if (header == nullptr || readBigEndian32 (header) > remaining + 6)
        return fail ("MIDI header cut short");

    const int fileType = (header[4] << 8) | header[5];
    const int numTracks = (header[6] << 8) | header[7];
    // Example: 0x01e0 gives 480 ticks per quarter note; 0xe728 gives SMPTE frames with 0x28 = 40
    // ticks per frame.
    const int division = (header[8] << 8) | header[9];

    // A type-0 file holds exactly one track; types above 2 are unknown.
    if (fileType > 2 || (fileType == 0 && numTracks != 1))
        return fail ("MIDI file of an unknown type");

    juce::int64 events = 0;
    // From here wellFormed becomes false only when a track chunk runs past the end, so a file
    // refused for its event count or its time division still reads as well-formed.
    wellFormed = true;

    for (int track = 0; track < numTracks; ++track)
    {
        auto* trackHeader = take (8);

        const auto chunkBytes = trackHeader != nullptr ? readBigEndian32 (trackHeader + 4) : 0;

        if (trackHeader == nullptr || chunkBytes > remaining)
        {
            wellFormed = false;
            return fail ("MIDI track chunk runs past the end of the file");
        }

        // Never null: chunkBytes was checked against remaining just above.
        auto* chunkData = take (chunkBytes);

        // A chunk that is not "MTrk" is stepped over but still counts as one of the numTracks
        // chunks.
        if (std::memcmp (trackHeader, "MTrk", 4) == 0)
        {
            // The budget left is passed down. Example: maxEvents 1000 with 990 counted passes 10;
            // a track with 11 or more events returns 11, making 1001, which is refused.
            events += countTrackEvents (chunkData, (int) chunkBytes, (juce::int64) maxEvents - events);

            if (events > maxEvents)
                return fail ("MIDI file with more than " + juce::String (maxEvents) + " events refused");
        }
    }

    // Ticks per quarter note when the top bit is clear, else SMPTE frames and ticks per frame;
    // either way a zero would make every time infinite or NaN.
    if ((division & 0x8000) == 0 ? division == 0 : (division & 0xff) == 0)
        return fail ("MIDI file with a time division of zero ticks refused");

    return juce::Result::ok();
}
}
