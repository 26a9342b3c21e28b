/*
 * Runs the audio device for a LoopEngine and a LatencyCalibrator. It picks a driver (the saved
 * one, else a preferred one) and builds a device plan from the saved choice, the JACK graph and
 * ALSA probes, then opens the plan and clears device names the plan says must stay empty. Each
 * audio block goes to the calibrator while it measures, otherwise to the engine, with an optional
 * test tone over the result. Lines written on the audio thread pass through a fixed ring of slots
 * that a message-thread timer drains into onLog. Every change the host makes itself is recorded by
 * noteRequestedChange, so changeListenerCallback reports only changes that came from outside.
 */
#include "engine/StandaloneAudioHost.h"

#include "engine/LatencyCalibrator.h"
#include "engine/LoopEngine.h"
#include "engine/SoundSystemProbes.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{
   #if JUCE_WINDOWS
    // Returned by getPreferredDriverName without checking that the type exists; if it does not,
    // chooseAudioDriver logs it as unavailable and keeps the manager's current type.
    constexpr const char* windowsPreferredDriver = "Windows Audio (Low Latency Mode)";
   #endif

    // Lines from the audio thread reach onLog within this many milliseconds, while any may come.
    constexpr int audioLogPollMs = 40;

    // Gives "default" when the framework chooses the channels, otherwise the mask in binary with
    // the highest channel leftmost; for example, channels 0 and 1 give "11".
    juce::String channelMode (bool usesDefault, const juce::BigInteger& mask)
    {
        return usesDefault ? juce::String ("default") : mask.toString (2);
    }
}

// Installs the real sound-system readers as probes. Registers as change listener so that device
// starts, stops and setup changes reach changeListenerCallback. An empty savedChoiceReader makes
// savedChoice return a default SavedAudioChoice.
StandaloneAudioHost::StandaloneAudioHost (LoopEngine* engineToRun, LatencyCalibrator* calibratorToRun,
                                          std::function<SavedAudioChoice()> savedChoiceReader)
    : engine (engineToRun), calibrator (calibratorToRun), readSavedChoice (std::move (savedChoiceReader))
{
    probes.jackGraph = soundSystemProbes::readJackGraph;
    probes.alsaInputChannels = soundSystemProbes::alsaInputChannels;
    deviceManager.addChangeListener (this);
}

StandaloneAudioHost::~StandaloneAudioHost()
{
    // Stopping the timer first keeps the ring from being drained into onLog while teardown clears
    // it.
    stopTimer();
    deviceManager.removeChangeListener (this);

    // The owner normally detaches and closes first; lines from a late stop have nowhere to go.
    onLog = nullptr;
    // The callback is removed before the device closes, so no block runs against a host being
    // destroyed; the stop line from closing is dropped because onLog is now empty.
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
}

//==============================================================================
void StandaloneAudioHost::log (const juce::String& line)
{
    if (onLog)
        onLog (line);
}

// Single-producer ring. written and read only ever grow, so their unsigned difference is the
// number of undelivered lines even after wrap-around. When that difference reaches audioLogSlots,
// the new line is dropped rather than overwriting one not yet read. For example, with 8 slots,
// written 10 and read 2, the ring is full. vsnprintf truncates to the slot's size and needs no
// allocation.
void StandaloneAudioHost::logFromAudioThread (const char* format, ...) noexcept
{
    const auto written = audioLogWritten.load (std::memory_order_relaxed);

    if (written - audioLogRead.load (std::memory_order_acquire) >= (uint32_t) audioLogSlots)
        return;

    auto& slot = audioLogLines[(size_t) (written % (uint32_t) audioLogSlots)];
    va_list args;
    va_start (args, format);
    std::vsnprintf (slot.data(), slot.size(), format, args);
    va_end (args);
    // The release store makes the slot's text visible to the reader before the new count is.
    audioLogWritten.store (written + 1, std::memory_order_release);
}

void StandaloneAudioHost::deliverAudioThreadLog()
{
    // Runs on the message thread: the acquire load of written pairs with the producer's release
    // store, so each slot up to written holds finished text.
    auto read = audioLogRead.load (std::memory_order_relaxed);
    const auto written = audioLogWritten.load (std::memory_order_acquire);

    while (read != written)
    {
        const auto line = juce::String::fromUTF8 (audioLogLines[(size_t) (read % (uint32_t) audioLogSlots)].data());
        // read is advanced only after the text is copied out, so the producer cannot reuse the
        // slot while it is still being read; log runs after the store, so a slow onLog does not
        // hold a slot.
        audioLogRead.store (++read, std::memory_order_release);
        log (line);
    }
}

