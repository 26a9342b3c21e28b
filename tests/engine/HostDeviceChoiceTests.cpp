// The host's choice of devices where nothing usable is saved, the devices it compares between
// runs, what it tells its owner when the device changes by itself, and the channels and rate it
// opens: on fake drivers named as the real ones, with the sound systems' answers the tests give.
#include "HostRig.h"

#include "base/AppSettings.h"

#include <gtest/gtest.h>

using tambo::test::FakeAudioDeviceType;
using tambo::test::FakeJackDriver;
using tambo::test::jackPort;

namespace
{
    // A host whose one driver is a fake named as a real one. The "JACK" driver's type and graph
    // are `jack`'s when no type is given.
    struct DriverHost : tambo::test::HostRig
    {
        // `saved`: what the settings file holds besides the driver.
        DriverHost (const juce::String& driver, std::unique_ptr<FakeAudioDeviceType> type = nullptr, const Saved& saved = {})
            : HostRig (saved)
        {
            settings->setValue (settingsKeys::audioDriver, driver);
            addType (type != nullptr ? std::move (type) : jack.makeType());
            host.probes.jackGraph = [this] { return std::optional (jack.graph); };
            host.probes.alsaInputChannels = [this] (const juce::String&) { return alsaRange; };
            host.onDeviceChanged = [this] { ++changesReported; };
        }

        tambo::test::FakeAudioDevice& device() const { return *fake->lastDevice; }

        // Lets the device manager's change messages arrive.
        void settle() { tambo::test::runMessageLoopUntil ([] { return false; }, 50); }

        FakeJackDriver jack;
        audioDeviceRules::ChannelRange alsaRange;
        int changesReported = 0;
    };

    juce::StringArray numbered (const char* prefix, int count)
    {
        juce::StringArray names;

        for (int i = 1; i <= count; ++i)
            names.add (prefix + juce::String (i));

        return names;
    }
}

TEST (HostDeviceChoice, JackWithNothingSavedTakesTheDevicesNeverAStreamOrAMonitor)
{
    {
        // The framework would take the first client of the list: the player.
        DriverHost nothingSaved ("JACK");
        ASSERT_EQ (nothingSaved.host.initialise (32), juce::String());
        ASSERT_EQ (nothingSaved.host.getInputDeviceNames()[0], "pw-play/tw-sine");
        EXPECT_EQ (nothingSaved.host.getInputDeviceName(), "TW null source");
        EXPECT_EQ (nothingSaved.host.getOutputDeviceName(), "TW null sink");
        EXPECT_EQ (nothingSaved.host.getActiveInputChannelNames().joinIntoString ("|"), "capture_FL|capture_FR");
    }

    {
        // A saved choice that is still there stands, a program's stream included.
        DriverHost saved ("JACK", nullptr, { { settingsKeys::inputDevice, "pw-play/tw-sine" }, { settingsKeys::outputDevice, "Gone" } });
        ASSERT_EQ (saved.host.initialise (32), juce::String());
        EXPECT_EQ (saved.host.getInputDeviceName(), "pw-play/tw-sine");
        EXPECT_EQ (saved.host.getOutputDeviceName(), "TW null sink");
    }

    {
        // A graph without any source: no input at all rather than the player or the monitor.
        DriverHost noSource ("JACK");
        noSource.jack.setGraph ({ jackPort ("pw-play:output_FL", true, false), jackPort ("TW null sink:playback_FL", false, true),
                             jackPort ("TW null sink:monitor_FL", true, false) });
        ASSERT_EQ (noSource.host.initialise (32), juce::String());
        EXPECT_EQ (noSource.host.getInputDeviceName(), juce::String());
        EXPECT_TRUE (noSource.host.getActiveInputChannelNames().isEmpty());
        EXPECT_EQ (noSource.host.getOutputDeviceName(), "TW null sink");
        EXPECT_TRUE (noSource.lines.contains ("No audio input device found; recording needs one chosen in Settings"));
    }
}

