#pragma once

#include "base/TamboJuce.h"

// A device type and device that run nowhere: the host opens them through its real device
// manager, and tests drive the device callback block by block as a driver would.
namespace tambo::test
{
    class FakeAudioDevice : public juce::AudioIODevice
    {
    public:
        FakeAudioDevice (const juce::String& name, const juce::String& type) : juce::AudioIODevice (name, type) {}
        ~FakeAudioDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
        juce::StringArray getInputChannelNames() override { return { "In A", "In B", "" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256, 480, 512 }; }
        int getDefaultBufferSize() override { return 480; }

        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
        {
            activeInputs = ins;
            activeInputs.setRange (3, 1000, false);
            activeOutputs = outs;
            activeOutputs.setRange (2, 1000, false);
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

        juce::AudioIODeviceCallback* callback = nullptr;

    private:
        bool opened = false;
        double currentRate = 48000.0;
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
            return lastDevice;
        }

        juce::StringArray outputNames, inputNames;
        juce::String lastInputName;
        FakeAudioDevice* lastDevice = nullptr;   // owned by the device manager
    };
}
