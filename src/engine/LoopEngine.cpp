#include "engine/LoopEngine.h"

LoopEngine::LoopEngine()
{
    startMidiSender();
}

LoopEngine::~LoopEngine()
{
    stopMidiSender();
}