TEST (HostDeviceChoice, JackSignatureNamesDevicesAndIgnoresPrograms)
{
    DriverHost fake ("JACK");
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    const auto first = fake.host.getDeviceListSignature();
    EXPECT_TRUE (first.startsWith ("audioOut:TW null sink;audioIn:TW null source;midiIn:")) << first;

    // Another player starts: the selectors offer it, the signature stays.
    auto graph = tambo::test::desktopJackGraph();
    graph.push_back (jackPort ("Music Player:output_FL", true, false));
    graph.push_back (jackPort ("Music Player:output_FR", true, false));
    fake.jack.setGraph (graph);
    EXPECT_TRUE (fake.host.getInputDeviceNames().contains ("Music Player"));
    EXPECT_EQ (fake.host.getDeviceListSignature(), first);

    // A device that comes is a change.
    graph.push_back (jackPort ("USB Mic:capture_MONO", true, true));
    fake.jack.setGraph (graph);
    EXPECT_TRUE (fake.host.getDeviceListSignature().startsWith ("audioOut:TW null sink;audioIn:TW null source|USB Mic;"));

    // Other drivers list devices only: their lists are the signature.
    DriverHost other ("Fake", std::make_unique<FakeAudioDeviceType> ("Fake", juce::StringArray { "Out B", "Out A" },
                                                                     juce::StringArray { "In" }));
    ASSERT_EQ (other.host.initialise (32), juce::String());
    EXPECT_TRUE (other.host.getDeviceListSignature().startsWith ("audioOut:Out A|Out B;audioIn:In;midiIn:"));
}

TEST (HostDeviceChoice, AnInputThatGoesAwayIsReportedOnlyWhenNobodyAskedForIt)
{
    DriverHost fake ("JACK");
    ASSERT_EQ (fake.host.initialise (32), juce::String());
    fake.host.attachAudioCallback();

    // The owner's own changes are no news.
    EXPECT_EQ (fake.host.setBufferSize (256), juce::String());
    EXPECT_EQ (fake.host.setInputDevice ("TW null sink"), juce::String());
    EXPECT_EQ (fake.host.setInputDevice ("TW null source"), juce::String());
    fake.settle();
    EXPECT_EQ (fake.changesReported, 0);

    // The source goes: the JACK device restarts without inputs and the driver's list changes.
    fake.jack.setGraph ({ jackPort ("TW null sink:playback_FL", false, true), jackPort ("TW null sink:monitor_FL", true, false) });
    fake.lines.clear();
    fake.device().loseInputs();
    fake.fake->announceChange();
    ASSERT_TRUE (tambo::test::runMessageLoopUntil ([&] { return fake.changesReported > 0; }));
    fake.settle();
    EXPECT_EQ (fake.changesReported, 1);
    EXPECT_TRUE (fake.lines.contains ("Audio device changed: TW null sink, inputs (none)")) << fake.lines.joinIntoString ("\n");

    // What the owner reads now: no input device and no input, the output as it was.
    EXPECT_EQ (fake.host.getInputDeviceName(), juce::String());
    EXPECT_TRUE (fake.host.getActiveInputChannelNames().isEmpty());
    EXPECT_EQ (fake.host.getCurrentDeviceName(), "TW null sink");

    // A device that closed by itself is no running device.
    fake.device().close();
    EXPECT_EQ (fake.host.getCurrentDeviceName(), juce::String());
}

TEST (HostDeviceChoice, AlsaOpensTheInputsTheDeviceDeliversAt48kWhenOffered)
{
    struct Case
    {
        const char* what;
        audioDeviceRules::ChannelRange range;
        int channelNames;
        juce::Array<double> rates;
        int activeInputs;
        double rate;
    };

    const Case cases[] = {
        { "a sound server's device: its stereo source, at 48 kHz", { 1, 64 }, 64, { 22050.0, 44100.0, 48000.0, 96000.0 }, 2, 48000.0 },
        { "an interface with a fixed count", { 8, 8 }, 8, { 44100.0, 48000.0 }, 8, 48000.0 },
        { "no 48 kHz: the framework's choice", { 2, 2 }, 2, { 44100.0, 88200.0 }, 2, 44100.0 },
        { "a range the driver cannot tell: as many as the program uses", { 0, 0 }, 64, { 48000.0 }, 32, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto type = std::make_unique<FakeAudioDeviceType> ("ALSA", juce::StringArray { "default" }, juce::StringArray { "default" });
        type->configureDevice = [&c] (tambo::test::FakeAudioDevice& device)
        {
            device.inputNames = numbered ("channel ", c.channelNames);
            device.outputNames = numbered ("channel ", 64);
            device.rates = c.rates;
            device.currentRate = 0.0; // an ALSA device has no rate before it opens
        };

        DriverHost alsa ("ALSA", std::move (type));
        alsa.alsaRange = c.range;
        ASSERT_EQ (alsa.host.initialise (32), juce::String());
        EXPECT_EQ (alsa.host.getActiveInputChannelNames().size(), c.activeInputs);
        EXPECT_EQ (alsa.host.getSampleRate(), c.rate);
        EXPECT_EQ (alsa.device().getActiveOutputChannels().countNumberOfSetBits(), 2);

        // Choosing the input again fits it the same way.
        EXPECT_EQ (alsa.host.setInputDevice ("default"), juce::String());
        EXPECT_EQ (alsa.host.getActiveInputChannelNames().size(), c.activeInputs);
    }
}
