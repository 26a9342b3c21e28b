#include "engine/LoopEngine.h"
#include "views/TrackStateStyle.h"

// The views name the engine's track states by value so that they never include the engine:
// the two lists must stay in step.
static_assert ((int) LoopEngine::Empty == (int) trackStates::Empty);
static_assert ((int) LoopEngine::Armed == (int) trackStates::Armed);
static_assert ((int) LoopEngine::Recording == (int) trackStates::Recording);
static_assert ((int) LoopEngine::Overdub == (int) trackStates::Overdub);
static_assert ((int) LoopEngine::Playing == (int) trackStates::Playing);
static_assert ((int) LoopEngine::Stopped == (int) trackStates::Stopped);
