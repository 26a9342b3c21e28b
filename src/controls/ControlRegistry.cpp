/*
 * Maps named control ids to actions and routes MIDI messages and keys to them through two mapping
 * tables, with one CriticalSection guarding the actions, both tables, the learn target and the
 * callbacks. While a learn target is set, the next learnable MIDI message or nonzero key becomes
 * that id's mapping instead of firing anything. Actions are copied out under the lock and run
 * after it is released: keys run at once on the caller's thread, while MIDI matches are posted to
 * the message thread. A shared atomic flag, replaced by clearActions, lets posted work see that
 * its actions are gone.
 */
#include "controls/ControlRegistry.h"

#include "base/AppSettings.h"

// The flag starts true; each posted run and each posted learn callback keeps its own pointer to
// the flag current when it was taken.
ControlRegistry::ControlRegistry()
    : validFlag (std::make_shared<std::atomic<bool>> (true))
{
}

ControlRegistry::~ControlRegistry() = default;

//==============================================================================
void ControlRegistry::registerAction (const juce::String& id, ControlAction action)
{
    // An empty id is never stored, so an action registered under it can never run.
    if (id.isEmpty())
        return;

    // The replaced action is destroyed after the lock is released: whatever its function object
    // holds may run code of its own when it goes.
    ControlAction replaced;

    {
        const juce::ScopedLock sl (lock);
        // operator[] makes an empty slot for a new id, so the same code both adds and replaces; a
        // repeated id keeps only the last action.
        auto& slot = actions[id];
        replaced = std::move (slot);
        slot = std::move (action);
    }
}

void ControlRegistry::registerTrigger (const juce::String& id, std::function<void()> onTrigger)
{
    ControlAction action;
    action.kind = ControlAction::Trigger;
    action.onTrigger = std::move (onTrigger);
    registerAction (id, std::move (action));
}

void ControlRegistry::registerValue (const juce::String& id, std::function<void (float)> onValue)
{
    ControlAction action;
    action.kind = ControlAction::Value;
    action.onValue = std::move (onValue);
    registerAction (id, std::move (action));
}

void ControlRegistry::unregister (const juce::String& id)
{
    // Declared before the lock, so the extracted node and its action are destroyed after the lock
    // is released; an unknown id extracts nothing.
    decltype (actions)::node_type removed;

    const juce::ScopedLock sl (lock);
    removed = actions.extract (id);
}

juce::StringArray ControlRegistry::getRegisteredIds() const
{
    juce::StringArray ids;
    const juce::ScopedLock sl (lock);

    for (auto& entry : actions)
        ids.add (entry.first);

    return ids;
}

void ControlRegistry::clearActions()
{
    // Declared before the lock so the old actions die after it is released.
    decltype (actions) removed;

    const juce::ScopedLock sl (lock);
    removed.swap (actions);
    // Every run or learn callback already posted holds the old flag and now skips itself; actions
    // registered afterwards get the fresh flag.
    validFlag->store (false);
    validFlag = std::make_shared<std::atomic<bool>> (true);
}

void ControlRegistry::setOnMidiLearned (MidiLearnedCallback callback)
{
    const juce::ScopedLock sl (lock);
    // Swapping leaves the old callback in the parameter, which is destroyed only after the lock is
    // released.
    std::swap (onMidiLearned, callback);
}

void ControlRegistry::setOnKeyLearned (KeyLearnedCallback callback)
{
    const juce::ScopedLock sl (lock);
    std::swap (onKeyLearned, callback);
}

void ControlRegistry::setOnActionFired (ActionFiredCallback callback)
{
    const juce::ScopedLock sl (lock);
    std::swap (onActionFired, callback);
}

void ControlRegistry::setLearnTarget (const juce::String& id)
{
    const juce::ScopedLock sl (lock);
    // Arms a one-shot learn: whichever comes first, a learnable MIDI message or a nonzero key, is
    // mapped to this id and clears the target.
    learnTarget = id;
}

