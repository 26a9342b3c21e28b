// The loop writer takes each track's audio from the engine's storage a slice at a time while it
// writes the file: a track that becomes another take meanwhile is written again, whole, with the
// new take, or left out of that write when it keeps changing.

#include "main/LoopsTestSupport.h"
#include "engine/EngineTestAccess.h"
#include "main/LoopWriteWorker.h"
#include "project/TrackFiles.h"

#include <gtest/gtest.h>

TEST (LoopWriter, ATakeChangedDuringTheWriteIsWrittenWholeOrLeftOut)
{
    constexpr int length = 3 * wavSliceSamples + 100;

    for (const bool everySlice : { false, true })
    {
        SCOPED_TRACE (everySlice ? "changed at every slice" : "changed once");
        LoopEngine engine;
        engine.addTrack();
        engine.prepareWithDefaults (48000.0);

        auto loadTake = [&engine] (float seed)
        {
            LoopEngine::TrackLoad load;
            load.audio = loopstest::signal (2, length, seed);
            load.lengthSamples = length;
            ASSERT_TRUE (engine.loadTrack (0, std::move (load)));
        };

        loadTake (1.0f);

        LoopSaveJob job;
        job.snapshot.sampleRate = 48000.0;
        job.snapshot.trackCount = 1;
        ProjectSnapshot::Track track;
        track.index = 0;
        track.lengthSamples = length;
        job.snapshot.tracks.push_back (std::move (track));
        job.sources.push_back (engine.getTrack (0));
        job.channelCounts.push_back (2);
        job.folder = tambo::test::freshFolder().getChildFile ("Jam");

        // Between the second and the third slice of the file, another take of the same length.
        int changes = 0;
        EngineTestAccess::onCopyChunk (engine, [&] (int start)
        {
            if (start == 2 * wavSliceSamples && (everySlice || changes == 0))
                loadTake (2.0f + (float) ++changes);
        });

        const auto outcome = saveLoop (engine, job);
        EngineTestAccess::onCopyChunk (engine, {});
        ASSERT_TRUE (outcome.result.ok) << outcome.result.error;

        const auto file = job.folder.getChildFile ("track-01.wav");

        if (everySlice)
        {
            EXPECT_EQ (outcome.result.tracksWritten, 0);
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (getRecentLogText().contains ("Track audio kept changing while it was saved: left out of this write"));
            continue;
        }

        // The whole file is the new take (24-bit samples).
        juce::AudioBuffer<float> written;
        juce::String error;
        ASSERT_TRUE (readTrackAudio (file, length, length, written, error)) << error;
        ASSERT_EQ (written.getNumSamples(), length);
        const auto expected = loopstest::signal (2, length, 3.0f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; i += 97)
                ASSERT_NEAR (written.getSample (c, i), expected.getSample (c, i), 1.0e-6f) << "channel " << c << ", sample " << i;
    }
}