bool StandaloneAudioHost::audioThreadLinesToCome() const noexcept
{
    // True until the first callback has written its line and while the input check may still write
    // its verdict.
    return ! firstCallbackLogged.load() || inputCheckArmed.load();
}

void StandaloneAudioHost::timerCallback()
{
    // The audio thread writes a line before it says it has no more to write, so what was asked
    // first is delivered now; the poll ends with the device start's two lines.
    const bool more = audioThreadLinesToCome();
    // The flag is sampled before draining, so a line written just before its flag cleared is
    // delivered on this tick, not lost when the timer stops.
    deliverAudioThreadLog();

    if (more)
        return;

    stopTimer();

    // A device that started meanwhile started the poll again.
    if (audioThreadLinesToCome())
        startTimer (audioLogPollMs);
}

//==============================================================================
juce::String StandaloneAudioHost::joinNames (const juce::StringArray& names)
{
    return names.isEmpty() ? juce::String ("(none)") : names.joinIntoString (", ");
}

juce::String StandaloneAudioHost::nameOrNone (const juce::String& text)
{
    return text.isEmpty() ? juce::String ("(none)") : text;
}

// RMS in decibels, floored at -120. For example, 48000 samples of amplitude 0.5 give sumOfSquares
// 12000, rms 0.5 and about -6.0 dB; zero samples or pure silence give -120.
double StandaloneAudioHost::levelDb (double sumOfSquares, int64_t numSamples) noexcept
{
    const double rms = numSamples > 0 ? std::sqrt (sumOfSquares / (double) numSamples) : 0.0;
    return rms > 0.0 ? juce::jmax (-120.0, 20.0 * std::log10 (rms)) : -120.0;
}

//==============================================================================
juce::String StandaloneAudioHost::getPreferredDriverName()
{
   #if JUCE_WINDOWS
    return windowsPreferredDriver;
   #else
    // Outside Windows, JACK is preferred only when its server lists at least one client on either
    // side; otherwise ALSA is returned without checking that it is listed.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (type->getTypeName() == "JACK")
        {
            // The JACK type lists the server's clients; with no server it lists nothing.
            type->scanForDevices();

            if (! type->getDeviceNames (false).isEmpty() || ! type->getDeviceNames (true).isEmpty())
                return "JACK";
        }
    }

    return "ALSA";
   #endif
}

SavedAudioChoice StandaloneAudioHost::savedChoice() const
{
    return readSavedChoice != nullptr ? readSavedChoice() : SavedAudioChoice {};
}

// The saved driver is restored only if it lists at least one output device. The break ends the
// search at the first type with the saved name, even when that type lists nothing. The false
// argument does not record the type as a user choice.
void StandaloneAudioHost::chooseAudioDriver()
{
    const auto saved = savedChoice().driver;
    const auto& types = deviceManager.getAvailableDeviceTypes();

    if (saved.isNotEmpty())
    {
        for (auto* type : types)
        {
            if (type->getTypeName() == saved)
            {
                type->scanForDevices();

                if (! type->getDeviceNames (false).isEmpty())
                {
                    log ("Restoring audio driver: " + saved);
                    deviceManager.setCurrentAudioDeviceType (saved, false);
                    return;
                }

                break;
            }
        }

        log ("Saved audio driver unavailable: " + saved);
    }

    const auto preferred = getPreferredDriverName();

    // If the preferred type is not among those available, the manager's current type is left as it
    // is.
    for (auto* type : types)
    {
        if (type->getTypeName() == preferred)
        {
            log ("Selecting preferred audio driver: " + preferred);
            deviceManager.setCurrentAudioDeviceType (preferred, false);
            return;
        }
    }

    log ("Preferred audio driver unavailable: " + preferred);
}

StandaloneAudioHost::JackGraph StandaloneAudioHost::currentJackGraph()
{
    // No graph unless JACK is the current type and a graph probe is installed.
    if (deviceManager.getCurrentAudioDeviceType() != "JACK" || probes.jackGraph == nullptr)
        return std::nullopt;

    return probes.jackGraph();
}

