// Times what the message thread pays to paint the views after the changes that happen while
// playing: a window drag (every tile gets a new size), a state change at a bar line (every tile
// changes colour), a plain repaint, and the pad grid while pads are lit. Each case paints what
// the change asked to repaint, as the window's paint would: the views' repaint() calls reach a
// stand-in for the window, which collects their areas, and the painted component is painted
// into an image at the given display scale with only those areas in the clip (the first paint
// is whole). What the window itself adds is left out, as before: clearing those areas and
// painting the views behind the painted component. It prints the median and the 90th
// percentile of one step in milliseconds of wall time, and the median of the thread's CPU time
// (on a loaded machine the wall time also counts the waits for a core):
//
//   case=<name> scale=<s> tiles=<n> steps=<n> median_ms=<f> p90_ms=<f> per_tile_ms=<f> cpu_median_ms=<f>
//
// Then one line per goal, judged on the median wall time, with the machine's load:
//
//   goal=<case> scale=<s> target_ms=<f> median_ms=<f> cpu_median_ms=<f> met=<yes|no> load=<1 min>
//
// Goals: all 16 tiles of a grid changing state at once (Play All) under 8 ms and a resize step
// of the 16-tile grid under 16 ms, both at display scale 2; one tile after a resize to a size
// never painted before under 4 ms at scales 1 and 2. Pass a case-name prefix as the first
// argument to run only those cases, and a scale as the second to run only that scale.

#include "views/PadGridComponent.h"
#include "views/TrackControlComponent.h"
#include "views/TracksGrid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Stands in for the window: collects the areas that the views inside it ask to repaint (a
// window's peer collects them the same way and paints only those). Nothing in it shows on a
// desktop, so a change of size asks for no repaint by itself: a resize step asks for the whole
// component, as a window being dragged to a new size repaints all of it.
class Screen : public juce::Component
{
public:
    Screen()
    {
        setSize (4000, 4000);
        setVisible (true);
        setCachedComponentImage (recorder = new Recorder());
    }

    void show (juce::Component& c)
    {
        addAndMakeVisible (c);
        c.setTopLeftPosition (0, 0);
    }

    // What was asked for since the last call, in this component's coordinates.
    juce::RectangleList<int> takeDirty()
    {
        auto taken = recorder->dirty;
        recorder->dirty.clear();
        return taken;
    }

private:
    struct Recorder : juce::CachedComponentImage
    {
        // Never used to paint: the bench paints the component inside the screen itself.
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            dirty.add ({0, 0, 4000, 4000});
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            dirty.add (area);
            return true;
        }
        void releaseResources() override {}

        juce::RectangleList<int> dirty;
    };

    Recorder* recorder = nullptr; // owned by the component
};

struct Painter
{
    Painter (juce::Component& c, Screen& s, float scale_)
        : component (c), screen (s), scale (scale_) {}

    // Paints the component into an image of its size at the scale, as a window would, with what
    // was asked to repaint since the last paint in the clip; the first paint is whole.
    void paint()
    {
        const auto w = juce::roundToInt ((float) component.getWidth() * scale);
        const auto h = juce::roundToInt ((float) component.getHeight() * scale);

        if (! canvas.isValid() || canvas.getWidth() < w || canvas.getHeight() < h)
            canvas = juce::Image (juce::Image::ARGB, juce::jmax (1, w + 64), juce::jmax (1, h + 64), true);

        const auto dirty = screen.takeDirty();
        juce::RectangleList<int> area;

        if (first)
            area.add ({0, 0, w, h});
        else
            for (auto r : dirty)
                area.add ((component.getLocalArea (&screen, r).toFloat() * scale).getSmallestIntegerContainer());

        first = false;
        area.clipTo (juce::Rectangle<int> (0, 0, w, h));

        if (area.isEmpty())
            return;

        juce::Graphics g (canvas);
        g.reduceClipRegion (area);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
    }