juce::String ControlRegistry::getLearnTarget() const
{
    const juce::ScopedLock sl (lock);
    return learnTarget;
}

//==============================================================================
void ControlRegistry::handleMidi (const juce::MidiMessage& message, const juce::String& sourceIdentifier, const juce::String& sourceName)
{
    // Clock, note-offs, pitch bend and the like neither learn nor match: skip the lock for them.
    if (! isLearnableMidiMessage (message))
        return;

    juce::StringArray matched;
    juce::String learnedId;
    MidiTrigger learned;
    MidiLearnedCallback learnedCallback;
    ValidFlag learnedFlag;

    {
        const juce::ScopedLock sl (lock);

        if (learnTarget.isNotEmpty())
        {
            // The learned message is stored and not also run as an action; the learn callback
            // receives the same trigger that was stored.
            learned = MidiTrigger::fromMessage (message, sourceIdentifier, sourceName);
            midiMappings.set (learnTarget, learned);
            learnedId = learnTarget;
            learnTarget.clear();
            learnedCallback = onMidiLearned;

            // Taken with the learn itself, so a clearActions that follows it voids the result.
            learnedFlag = validFlag;
        }
        else
        {
            matched = midiMappings.findMatches (message, sourceIdentifier, sourceName);
        }
    }

    if (learnedId.isNotEmpty())
    {
        if (learnedCallback != nullptr)
        {
            // The callback runs later on the message thread and only if clearActions has not run
            // since the learn.
            juce::MessageManager::callAsync ([callback = std::move (learnedCallback), learnedId, learned, flag = std::move (learnedFlag)]
                                             {
                                                 if (flag->load())
                                                     callback (learnedId, learned);
                                             });
        }

        return;
    }

    // One value from the message goes to every matched id; each is posted separately and runs on
    // the message thread.
    auto value = midiControlValue (message);

    for (auto& id : matched)
        postAction (id, value);
}

bool ControlRegistry::handleKey (int keyCode, int modifiers)
{
    // Key code 0 neither learns nor fires.
    if (keyCode == 0)
        return false;

    juce::String learnedId;
    KeyTrigger learned { keyCode, modifiers };
    KeyLearnedCallback learnedCallback;

    {
        const juce::ScopedLock sl (lock);

        if (learnTarget.isNotEmpty())
        {
            keyboardMappings.set (learnTarget, learned);
            learnedId = learnTarget;
            learnTarget.clear();
            learnedCallback = onKeyLearned;
        }
    }

    if (learnedId.isNotEmpty())
    {
        // Unlike the MIDI path, the key's learn callback runs at once on the calling thread, after
        // the lock is released.
        if (learnedCallback != nullptr)
            learnedCallback (learnedId, learned);

        return true;
    }

    // Each id bound to this key and modifiers runs synchronously with value 1; the return says
    // whether any was bound, so the key can be left for others when not.
    auto ids = keyboardMappings.findIdsForKey (keyCode, modifiers);

    for (auto& id : ids)
        invokeAction (id, 1.0f);

    return ! ids.isEmpty();
}

// A trigger ignores the value and a value action passes it on; an empty function object does
// nothing.
void ControlRegistry::runAction (const ControlAction& action, float value)
{
    if (action.kind == ControlAction::Trigger)
    {
        if (action.onTrigger != nullptr)
            action.onTrigger();
    }
    else if (action.kind == ControlAction::Value)
    {
        if (action.onValue != nullptr)
            action.onValue (value);
    }
}

bool ControlRegistry::takeActionToRun (const juce::String& id, PendingRun& run) const
{
    // Copied under the lock and run after it is released: an action may call back into the registry.
    const juce::ScopedLock sl (lock);
    auto it = actions.find (id);

    if (it == actions.end())
        return false;

    // The action and fired callback are copies, so unregistering or replacing them later does not
    // affect this run.
    run.action = it->second;
    run.fired = onActionFired;
    run.flag = validFlag;
    return true;
}

void ControlRegistry::finishRun (const PendingRun& run, const juce::String& id, float value)
{
    runAction (run.action, value);

    // The fired notification follows the action and carries only the id.
    if (run.fired != nullptr)
        run.fired (id);
}

