#pragma once

#include "base/TamboJuce.h"
#include "engine/AudioDeviceRules.h"

#include <functional>
#include <vector>

// A device type and device that run nowhere: the host opens them through its real device
// manager, and tests drive the device callback block by block as a driver would.
namespace tambo::test
{
    class FakeAudioDevice : public juce::AudioIODevice
    {
    public:
        FakeAudioDevice (const juce::String& name, const juce::String& type) : juce::AudioIODevice (name, type) {}
        ~FakeAudioDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return outputNames; }
        juce::StringArray getInputChannelNames() override { return inputNames; }
        juce::Array<double> getAvailableSampleRates() override { return rates; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256, 480, 512 }; }
        int getDefaultBufferSize() override { return 480; }

        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
        {
            activeInputs = ins;
            activeInputs.setRange (inputNames.size(), 1000, false);
            activeOutputs = outs;
            activeOutputs.setRange (outputNames.size(), 1000, false);
            currentRate = rate > 0.0 ? rate : 48000.0;
            currentSize = size > 0 ? size : 480;
            opened = true;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! opened || newCallback == callback)
                return;

            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);

            auto* old = callback;
            callback = newCallback;

            if (old != nullptr)
                old->audioDeviceStopped();
        }

        void stop() override { start (nullptr); }
        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return currentSize; }
        double getCurrentSampleRate() override { return currentRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
        int getOutputLatencyInSamples() override { return 256; }
        int getInputLatencyInSamples() override { return 256; }

        // As a JACK device does when the client it records from goes away: its channels go, and
        // it restarts with no input.
        void loseInputs()
        {
            auto* running = callback;
            stop();
            inputNames.clear();
            activeInputs.clear();

            if (running != nullptr)
                start (running);
        }

        juce::AudioIODeviceCallback* callback = nullptr;
        juce::StringArray outputNames { "Left", "Right" };
        juce::StringArray inputNames { "In A", "In B", "" };
        juce::Array<double> rates { 44100.0, 48000.0 };
        // Before the first open: the rate the device reports as its current one (0 for a device
        // that has none until it is opened).
        double currentRate = 48000.0;

    private:
        bool opened = false;
        int currentSize = 480;
        juce::BigInteger activeInputs, activeOutputs;
    };

    class FakeAudioDeviceType : public juce::AudioIODeviceType
    {
    public:
        FakeAudioDeviceType (const juce::String& name, juce::StringArray outputs, juce::StringArray inputs)
            : juce::AudioIODeviceType (name), outputNames (std::move (outputs)), inputNames (std::move (inputs))
        {
        }

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputNames : outputNames; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        bool hasSeparateInputsAndOutputs() const override { return true; }

        int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
        {
            if (device == nullptr)
                return -1;

            return asInput ? inputNames.indexOf (lastInputName) : outputNames.indexOf (device->getName());
        }

        juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
        {
            if (! outputNames.contains (outputName) && ! inputNames.contains (inputName))
                return nullptr;

            lastInputName = inputName;
            lastDevice = new FakeAudioDevice (outputName.isNotEmpty() ? outputName : inputName, getTypeName());

            if (configureDevice != nullptr)
                configureDevice (*lastDevice);

            return lastDevice;
        }

        // Tells the device manager that the list changed, as a driver does.
        void announceChange() { callDeviceChangeListeners(); }

        juce::StringArray outputNames, inputNames;
        std::function<void (FakeAudioDevice&)> configureDevice;
        juce::String lastInputName;
        FakeAudioDevice* lastDevice = nullptr;   // owned by the device manager
    };

    //==========================================================================
    // JACK graphs. "client:port", whether the port delivers audio (out) and whether it is physical.
    inline audioDeviceRules::JackPort jackPort (const char* fullName, bool isOutput, bool isPhysical, bool isAudio = true)
    {
        const juce::String full (fullName);
        return { full.upToFirstOccurrenceOf (":", false, false), full.fromFirstOccurrenceOf (":", false, false), isOutput,
                 isPhysical, isAudio };
    }

    // A private desktop server as a JACK program sees it: a player's stream listed first, a null
    // sink with its monitor, and a virtual source, fed through physical ports, that is the
    // default source.
    inline std::vector<audioDeviceRules::JackPort> desktopJackGraph()
    {
        return { jackPort ("pw-play/tw-sine:output_FL", true, false),  jackPort ("pw-play/tw-sine:output_FR", true, false),
                 jackPort ("TW null sink:playback_FL", false, true),   jackPort ("TW null sink:playback_FR", false, true),
                 jackPort ("TW null sink:monitor_FL", true, false),    jackPort ("TW null sink:monitor_FR", true, false),
                 jackPort ("TW null source:input_FL", false, true),    jackPort ("TW null source:input_FR", false, true),
                 jackPort ("TW null source:capture_FL", true, false),  jackPort ("TW null source:capture_FR", true, false) };
    }

    // A fake "JACK" driver over a graph the test holds, listing devices as the framework's JACK
    // type does (every client with ports of that direction, in port order); a device's inputs are
    // the ports of the client it records from.
    struct FakeJackDriver
    {
        explicit FakeJackDriver (std::vector<audioDeviceRules::JackPort> startGraph = desktopJackGraph())
            : graph (std::move (startGraph))
        {
        }

        std::unique_ptr<FakeAudioDeviceType> makeType()
        {
            auto made = std::make_unique<FakeAudioDeviceType> ("JACK", clients (false), clients (true));
            type = made.get();
            type->configureDevice = [this] (FakeAudioDevice& device)
            {
                device.inputNames.clear();

                for (const auto& p : graph)
                    if (p.isOutput && p.client == type->lastInputName)
                        device.inputNames.add (p.name);
            };
            return made;
        }

        void setGraph (std::vector<audioDeviceRules::JackPort> newGraph)
        {
            graph = std::move (newGraph);
            type->outputNames = clients (false);
            type->inputNames = clients (true);
        }

        // Input devices are the clients with ports that deliver audio, output devices the others.
        juce::StringArray clients (bool inputs) const
        {
            juce::StringArray names;

            for (const auto& p : graph)
                if (p.isOutput == inputs)
                    names.addIfNotAlreadyThere (p.client);

            return names;
        }

        std::vector<audioDeviceRules::JackPort> graph;
        FakeAudioDeviceType* type = nullptr; // owned by the device manager
    };
}