// With a JACK graph, the first device client from audioDeviceRules::jackDevices that the type also
// lists is taken on each side, and sure marks an empty result as truly none. Without a graph, the
// type's defaults are used and sure stays false; an index of -1 yields an empty name from
// StringArray.
StandaloneAudioHost::PreferredDevices StandaloneAudioHost::preferredDevices (juce::AudioIODeviceType& type, const JackGraph& graph)
{
    PreferredDevices preferred;
    const auto inputs = type.getDeviceNames (true);
    const auto outputs = type.getDeviceNames (false);

    if (graph.has_value())
    {
        // The framework's default is the first client in port order: on a desktop server that
        // is any program's stream or a sink's monitor as often as a device.
        const auto devices = audioDeviceRules::jackDevices (*graph);
        preferred.sure = true;

        for (const auto& name : devices.inputs)
            if (inputs.contains (name))
            {
                preferred.input = name;
                break;
            }

        for (const auto& name : devices.outputs)
            if (outputs.contains (name))
            {
                preferred.output = name;
                break;
            }

        return preferred;
    }

    preferred.input = inputs[type.getDefaultDeviceIndex (true)];
    preferred.output = outputs[type.getDefaultDeviceIndex (false)];
    return preferred;
}

// Only for a named input left on default channels. delivered comes from the ALSA probe or the JACK
// graph; zero or less means unknown, and the default is kept. For example, delivered 2 with
// inputsWanted 4 gives a mask of channels 0 and 1.
void StandaloneAudioHost::fitInputChannels (juce::AudioDeviceManager::AudioDeviceSetup& setup, const JackGraph& graph)
{
    if (setup.inputDeviceName.isEmpty() || ! setup.useDefaultInputChannels)
        return;

    const auto driver = deviceManager.getCurrentAudioDeviceType();
    int delivered = -1;

    if (driver == "ALSA" && probes.alsaInputChannels != nullptr)
        delivered = audioDeviceRules::deliveredInputs (probes.alsaInputChannels (setup.inputDeviceName));
    else if (driver == "JACK" && graph.has_value())
        delivered = audioDeviceRules::jackInputChannels (*graph, setup.inputDeviceName);

    if (delivered <= 0)
        return;

    // An explicit mask; the framework would open as many inputs as the program can use (a sound
    // server's ALSA device accepts 64 and delivers its stereo source).
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    // inputsWanted must already be set: initialise stores it before building the plan.
    setup.inputChannels.setRange (0, juce::jmin (delivered, inputsWanted), true);
}

StandaloneAudioHost::DevicePlan StandaloneAudioHost::loadSavedDeviceSetup()
{
    DevicePlan plan;
    auto& setup = plan.setup;
    // No rate is saved: the common rate of desktop servers and interfaces, which spares a
    // resampler on each side; chooseBestSampleRate falls back to the device's own.
    setup.sampleRate = preferredSampleRate;
    setup.bufferSize = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    const auto saved = savedChoice();
    setup.outputDeviceName = saved.outputDevice;
    setup.inputDeviceName = saved.inputDevice;
    setup.bufferSize = saved.bufferSize;

    auto* type = deviceManager.getCurrentDeviceTypeObject();

    if (type == nullptr)
        return plan;

    // Rescans before checking names, so devices plugged in since the last scan count.
    type->scanForDevices();
    const auto graph = currentJackGraph();
    const auto preferred = preferredDevices (*type, graph);

    // A saved name is kept only if the current type still lists it. A missing one is replaced by
    // the preferred device, and flagged as none only when a JACK graph proved that no device
    // exists.
    if (! type->getDeviceNames (true).contains (setup.inputDeviceName))
    {
        setup.inputDeviceName = preferred.input;
        plan.noInputDevice = preferred.sure && preferred.input.isEmpty();
    }

    if (! type->getDeviceNames (false).contains (setup.outputDeviceName))
    {
        setup.outputDeviceName = preferred.output;
        plan.noOutputDevice = preferred.sure && preferred.output.isEmpty();
    }

    fitInputChannels (setup, graph);
    return plan;
}

