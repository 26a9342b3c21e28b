#pragma once

#include "engine/LoopEngine.h"
#include "support/AllocationGuard.h"

#include <functional>
#include <vector>

namespace tambo::test
{
    // Steps a headless engine block by block as an audio device would, with its own input and
    // output buffers. Input samples come from a function of (input channel, absolute sample).
    struct EngineRig
    {
        using Signal = std::function<float (int channel, long sample)>;

        EngineRig (double rate, int blockSize, int numTracks, int numOutputs = 2, int numInputs = 2)
            : block (blockSize), inputs ((size_t) numInputs, std::vector<float> ((size_t) blockSize)),
              outputs ((size_t) numOutputs, std::vector<float> ((size_t) blockSize))
        {
            engine.prepare (rate, blockSize, numOutputs);

            for (int i = 0; i < numTracks; ++i)
                engine.addTrack();

            engine.prepareLoopBuffers (false);

            for (auto& channel : inputs)
                inputPointers.push_back (channel.data());

            for (auto& channel : outputs)
                outputPointers.push_back (channel.data());
        }

        LoopEngine::Track& track (int index) { return *engine.getTrack (index); }

        // One block; the outputs are cleared first, as the device hands them over.
        void step (const Signal& signal = {})
        {
            for (size_t c = 0; c < inputs.size(); ++c)
                for (int k = 0; k < block; ++k)
                    inputs[c][(size_t) k] = signal ? signal ((int) c, now + k) : 0.0f;

            for (auto& channel : outputs)
                std::fill (channel.begin(), channel.end(), 0.0f);

            {
                AllocationGuard guard;
                engine.processBlock (inputPointers.data(), (int) inputPointers.size(), outputPointers.data(),
                                     (int) outputPointers.size(), block);
                allocationsInBlocks += guard.getAllocations() + guard.getDeallocations();
            }
            now += block;

            // Blocks come here far faster than a device's: the chunks the engine's worker keeps
            // ahead of a recording (seconds of them, in real time) are kept now, as in time.
            if (keepChunks)
                engine.keepTrackChunks();
        }

        void steps (int count, const Signal& signal = {})
        {
            for (int i = 0; i < count; ++i)
                step (signal);
        }

        // Puts a closed loop into a track the way the loop loader does. Silent without content.
        bool loadLoop (int index, int length, int state, int position = 0,
                       const std::function<float (int channel, int sample)>& content = {})
        {
            LoopEngine::TrackLoad load;
            load.lengthSamples = length;
            load.state = state;
            load.playPosition = position;

            if (content)
            {
                load.audio.setSize (track (index).getNumChannels(), length);

                for (int c = 0; c < load.audio.getNumChannels(); ++c)
                    for (int x = 0; x < length; ++x)
                        load.audio.setSample (c, x, content (c, x));
            }

            return engine.loadTrack (index, std::move (load));
        }

        int takeEvent (int index) { return track (index).lastEvent.exchange (0); }

        LoopEngine engine;
        int block;
        long now = 0;
        long allocationsInBlocks = 0; // heap allocations and frees made inside processBlock
        bool keepChunks = true;       // keep the tracks' chunks after every block (see step)
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<const float*> inputPointers;
        std::vector<float*> outputPointers;
    };
}
