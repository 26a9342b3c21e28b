#include "main/MainComponent.h"

void MainComponent::learnOrRun (const juce::String&, std::function<void()>) {}

void MainComponent::setLearnMode (bool) {}

bool MainComponent::keyPressed (const juce::KeyPress&)
{
    return false;
}

void MainComponent::seedDefaultKeyBindings() {}

void MainComponent::registerPadControls() {}

void MainComponent::flashControl (const juce::String&) {}

void MainComponent::handleKeyBound (juce::String, KeyTrigger) {}

void MainComponent::handleMidiBound (juce::String, MidiTrigger) {}