void StandaloneAudioHost::closeUnwantedDevices (const DevicePlan& plan, bool treatAsChosen)
{
    // Works on the setup actually opened, since the framework may have filled an empty name.
    auto setup = deviceManager.getAudioDeviceSetup();
    // A side is dropped only if the plan marked it as having no device and the opened setup still
    // names one.
    const bool dropInput = plan.noInputDevice && setup.inputDeviceName.isNotEmpty();
    const bool dropOutput = plan.noOutputDevice && setup.outputDeviceName.isNotEmpty();

    if (! dropInput && ! dropOutput)
        return;

    // The framework filled the empty name with the first client it lists: a program.
    if (dropInput)
    {
        log ("No audio input device found; recording needs one chosen in Settings");
        setup.inputDeviceName = {};
    }

    if (dropOutput)
    {
        log ("No audio output device found; playing needs one chosen in Settings");
        setup.outputDeviceName = {};
    }

    // Reopens once with both corrections, passing the same treatAsChosen as the first open.
    deviceManager.setAudioDeviceSetup (setup, treatAsChosen);
}

juce::String StandaloneAudioHost::applyPlan (const DevicePlan& plan, bool treatAsChosen)
{
    // Unwanted devices are closed only after the plan opened without error; on error the manager's
    // state is left for the caller.
    const auto error = deviceManager.setAudioDeviceSetup (plan.setup, treatAsChosen);

    if (error.isEmpty())
        closeUnwantedDevices (plan, treatAsChosen);

    return error;
}

juce::String StandaloneAudioHost::initialise (int numInputChannelsNeeded)
{
    // The driver is chosen first because the plan scans and checks names against the current type,
    // and inputsWanted is stored before the plan because fitInputChannels caps the mask with it.
    chooseAudioDriver();
    inputsWanted = numInputChannelsNeeded;
    const auto plan = loadSavedDeviceSetup();

    // Asks for two outputs, lets the manager open default devices, passes no saved state and uses
    // the plan's setup as the preferred one.
    const auto error = deviceManager.initialise (numInputChannelsNeeded, 2, nullptr, true, {}, &plan.setup);

    if (error.isNotEmpty())
    {
        // The failed state is still recorded, so changeListenerCallback does not report it as an
        // outside change.
        noteRequestedChange();
        return error;
    }

    closeUnwantedDevices (plan, false);

    if (engine != nullptr)
    {
        // Prepares the engine with the opened device's format before any callback is attached.
        if (auto* device = deviceManager.getCurrentAudioDevice())
            engine->prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(),
                             device->getActiveOutputChannels().countNumberOfSetBits());

        engine->prepareLoopBuffers (false);
    }

    noteRequestedChange();
    return {};
}

void StandaloneAudioHost::attachAudioCallback()
{
    deviceManager.addAudioCallback (this);
}

void StandaloneAudioHost::detachAudioCallback()
{
    deviceManager.removeAudioCallback (this);
}

void StandaloneAudioHost::closeAudioDevice()
{
    deviceManager.closeAudioDevice();
    noteRequestedChange();
}

void StandaloneAudioHost::restartLastAudioDevice()
{
    deviceManager.restartLastAudioDevice();
    noteRequestedChange();
}

// Replaces every device type with fresh ones, so hardware that appeared or vanished since start is
// seen. Reopens the last setup when it named a device. Only if nothing opened and no name was set
// is a new plan applied, as if chosen by the user.
void StandaloneAudioHost::rescanDevices()
{
    log ("Rescanning audio + MIDI devices");
    deviceManager.closeAudioDevice();

    juce::Array<juce::AudioIODeviceType*> oldTypes;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        oldTypes.add (type);

    for (auto* type : oldTypes)
        deviceManager.removeAudioDeviceType (type);

    juce::OwnedArray<juce::AudioIODeviceType> newTypes;
    deviceManager.createAudioDeviceTypes (newTypes);

    for (auto* type : newTypes)
    {
        // A fresh type knows no device until it has scanned; reopening needs its list.
        type->scanForDevices();
        // Ownership passes to the manager through unique_ptr, so the clear (false) below empties
        // newTypes without deleting the types.
        deviceManager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
    }

    newTypes.clear (false);

    enableAllMidiInputs();

    const auto last = deviceManager.getAudioDeviceSetup();

    if (last.inputDeviceName.isNotEmpty() || last.outputDeviceName.isNotEmpty())
        deviceManager.restartLastAudioDevice();

    if (deviceManager.getCurrentAudioDevice() == nullptr && last.inputDeviceName.isEmpty()
        && last.outputDeviceName.isEmpty() && deviceManager.getCurrentDeviceTypeObject() != nullptr)
        applyPlan (loadSavedDeviceSetup(), true);

    logSelectedSetup();
    noteRequestedChange();
}