    juce::Component& component;
    Screen& screen;
    float scale;
    juce::Image canvas;
    bool first = true;
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

struct Timings
{
    std::vector<double> wall, cpu;
};

double quantile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (q * (double) (v.size() - 1) + 0.5))];
}

// The medians reported, by case and scale, for the goals.
std::map<std::pair<std::string, float>, std::pair<double, double>> medians;

void report (const char* name, float scale, int tiles, const Timings& t)
{
    const auto median = quantile (t.wall, 0.5), cpu = quantile (t.cpu, 0.5);
    medians[{name, scale}] = {median, cpu};
    std::printf ("case=%s scale=%.0f tiles=%d steps=%zu median_ms=%.3f p90_ms=%.3f per_tile_ms=%.3f cpu_median_ms=%.3f\n", name,
                 (double) scale, tiles, t.wall.size(), median, quantile (t.wall, 0.9), median / juce::jmax (1, tiles), cpu);
    std::fflush (stdout);
}

// Runs step() (which changes something and paints) a number of times after a warm-up.
Timings timeSteps (int steps, const std::function<void (int)>& step)
{
    for (int i = 0; i < 3; ++i)
        step (i);

    Timings t;
    for (int i = 0; i < steps; ++i)
    {
        const auto start = Clock::now();
        const auto cpuStart = threadCpuMs();
        step (i + 3);
        t.cpu.push_back (threadCpuMs() - cpuStart);
        t.wall.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    return t;
}

double oneMinuteLoad()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
}

TrackViewState stateFor (int index, int state)
{
    TrackViewState s;
    s.index = index;
    s.state = state;
    s.progress = 0.35f;
    s.seconds = 2.8f;
    s.outputLevel = 0.3f;
    s.inputLevel = 0.1f;
    s.beats = 8;
    s.beatsPerBar = 4;
    s.layerHasAudio = true;
    return s;
}

