#pragma once

#include "base/DevLog.h"

namespace tambo::test
{
    // The log lines written from its construction on, without their time prefix: a test sees
    // its own lines only, whatever ran before it in the process (the recent log is shared).
    class LogWatch
    {
    public:
        LogWatch()
        {
            marker = "log watch " + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
            devLog (marker);
        }

        juce::StringArray lines() const
        {
            juce::StringArray result;
            bool after = false;
            const juce::ScopedLock sl (recentLogLock());

            for (const auto& line : recentLogLines())
            {
                const auto text = line.fromFirstOccurrenceOf ("  ", false, false);

                if (after)
                    result.add (text);
                else if (text == marker)
                    after = true;
            }

            return result;
        }

        bool contains (const juce::String& line) const { return lines().contains (line); }

        // The lines appear in this order (others may come between them).
        bool inOrder (const juce::StringArray& wanted) const
        {
            const auto all = lines();
            int from = 0;

            for (const auto& w : wanted)
            {
                from = all.indexOf (w, false, from);

                if (from < 0)
                    return false;

                ++from;
            }

            return true;
        }

        int count (const juce::String& line) const
        {
            int n = 0;

            for (const auto& l : lines())
                n += l == line ? 1 : 0;

            return n;
        }

    private:
        juce::String marker;
    };
}