void StandaloneAudioHost::enableAllMidiInputs()
{
    // Each listed input is enabled and given the engine as its callback, also on a rescan.
    const auto devices = juce::MidiInput::getAvailableDevices();

    for (const auto& device : devices)
    {
        deviceManager.setMidiInputDeviceEnabled (device.identifier, true);

        // Added once only: the manager would otherwise deliver every message twice.
        deviceManager.removeMidiInputDeviceCallback (device.identifier, engine);
        deviceManager.addMidiInputDeviceCallback (device.identifier, engine);
    }

    log ("MIDI inputs enabled: " + juce::String (devices.size()));
}

// Removes the engine's callbacks but leaves the devices enabled in the manager.
void StandaloneAudioHost::disableAllMidiInputs()
{
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        deviceManager.removeMidiInputDeviceCallback (device.identifier, engine);
}

void StandaloneAudioHost::logAvailableDrivers()
{
    const auto names = getAvailableDriverNames();
    log ("Available audio drivers: " + joinNames (names));

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        // Scans each type so the logged lists are current, not what was known at start.
        type->scanForDevices();
        log ("Driver " + type->getTypeName() + " outputs: " + joinNames (type->getDeviceNames (false)));
        log ("Driver " + type->getTypeName() + " inputs: " + joinNames (type->getDeviceNames (true)));
    }
}

void StandaloneAudioHost::logSelectedSetup()
{
    const auto setup = deviceManager.getAudioDeviceSetup();
    log ("Selected audio driver: " + nameOrNone (deviceManager.getCurrentAudioDeviceType()));
    log ("Selected output device: " + nameOrNone (setup.outputDeviceName));
    log ("Selected input device: " + nameOrNone (setup.inputDeviceName));
    log ("Selected sample rate: " + (setup.sampleRate > 0.0 ? juce::String (setup.sampleRate) + " Hz" : juce::String ("default")));
    log ("Selected buffer size: " + (setup.bufferSize > 0 ? juce::String (setup.bufferSize) + " samples" : juce::String ("default")));
    // Latency of one buffer; for example, 256 samples at 48000 Hz give 5.33 ms.
    log ("Selected callback latency: "
         + (setup.bufferSize > 0 && setup.sampleRate > 0.0 ? juce::String (setup.bufferSize * 1000.0 / setup.sampleRate, 2) + " ms"
                                                            : juce::String ("unknown")));
    log ("Selected channel mode: input " + channelMode (setup.useDefaultInputChannels, setup.inputChannels)
         + ", output " + channelMode (setup.useDefaultOutputChannels, setup.outputChannels));

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto rate = device->getCurrentSampleRate();
        const auto size = device->getCurrentBufferSizeSamples();
        log ("Open device: " + device->getName()
             + ", active inputs " + juce::String (device->getActiveInputChannels().countNumberOfSetBits())
             + ", active outputs " + juce::String (device->getActiveOutputChannels().countNumberOfSetBits())
             + ", callback latency " + (size > 0 && rate > 0.0 ? juce::String (size * 1000.0 / rate, 2) + " ms" : juce::String ("unknown"))
             + ", x-runs " + juce::String (device->getXRunCount()));
    }
}

