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
        }

        void steps (int count, const Signal& signal = {})
        {
            for (int i = 0; i < count; ++i)
                step (signal);
        }

        // Puts a closed loop into a track the way the loop loader does (under engineLock).
        void loadLoop (int index, int length, int state, int position = 0,
                       const std::function<float (int channel, int sample)>& content = {})
        {
            const juce::ScopedLock sl (engine.engineLock);
            auto& t = track (index);
            engine.settleTrackBuffers (t);

            if (t.getCapacity() < length)
            {
                t.loopAudio.setSize (t.getNumChannels(), length);
                t.layerAudio.setSize (t.getNumChannels(), length);
                t.foldAudio.setSize (t.getNumChannels(), length);
                t.foldAudio.clear();
            }

            t.loopAudio.clear();
            t.layerAudio.clear();

            if (content)
                for (int c = 0; c < t.getNumChannels(); ++c)
                    for (int x = 0; x < length; ++x)
                        t.loopAudio.setSample (c, x, content (c, x));

            t.loopLength = length;
            t.recordedSamples = length;
            t.playPosition = position;
            t.state = state;
        }

        int takeEvent (int index) { return track (index).lastEvent.exchange (0); }

        LoopEngine engine;
        int block;
        long now = 0;
        long allocationsInBlocks = 0; // heap allocations and frees made inside processBlock
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<const float*> inputPointers;
        std::vector<float*> outputPointers;
    };
}
