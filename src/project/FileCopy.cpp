#include "project/FileCopy.h"

#include "app/InputGuards.h"
#include "project/StorageStreams.h"
#include "project/TrackFiles.h"

bool writeStreamToFile (juce::InputStream& in, const juce::File& file)
{
    auto out = openFileForOverwrite (file, 65536);

    if (out == nullptr)
        return false;

    const auto expected = in.getTotalLength() - in.getPosition();
    const auto written = out->writeFromInputStream (in, -1);
    const bool complete = in.isExhausted() && (expected < 0 || written == expected);
    return flushAndCheck (*out) && complete;
}

bool copyFileOver (const juce::File& source, const juce::File& target)
{
    if (! tambo::guards::isRegularFile (source) || target == juce::File() || target.isDirectory())
        return false;

    auto in = source.createInputStream();

    if (in == nullptr)
        return false;

    PendingFile pending (target);
    return writeStreamToFile (*in, pending.getTemporary()) && pending.commit();
}
