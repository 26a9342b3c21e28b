/*
 * Tests the settings store: a single shared per-user file at a fixed path under the test home,
 * defaults when the file is missing or unreadable, writes that reach disk at once, readers that
 * clamp the pad split and drum kit, case-sensitive keys and the suffixed key names. The
 * missing-file test expects no settings file yet, so it depends on no earlier test in the run
 * having written the shared one.
 */
#include "app/AppSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (AppSettings, LivesInThePerUserFolderAndIsOneObject)
{
    auto* settings = getAppSettings();
    ASSERT_NE (settings, nullptr);
    // The same pointer on a second call shows a single shared object.
    EXPECT_EQ (settings, getAppSettings());
    EXPECT_EQ (settings->getFile(), tambo::test::getTestHome().getChildFile (".config/Tambourwhirl/Tambourwhirl.settings"));
}

TEST (AppSettings, MissingFileGivesDefaultsAndFirstWriteCreatesItAtOnce)
{
    auto* settings = getAppSettings();
    // Reading defaults must not create the file; only the first write below does.
    EXPECT_FALSE (settings->getFile().exists());
    EXPECT_TRUE (settings->getBoolValue (settingsKeys::syncRecord, settingsDefaults::syncRecord));
    EXPECT_EQ (settings->getIntValue (settingsKeys::tracksPerRow, settingsDefaults::tracksPerRow), 4);
    EXPECT_EQ (readPadSplitOrientation (*settings), 0);
    EXPECT_DOUBLE_EQ (readPadSplitFraction (*settings), 0.4);
    EXPECT_EQ (readDrumKit (*settings), 0);
    EXPECT_EQ (settings->getValue (settingsKeys::serviceOrigin), juce::String());

    // No save delay: the value is on disk when setValue returns.
    settings->setValue (settingsKeys::syncRecord, false);
    ASSERT_TRUE (settings->getFile().existsAsFile());
    // A separate PropertiesFile with the same options reads from disk, proving the value was
    // written and not only held in memory.
    juce::PropertiesFile reread (settings->getFile(), makeAppSettingsOptions());
    EXPECT_FALSE (reread.getBoolValue (settingsKeys::syncRecord, true));
}

TEST (AppSettings, UnreadableFileGivesDefaults)
{
    auto file = tambo::test::getTestHome().getChildFile ("broken.settings");
    file.replaceWithText ("this is <not xml");
    juce::PropertiesFile settings (file, makeAppSettingsOptions());
    EXPECT_EQ (settings.getIntValue (settingsKeys::rowHeight, settingsDefaults::rowHeight), 400);
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::analyticsEnabled, settingsDefaults::analyticsEnabled));
}

TEST (AppSettings, ClampedReaders)
{
    struct Case { const char* orientation; const char* fraction; const char* kit; int wantOrientation; double wantFraction; int wantKit; };
    // Orientation is clamped to 0..3, the fraction to 0.15..0.85 with a non-number falling back to
    // 0.4, and the kit to 0..4.
    const Case cases[] = {
        { "9", "0.05", "-2", 3, 0.15, 0 },
        { "-1", "0.95", "7", 0, 0.85, 4 },
        { "2", "0.5", "3", 2, 0.5, 3 },
        { "1", "nan", "0", 1, 0.4, 0 },
    };

    for (auto& c : cases)
    {
        juce::PropertySet set;
        set.setValue (settingsKeys::padSplitOrientation, c.orientation);
        set.setValue (settingsKeys::padSplitFraction, c.fraction);
        set.setValue (settingsKeys::drumKit, c.kit);
        // Streaming the input names the failing case.
        EXPECT_EQ (readPadSplitOrientation (set), c.wantOrientation) << c.orientation;
        EXPECT_DOUBLE_EQ (readPadSplitFraction (set), c.wantFraction) << c.fraction;
        EXPECT_EQ (readDrumKit (set), c.wantKit) << c.kit;
    }
}

TEST (AppSettings, KeysAreCaseSensitive)
{
    // A file of its own: the program's file may already hold the key from another test.
    juce::TemporaryFile file (".settings");
    juce::PropertiesFile settings (file.getFile(), makeAppSettingsOptions());
    // Differs from the real key only in case, so the real key stays absent and its default comes
    // back.
    settings.setValue ("SyncRecord", false);
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::syncRecord, true));
    EXPECT_FALSE (settings.containsKey (settingsKeys::syncRecord));
}

TEST (AppSettings, SuffixedKeyNames)
{
    // The suffix forms differ: the index sits inside the source key but after an underscore in the
    // others.
    EXPECT_EQ (settingsKeys::trackSource (1), "track1Source");
    EXPECT_EQ (settingsKeys::trackMidiInChannel (0), "trackMidiInChannel_0");
    EXPECT_EQ (settingsKeys::latencyCalMs ("system"), "latencyCalMs_system");
}