//==============================================================================
juce::StringArray StandaloneAudioHost::getAvailableDriverNames()
{
    juce::StringArray names;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

juce::String StandaloneAudioHost::getCurrentDriverName()
{
    return deviceManager.getCurrentAudioDeviceType();
}

void StandaloneAudioHost::setDriver (const juce::String& name)
{
    const auto before = deviceManager.getCurrentAudioDeviceType();
    // The true argument records the type as the user's choice.
    deviceManager.setCurrentAudioDeviceType (name, true);

    // The framework opens the new driver's first devices; where nothing usable is saved for
    // it, its devices are taken as at start.
    if (before != name && deviceManager.getCurrentAudioDeviceType() == name)
    {
        const auto plan = loadSavedDeviceSetup();
        const auto current = deviceManager.getAudioDeviceSetup();

        if (plan.setup.inputDeviceName != current.inputDeviceName || plan.setup.outputDeviceName != current.outputDeviceName
            || plan.setup.useDefaultInputChannels != current.useDefaultInputChannels || plan.setup.inputChannels != current.inputChannels
            || plan.noInputDevice || plan.noOutputDevice)
            applyPlan (plan, true);
    }

    noteRequestedChange();
}

juce::StringArray StandaloneAudioHost::scanCurrentTypeDeviceNames (bool wantInputs)
{
    // Returns an empty list when no driver exists; otherwise rescans the current type on every
    // call.
    if (deviceManager.getAvailableDeviceTypes().isEmpty())
        return {};

    auto* type = deviceManager.getCurrentDeviceTypeObject();

    if (type == nullptr)
        return {};

    type->scanForDevices();
    return type->getDeviceNames (wantInputs);
}

juce::StringArray StandaloneAudioHost::getOutputDeviceNames()
{
    return scanCurrentTypeDeviceNames (false);
}

juce::StringArray StandaloneAudioHost::getInputDeviceNames()
{
    return scanCurrentTypeDeviceNames (true);
}

juce::String StandaloneAudioHost::getOutputDeviceName()
{
    return deviceManager.getAudioDeviceSetup().outputDeviceName;
}

juce::String StandaloneAudioHost::getInputDeviceName()
{
    const auto name = deviceManager.getAudioDeviceSetup().inputDeviceName;

    // A JACK input client that went away leaves its name in the setup but no channel.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        if (name.isNotEmpty() && device->getInputChannelNames().isEmpty())
            return {};

    return name;
}

juce::String StandaloneAudioHost::setOutputDevice (const juce::String& name)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.useDefaultOutputChannels = true;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    noteRequestedChange();
    return error;
}

juce::String StandaloneAudioHost::setInputDevice (const juce::String& name)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.inputDeviceName = name;
    setup.useDefaultInputChannels = true;
    fitInputChannels (setup, currentJackGraph());
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    noteRequestedChange();
    return error;
}

int StandaloneAudioHost::getBufferSize()
{
    return deviceManager.getAudioDeviceSetup().bufferSize;
}

double StandaloneAudioHost::getSampleRate()
{
    return deviceManager.getAudioDeviceSetup().sampleRate;
}

juce::String StandaloneAudioHost::setBufferSize (int samples)
{
    // A device that runs at one size only (a JACK client runs at the server's period) keeps it
    // without an error, and is not reopened for nothing: reopening a JACK client drops every
    // connection made to it from outside. getBufferSize then reports the size really in use.
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto sizes = device->getAvailableBufferSizes();

        if (sizes.size() == 1 && sizes[0] == device->getCurrentBufferSizeSamples())
            return {};
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.bufferSize = samples;
    const auto error = deviceManager.setAudioDeviceSetup (setup, true);
    noteRequestedChange();
    return error;
}

juce::String StandaloneAudioHost::getCurrentDeviceName()
{
    // A device the driver closed by itself (a JACK server that stopped) runs no more.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        if (device->isOpen())
            return device->getName();

    return {};
}

// Other drivers use the base signature; JACK with no graph compares empty lists.
juce::String StandaloneAudioHost::getDeviceListSignature()
{
    if (deviceManager.getCurrentAudioDeviceType() != "JACK")
        return AudioBackend::getDeviceListSignature();

    // The JACK lists hold every program's streams; only the devices among them are compared.
    const auto graph = currentJackGraph();
    const auto devices = graph.has_value() ? audioDeviceRules::jackDevices (*graph) : audioDeviceRules::JackDevices {};
    return deviceListSignatureWith (devices.outputs, devices.inputs);
}

//==============================================================================
bool StandaloneAudioHost::DeviceState::operator== (const DeviceState& other) const
{
    // Compares every field, so any change of device, channels, format or running state counts.
    return device == other.device && input == other.input && output == other.output && activeInputs == other.activeInputs
        && activeOutputs == other.activeOutputs && rate == other.rate && bufferSize == other.bufferSize && running == other.running;
}

StandaloneAudioHost::DeviceState StandaloneAudioHost::currentDeviceState()
{
    // With no current device, the format fields keep their defaults.
    DeviceState state;
    state.device = getCurrentDeviceName();
    state.input = getInputDeviceName();
    state.output = getOutputDeviceName();
    state.activeInputs = getActiveInputChannelNames();

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        state.activeOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
        state.rate = device->getCurrentSampleRate();
        state.bufferSize = device->getCurrentBufferSizeSamples();
        state.running = device->isPlaying();
    }

    return state;
}

