// How long the information pages hold the message thread when the Settings dialog builds them
// (each dialog builds a News, Feedback and About page and the open-source licences view), and
// what a first paint of the licences view costs. Usage: tambo_bench_info_panels [repeats]
#include "look/TamboLookAndFeel.h"
#include "views/AboutPanel.h"
#include "views/AnnouncementsPanel.h"
#include "views/FeedbackPanel.h"
#include "views/OpenSourceCredits.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
void measure (const char* name, int repeats, const std::function<void()>& work)
{
    double best = 1.0e30, total = 0.0;

    for (int r = 0; r < repeats; ++r)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        best = std::min (best, elapsed);
        total += elapsed;
    }

    std::printf ("%-36s %10.2f %10.2f\n", name, best, total / repeats);
}
} // namespace

int main (int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    juce::ScopedJuceInitialiser_GUI juce;
    TamboLookAndFeel lf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);

    std::vector<tambo::Announcement> items;
    for (int i = 0; i < 5; ++i)
        items.push_back ({juce::String (i), "Item " + juce::String (i), "A message of a few words.", "https://updates.example.org/n"});

    // Builds a view, sizes it and paints it once into an image.
    auto buildAndPaint = [] (auto& view, int width, int height)
    {
        view.setSize (width, height);
        view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    };

    auto licencesHidden = []
    { LicencesComponent view; };
    auto licencesShown = [&]
    {
        LicencesComponent view;
        view.setVisible (true);
        buildAndPaint (view, 520, 432);
    };
    auto about = [&]
    {
        AboutPanel view;
        buildAndPaint (view, 520, 472);
    };
    auto news = [&]
    {
        AnnouncementsPanel view;
        view.setAnnouncements (items);
        buildAndPaint (view, 520, 472);
    };
    auto feedback = [&]
    {
        FeedbackPanel view;
        buildAndPaint (view, 520, 472);
    };

    std::printf ("%-36s %10s %10s   (%d runs)\n", "", "best ms", "mean ms", repeats);
    measure ("credits text", repeats, []
             { openSourceCredits::getCreditsText(); });
    measure ("licences view: build, hidden", repeats, licencesHidden);
    measure ("licences view: build, show, paint", repeats, licencesShown);
    measure ("about page: build, paint", repeats, about);
    measure ("news page with 5 items: build, paint", repeats, news);
    measure ("feedback page: build, paint", repeats, feedback);

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
