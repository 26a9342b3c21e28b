#include "engine/LoopEngine.h"

// The pad seam of the block. Until the pad player is in, a block's pad sound is silence and
// recordings take no pad sound.

void LoopEngine::triggerPad (int, float)
{
}

void LoopEngine::renderPads (int numSamples)
{
    if (numSamples > padRenderBuffer.getNumSamples())
        return;

    drumPlayer.render (padRenderBuffer, numSamples);
}

void LoopEngine::processPadDelay (int numSamples)
{
    padDelayedBuffer.clear();
}
