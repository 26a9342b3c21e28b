/*
 * Static helpers that read or set a MainComponent's members for the tests; each acts only on the
 * component passed in and keeps no state of its own.
 */
#pragma once

#include "main/MainComponent.h"

// Reaches into the main component's loop state for the tests.
struct LoopsTestAccess
{
    static MainLoopState& state (MainComponent& m) { return m.loopState; }
    static bool dirty (MainComponent& m) { return m.dirty; }
    static const juce::String& currentProjectPath (MainComponent& m) { return m.currentProjectPath; }
    static void setCurrentProjectPath (MainComponent& m, const juce::String& path) { m.currentProjectPath = path; }
    static juce::Label& titleLabel (MainComponent& m) { return m.titleLabel; }
    static bool quitPromptOpen (MainComponent& m) { return m.quitPromptOpen; }
    static bool autosaveTimerRunning (MainComponent& m) { return m.autosaveTimer.isTimerRunning(); }
    static void finishBackgroundWrite (MainComponent& m) { m.finishBackgroundWrite(); }
    // True only while a writer exists and reports itself busy; a null writer counts as not
    // writing, so the check is never made through a null pointer.
    static bool writing (MainComponent& m) { return m.loopState.writer != nullptr && m.loopState.writer->isBusy(); }
};
