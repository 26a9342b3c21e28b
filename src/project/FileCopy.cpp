/*
 * Copies a stream or a whole file into a target file and counts the bytes, so a copy cut short
 * counts as failed. copyFileOver hands the same copy to writeFileOver as a callback and succeeds
 * only when that returns WriteOver::done.
 */
#include "project/FileCopy.h"

#include "base/InputGuards.h"
#include "base/StorageStreams.h"

namespace
{
// Everything left in the stream; true only when all of it was taken and written.
bool copyRest (juce::InputStream& in, juce::OutputStream& out)
{
    const auto expected = in.getTotalLength() - in.getPosition();
    const auto written = out.writeFromInputStream (in, -1);
    // A negative expected length means the stream's size is unknown, so only exhaustion is
    // checked; with 100 bytes at position 40, expected is 60 and writing 50 fails.
    return in.isExhausted() && (expected < 0 || written == expected);
}
} // namespace

bool writeStreamToFile (juce::InputStream& in, const juce::File& file)
{
    auto out = openFileForOverwrite (file, 65536);

    if (out == nullptr)
        return false;

    const bool complete = copyRest (in, *out);
    // The flush comes first in the expression, so it runs even after a short copy.
    return flushAndCheck (*out) && complete;
}

bool copyFileOver (const juce::File& source, const juce::File& target)
{
    if (! tambo::guards::isRegularFile (source) || target == juce::File() || target.isDirectory())
        return false;

    auto in = source.createInputStream();

    if (in == nullptr)
        return false;

    const auto copy = [&in] (juce::OutputStream& out)
    {
        return copyRest (*in, out);
    };

    return writeFileOver (target, copy, 65536) == WriteOver::done;
}
