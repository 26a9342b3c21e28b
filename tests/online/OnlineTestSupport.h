#pragma once

#include "support/LoopbackHttpServer.h"
#include "base/AppSettings.h"
#include "online/HttpRequest.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace tambo::test
{
    // Every online test starts with a settings file of its own (no origin, no stored consent)
    // and no origin in the environment, so that the tests also hold when a runner executes
    // them all in one process, in any order.
    class OnlineTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            unsetenv (serviceOriginEnvironmentVariable);
            auto file = getTestHome().getChildFile ("online-" + juce::Uuid().toString() + ".settings");
            settings = std::make_unique<juce::PropertiesFile> (file, makeAppSettingsOptions());
        }

        void TearDown() override
        {
            unsetenv (serviceOriginEnvironmentVariable);

            if (settings != nullptr)
                settings->getFile().deleteFile();
        }

        std::unique_ptr<juce::PropertiesFile> settings;

    public:
        void useOrigin (const juce::String& origin)
        {
            settings->setValue (settingsKeys::serviceOrigin, origin);
        }

        // Lets queued callbacks and jobs run for a while (for checks that something did NOT happen).
        static void pumpFor (int ms)
        {
            runMessageLoopUntil ([] { return false; }, ms);
        }
    };

    // True when the text is JSON that a strict parser accepts as far as strings go: no raw
    // control characters and only the escapes the JSON grammar allows.
    inline bool hasOnlyStrictJsonEscapes (const juce::String& json)
    {
        auto utf8 = json.toStdString();

        for (size_t i = 0; i < utf8.size(); ++i)
        {
            auto c = (unsigned char) utf8[i];

            if (c < 0x20)
                return false;

            if (c == '\\')
            {
                if (i + 1 >= utf8.size() || juce::String ("\"\\/bfnrtu").indexOfChar ((juce::juce_wchar) utf8[i + 1]) < 0)
                    return false;

                ++i;
            }
        }

        return true;
    }
}