void StandaloneAudioHost::noteRequestedChange()
{
    // Called after each change the host makes itself, so the change broadcast that follows
    // compares equal and is not reported.
    lastDeviceState = currentDeviceState();
}

void StandaloneAudioHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The manager reports every start, stop and setup change, the owner's own ones included
    // (those are noted when they are made, so they compare equal here).
    const auto state = currentDeviceState();

    if (state == lastDeviceState)
        return;

    lastDeviceState = state;
    // "(stopped)" is added only when a device is named but not playing.
    log ("Audio device changed: " + nameOrNone (state.device) + (state.running || state.device.isEmpty() ? "" : " (stopped)")
         + ", inputs " + joinNames (state.activeInputs));

    if (onDeviceChanged != nullptr)
        onDeviceChanged();
}

juce::StringArray StandaloneAudioHost::getActiveInputChannelNames()
{
    juce::StringArray result;
    // An empty list for no device or one the driver has closed.
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr || ! device->isOpen())
        return result;

    const auto names = device->getInputChannelNames();
    const auto active = device->getActiveInputChannels();

    // Walks up to the highest active bit; an unnamed channel gets a 1-based label, such as "Input
    // 3" for channel 2.
    for (int i = 0; i <= active.getHighestBit(); ++i)
        if (active[i])
            result.add (names[i].isNotEmpty() ? names[i] : "Input " + juce::String (i + 1));

    return result;
}

//==============================================================================
void StandaloneAudioHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Each value falls back to 0 when the manager passes no device.
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    const int bufferSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    const int activeOutputs = device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;

    if (engine != nullptr)
    {
        // Round trip is input latency plus one buffer plus output latency, with negative reports
        // taken as 0; for example, 128 + 256 + 128 = 512 samples.
        const int roundTrip = device != nullptr ? juce::jmax (0, device->getInputLatencyInSamples()) + juce::jmax (0, bufferSize)
                                                      + juce::jmax (0, device->getOutputLatencyInSamples())
                                                : 0;
        engine->setRoundTripLatency (roundTrip);
        engine->prepare (rate, bufferSize, activeOutputs);
    }

    // Clearing these flags before the callbacks begin rearms both audio-thread lines for this
    // start.
    firstCallbackLogged = false;

    inputCheckDiffering = 0;
    inputCheckSamples = 0;
    inputCheckSum1 = 0.0;
    inputCheckSum2 = 0.0;
    // Two seconds of samples at the device rate, such as 96000 at 48000 Hz; 96000 when the rate is
    // unknown.
    inputCheckWindow = rate > 0.0 ? (int64_t) (2.0 * rate) : 96000;
    inputCheckArmed = true;
    // The two lines of a start come from the audio thread: they are collected until both came.
    startTimer (audioLogPollMs);

    const auto deviceName = device != nullptr ? device->getName() : juce::String();

    if (savedLatencyProvider && engine != nullptr)
    {
        // Looked up by device name and rate; 0 or less keeps the device's own figure set above.
        const int saved = savedLatencyProvider (deviceName, rate);

        // A calibrated value replaces what the device reports about itself.
        if (saved > 0)
            engine->setRoundTripLatency (saved);
    }

    tonePhase = 0.0;
    // A phase step of 0 when the rate is unknown disables the test tone in the callback.
    tonePhaseIncrement = rate > 0.0 ? testTonePhaseStep / rate : 0.0;

    // Reports the engine's block size and latency as set above, including any calibrated override.
    const int block = engine != nullptr ? engine->getBlockSize() : bufferSize;
    const int roundTrip = engine != nullptr ? engine->getRoundTripLatency() : 0;
    log ("Audio device starting: " + (device != nullptr ? deviceName : juce::String ("none")) + ", " + juce::String (rate)
         + " Hz, block " + juce::String (block) + ", round-trip latency " + juce::String (roundTrip) + " samples ("
         + (rate > 0.0 ? juce::String (roundTrip * 1000.0 / rate, 1) : juce::String ("?")) + " ms)");

    if (device != nullptr)
    {
        const auto inputNames = device->getInputChannelNames();
        const auto outputNames = device->getOutputChannelNames();
        log ("Device inputs: " + juce::String (device->getActiveInputChannels().countNumberOfSetBits()) + " active of "
             + juce::String (inputNames.size()) + " (" + joinNames (inputNames) + ")");
        log ("Device outputs: " + juce::String (activeOutputs) + " active of " + juce::String (outputNames.size()) + " ("
             + joinNames (outputNames) + ")");
    }
}