std::unique_ptr<TrackControlComponent> makeTile (int index)
{
    auto tile = std::make_unique<TrackControlComponent> (index, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    tile->setRingWindowEnabled (true);
    tile->setMidiInputChoices ({"Keystation 49"}, {"keys"});
    tile->setMidiOutputChoices ({"Synth Module"}, {"synth"});
    tile->selectMidiInput ("keys", 1);
    tile->getSourceSelector().addItem ("Input 1 + 2", 1);
    tile->getSourceSelector().setSelectedId (1, juce::dontSendNotification);
    tile->setSize (233, 394);
    tile->update (stateFor (index, 4));
    return tile;
}

bool wanted (const juce::String& only, const char* name)
{
    return only.isEmpty() || juce::String (name).startsWith (only);
}

void benchOneTile (const juce::String& only, float scale)
{
    Screen screen;
    auto tile = makeTile (0);
    screen.show (*tile);
    Painter painter (*tile, screen, scale);
    painter.paint();

    if (wanted (only, "tile_resize"))
        report ("tile_resize", scale, 1, timeSteps (30, [&] (int i)
                                                    {
            tile->setSize (233 + (i % 2), 394 - (i % 3));
            tile->repaint();
            painter.paint(); }));

    tile->setSize (233, 394);

    // A size no tile has had yet on every step, as a window drag reaches.
    if (wanted (only, "tile_new_size"))
    {
        static int next = 0;
        report ("tile_new_size", scale, 1, timeSteps (30, [&] (int)
                                                      {
            ++next;
            tile->setSize (240 + next % 500, 300 + next / 500 + next % 7);
            tile->repaint();
            painter.paint(); }));
    }

    tile->setSize (233, 394);

    if (wanted (only, "tile_state_change"))
        report ("tile_state_change", scale, 1, timeSteps (60, [&] (int i)
                                                          {
            tile->update (stateFor (0, i % 2 == 0 ? 2 : 4));
            painter.paint(); }));

    if (wanted (only, "tile_plain"))
        report ("tile_plain", scale, 1, timeSteps (60, [&] (int)
                                                   {
            // What a window asks for when it is uncovered: the whole tile.
            tile->repaint();
            painter.paint(); }));
}

void benchGrid (const juce::String& only, float scale)
{
    Screen screen;
    juce::Viewport viewport;
    TracksGrid grid;
    AddTrackPanel add;
    std::vector<std::unique_ptr<TrackControlComponent>> tiles;
    juce::Array<juce::Component*> pointers;

    for (int i = 0; i < 16; ++i)
    {
        tiles.push_back (makeTile (i));
        grid.addAndMakeVisible (*tiles.back());
        pointers.add (tiles.back().get());
    }

    grid.addAndMakeVisible (add);
    viewport.setViewedComponent (&grid, false);
    screen.show (viewport);
    viewport.setSize (956, 2000);
    layOutTracksGrid (viewport, grid, pointers, add, false, 4, 400);
    Painter painter (grid, screen, scale);
    painter.paint();

    if (wanted (only, "grid16_resize"))
        report ("grid16_resize", scale, 16, timeSteps (8, [&] (int i)
                                                       {
            viewport.setSize (956 + 4 * (i % 2), 2000);
            layOutTracksGrid (viewport, grid, pointers, add, false, 4, 400);
            grid.repaint();
            painter.paint(); }));

    viewport.setSize (956, 2000);
    layOutTracksGrid (viewport, grid, pointers, add, false, 4, 400);

    if (wanted (only, "grid16_state_change"))
        report ("grid16_state_change", scale, 16, timeSteps (12, [&] (int i)
                                                             {
            // Play All and Stop All in turn: every tile goes from Stopped to Playing and back.
            for (int t = 0; t < 16; ++t)
                tiles[(size_t) t]->update (stateFor (t, i % 2 == 0 ? 5 : 4));
            painter.paint(); }));
}

void benchPads (const juce::String& only, float scale)
{
    if (! wanted (only, "pads_lit"))
        return;

    PadGridComponent pads;
    pads.setLayoutIcons();
    pads.showKitControls();
    pads.setKitName ("Studio Kit");
    pads.setSize (460, 380);
    Screen screen;
    screen.show (pads);
    Painter painter (pads, screen, scale);
    painter.paint();

    for (int lit : {1, 2, 4})
    {
        const juce::String name ("pads_lit" + juce::String (lit));
        // A fade in progress: every frame the lit pads have a new level.
        const auto ms = timeSteps (40, [&] (int i)
                                   {
            const auto level = 1.0f - 0.13f * (float) (i % 7);
            for (int p = 0; p < lit; ++p)
                pads.setPadLevel (p * 5, level, false);
            painter.paint(); });
        report (name.toRawUTF8(), scale, 0, ms);

        for (int p = 0; p < lit; ++p)
            pads.setPadLevel (p * 5, 0.0f, false);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TamboLookAndFeel lf;
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    const juce::String only (argc > 1 ? argv[1] : "");
    const auto onlyScale = argc > 2 ? juce::String (argv[2]).getFloatValue() : 0.0f;
    std::printf ("load=%s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());

    for (auto scale : {1.0f, 2.0f})
    {
        if (onlyScale > 0.0f && scale != onlyScale)
            continue;

        benchOneTile (only, scale);
        benchGrid (only, scale);
        benchPads (only, scale);
    }

    struct Goal
    {
        const char* name;
        float scale;
        double targetMs;
    };
    const Goal goals[] = {{"grid16_state_change", 2.0f, 8.0}, {"grid16_resize", 2.0f, 16.0},
                          {"tile_new_size", 1.0f, 4.0}, {"tile_new_size", 2.0f, 4.0}};

    for (const auto& goal : goals)
    {
        const auto found = medians.find ({goal.name, goal.scale});

        if (found == medians.end())
            continue;

        std::printf ("goal=%s scale=%.0f target_ms=%.1f median_ms=%.3f cpu_median_ms=%.3f met=%s load=%.2f\n", goal.name,
                     (double) goal.scale, goal.targetMs, found->second.first, found->second.second,
                     found->second.first < goal.targetMs ? "yes" : "no", oneMinuteLoad());
    }

    std::printf ("load=%s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