void ControlRegistry::invokeAction (const juce::String& id, float value)
{
    PendingRun run;

    if (takeActionToRun (id, run))
        finishRun (run, id, value);
}

void ControlRegistry::postAction (const juce::String& id, float value)
{
    PendingRun run;

    if (! takeActionToRun (id, run))
        return;

    // The lambda holds copies rather than the registry itself; e.g. a clearActions between posting
    // and running sets the flag false and the run is dropped.
    juce::MessageManager::callAsync ([run = std::move (run), id, value]
                                     {
                                         if (run.flag->load())
                                             finishRun (run, id, value);
                                     });
}

//==============================================================================
MidiMappings ControlRegistry::getMidiMappings() const
{
    const juce::ScopedLock sl (lock);
    // Returns a copy, so the caller can read it without holding the lock.
    return midiMappings;
}

int ControlRegistry::getNumMidiMappings() const
{
    const juce::ScopedLock sl (lock);
    return midiMappings.size();
}

void ControlRegistry::removeMidiMapping (const juce::String& id)
{
    const juce::ScopedLock sl (lock);
    midiMappings.remove (id);
}

void ControlRegistry::clearMidiMappings()
{
    const juce::ScopedLock sl (lock);
    midiMappings.clear();
}

void ControlRegistry::setMidiMappingsFromVar (const juce::var& v)
{
    // Built outside the lock so that a MIDI input thread waits only for the swap.
    MidiMappings replacement;
    replacement.fromVar (v);

    const juce::ScopedLock sl (lock);
    // The previous table leaves in replacement, declared before the lock, and is destroyed after
    // the lock is released.
    std::swap (midiMappings, replacement);
}

//==============================================================================
namespace
{
    // Parses the stored text outside the registry lock and swaps the table in under it, so a
    // MIDI input thread waits only for the swap. Empty or unreadable text leaves the table alone.
    template <typename Mappings>
    void loadMappingsInto (Mappings& table, juce::CriticalSection& lock, juce::PropertiesFile& settings, const juce::String& key)
    {
        auto text = settings.getValue (key);

        if (text.isEmpty())
            return;

        Mappings loaded;

        // A parse that fails keeps the current table rather than emptying it.
        if (! loaded.fromJsonString (text))
            return;

        const juce::ScopedLock sl (lock);
        // The previous table leaves in loaded and is destroyed after the lock is released, outside
        // the MIDI input thread's wait.
        std::swap (table, loaded);
    }
}

void ControlRegistry::loadMidiMappings (juce::PropertiesFile& settings, const juce::String& key)
{
    loadMappingsInto (midiMappings, lock, settings, key);
}

void ControlRegistry::loadKeyboardMappings (juce::PropertiesFile& settings, const juce::String& key)
{
    loadMappingsInto (keyboardMappings, lock, settings, key);
}

namespace
{
    // The text is taken under the registry lock, the file written after it is released: a MIDI
    // input thread must never wait on a disk write. The program's settings file writes these keys
    // when they change; writing now also covers a table that did not change while others did.
    template <typename Mappings>
    void saveMappingsFrom (const Mappings& table, juce::CriticalSection& lock, juce::PropertiesFile& settings, const juce::String& key)
    {
        juce::String text;

        {
            const juce::ScopedLock sl (lock);
            // Only the serialisation runs under the lock; settings.setValue and the write both
            // happen after it is released.
            text = table.toJsonString();
        }

        settings.setValue (key, text);
        // Writes at once rather than waiting for the settings file's own save.
        writeSettingsNow (settings);
    }
}

void ControlRegistry::saveMidiMappings (juce::PropertiesFile& settings, const juce::String& key)
{
    saveMappingsFrom (midiMappings, lock, settings, key);
}

void ControlRegistry::saveKeyboardMappings (juce::PropertiesFile& settings, const juce::String& key)
{
    saveMappingsFrom (keyboardMappings, lock, settings, key);
}