void StandaloneAudioHost::audioDeviceStopped()
{
    // The engine forgets the device format until the next start prepares it again.
    if (engine != nullptr)
        engine->resetDeviceFormat();

    // A device that stopped before its lines came writes none of them any more.
    firstCallbackLogged = true;
    // With both flags cleared, the timer's next tick drains what is left and stops.
    inputCheckArmed = false;

    log ("Audio device stopped");
}

// Compares inputs 1 and 2 over a window of about two seconds, accumulating across blocks. Once the
// window fills, it writes one verdict line and disarms. The sums and counts persist between calls
// and are reset only when a device starts.
void StandaloneAudioHost::runInputCheck (const float* const* inputs, int numInputs, int numSamples) noexcept
{
    if (! inputCheckArmed.load())
        return;

    // A device with fewer than two inputs has nothing to compare: no line will come.
    if (inputs == nullptr || numInputs < 2)
    {
        inputCheckArmed = false;
        return;
    }

    // A missing channel pointer skips this block without disarming, so the check waits for blocks
    // that carry both.
    if (inputs[0] == nullptr || inputs[1] == nullptr)
        return;

    const float* in1 = inputs[0];
    const float* in2 = inputs[1];

    for (int k = 0; k < numSamples; ++k)
    {
        inputCheckSum1 += (double) in1[k] * (double) in1[k];
        inputCheckSum2 += (double) in2[k] * (double) in2[k];

        // Written so that values that cannot be compared (NaN) count as differing.
        if (! (in1[k] == in2[k]))
            ++inputCheckDiffering;
    }

    inputCheckSamples += numSamples;

    if (inputCheckSamples < inputCheckWindow)
        return;

    // Silence is tested first, because two silent inputs are equal and would otherwise read as
    // IDENTICAL.
    const char* verdict = (inputCheckSum1 == 0.0 && inputCheckSum2 == 0.0) ? "both silent, can't tell"
                        : inputCheckDiffering == 0                          ? "IDENTICAL (one signal copied to both)"
                                                                            : "different";

    logFromAudioThread ("Input 1/2 check: %s, %d of %lld samples differ, level 1 %.1f dB, 2 %.1f dB", verdict,
                        inputCheckDiffering, (long long) inputCheckSamples, levelDb (inputCheckSum1, inputCheckSamples), levelDb (inputCheckSum2, inputCheckSamples));
    inputCheckArmed = false;
}

void StandaloneAudioHost::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                            float* const* outputs, int numOutputs, int numSamples,
                                                            const juce::AudioIODeviceCallbackContext&)
{
    // Only the first block after each start writes this line.
    if (! firstCallbackLogged.load())
    {
        logFromAudioThread ("First audio callback: %d input ch, %d output ch, %d samples/block", numInputs, numOutputs, numSamples);
        firstCallbackLogged = true;
    }

    runInputCheck (inputs, numInputs, numSamples);

    // Outputs are zeroed first, so every channel the calibrator or engine leaves untouched plays
    // silence.
    if (outputs != nullptr)
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);

    // While the calibrator measures, it takes the whole block: the engine does not run and no test
    // tone is added.
    if (calibrator != nullptr && calibrator->state.load() == LatencyCalibrator::measuring)
    {
        calibrator->processBlock (inputs, numInputs, outputs, numOutputs, numSamples);
        return;
    }

    if (engine != nullptr)
        engine->processBlock (inputs, numInputs, outputs, numOutputs, numSamples);

    // The tone replaces every output sample with the same sine on each channel, over whatever the
    // engine wrote.
    if (testToneEnabled.load() && tonePhaseIncrement > 0.0)
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;

        for (int k = 0; k < numSamples; ++k)
        {
            const float v = (float) (testToneLevel * std::sin (tonePhase));
            tonePhase += tonePhaseIncrement;

            // Wrapping the phase keeps it small, so the sine does not lose precision over long
            // runs.
            if (tonePhase >= twoPi)
                tonePhase -= twoPi;

            if (outputs != nullptr)
                for (int c = 0; c < numOutputs; ++c)
                    if (outputs[c] != nullptr)
                        outputs[c][k] = v;
        }
    }
}
