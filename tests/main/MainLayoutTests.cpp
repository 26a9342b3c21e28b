// The main view's view modes on a headless main component: fullscreen, the pads and their
// splitter, the drum kit, the grid density, and tagging a loop with bars and beats.
#include "main/LoopsTestSupport.h"
#include "main/MainRules.h"
#include "main/MainTestSupport.h"
#include "main/ShownMain.h"

#include "engine/DrumKits.h"
#include "look/TamboLookAndFeel.h"

#include <gtest/gtest.h>

using namespace maintest;

TEST (MainLayoutRules, PadSidesSplitterDragsKitStepsAndTheTagLine)
{
    using namespace mainRules;

    struct SideRow
    {
        // Each row names a starting side and the side each toggle gives from it: the side toggle
        // moves Bottom and Left to Right, and Right and Top to Left; the stack toggle moves Right
        // and Bottom to Top, and Left and Top to Bottom.
        int from, afterSide, afterStack;
    };
    const SideRow sides[] = {
        {padsBottom, padsRight, padsTop},
        {padsRight, padsLeft, padsBottom},
        {padsTop, padsLeft, padsBottom},
        {padsLeft, padsRight, padsTop},
    };

    for (const auto& r : sides)
    {
        // Streaming r.from labels a failing row with the side it started from.
        EXPECT_EQ (padSideAfterSideToggle (r.from), r.afterSide) << r.from;
        EXPECT_EQ (padSideAfterStackToggle (r.from), r.afterStack) << r.from;
    }

    // The split area spans x 100..500 and y 50..250.
    const juce::Rectangle<int> area (100, 50, 400, 200);
    // Each row drags the splitter on a side to a point; every call starts from a current fraction
    // of 0.4, so 0.4 as a result means the drag changed nothing.
    struct DragRow
    {
        int side;
        juce::Point<int> to;
        float fraction;
    };
    // The fraction is the pads' share of the distance from the drop point to their edge, kept
    // within 0.15..0.85. On the bottom, y 150 leaves (250 - 150) / 200 = 0.5; on the right, x 400
    // gives (500 - 400) / 400 = 0.25; on the top, y 90 gives (90 - 50) / 200 = 0.2; on the left, x
    // 420 gives 320 / 400 = 0.8. Points beyond the area clamp.
    const DragRow drags[] = {
        {padsBottom, {0, 150}, 0.5f},
        {padsBottom, {0, 10}, 0.85f},  // above the area
        {padsBottom, {0, 400}, 0.15f}, // below it
        {padsRight, {400, 0}, 0.25f},
        {padsRight, {-50, 0}, 0.85f},
        {padsTop, {0, 90}, 0.2f},
        {padsLeft, {420, 0}, 0.8f},
        {padsLeft, {900, 0}, 0.85f},
        {7, {300, 150}, 0.4f}, // an unknown side keeps the fraction
    };

    for (const auto& r : drags)
        EXPECT_FLOAT_EQ (padFractionForDrag (area, r.side, r.to, 0.4f), r.fraction) << r.side << " " << r.to.toString();

    // A zero-width area has nothing to divide by, so the current fraction of 0.3 comes back
    // unchanged.
    EXPECT_FLOAT_EQ (padFractionForDrag ({100, 50, 0, 200}, padsRight, {0, 0}, 0.3f), 0.3f);

    // Stepping wraps within 0..4: down from 0 gives 4, up from 4 gives 0, and a step inside the
    // range simply adds.
    EXPECT_EQ (steppedDrumKit (0, -1), 4);
    EXPECT_EQ (steppedDrumKit (4, 1), 0);
    EXPECT_EQ (steppedDrumKit (2, 1), 3);

    // The track index is zero-based and shown one-based; the bars, beats per bar and total beats
    // are printed as given. A tempo of 0 drops the BPM part, as the second line shows.
    EXPECT_EQ (tagLogLine (0, 2.0, 4, 8, 240.0), "Track 1: tagged 4 . 2.0 bars (8 beats) (240.0 BPM)");
    EXPECT_EQ (tagLogLine (2, 1.5, 3, 5, 0.0), "Track 3: tagged 3 . 1.5 bars (5 beats)");
}

TEST (MainLayout, FullscreenHidesTheBarsUntilItIsLeft)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& settings = rig.scratch.settings;

    // The on-screen log is open when the mode starts.
    (*settingsWidgets (main).devLogButton).setToggleState (true, juce::dontSendNotification);
    // The log view is made visible and laid out before the mode starts, so that the checks below
    // see the mode hide it and then bring it back.
    main.getViewLayout().setDevLogVisible (true);
    main.resized();

    // The mode is entered through the named action in the registry, the same way a bound control
    // would trigger it, with 1.0 as the control value.
    main.getControlBindings().getRegistry().invokeAction ("global.toggleFullscreen", 1.0f);
    EXPECT_TRUE (main.getViewLayout().isImmersive());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::immersiveMode));
    EXPECT_TRUE (log.contains ("Fullscreen on"));
    EXPECT_TRUE (main.getViewLayout().getFullscreenButton().getToggleState());
    EXPECT_EQ (main.getViewLayout().getFullscreenButton().getTooltip(), "Exit fullscreen (Esc)");

    // Only the grid and fullscreen buttons stay, in their row; the tracks take the rest.
    EXPECT_FALSE (main.getLoopMenu().getButton().isVisible() || main.getViewLayout().getPadsButton().isVisible() || (main.getViewLayout().getDevLogView() != nullptr && main.getViewLayout().getDevLogView()->isVisible()) || main.getAudioSetup().getToneButton().isVisible());
    EXPECT_TRUE (main.getViewLayout().getFullscreenButton().isVisible() && main.getViewLayout().getGridButton().isVisible());
    // The button is 44 px square, 12 px in from the top and right edges of the 980 px wide window.
    EXPECT_EQ (main.getViewLayout().getFullscreenButton().getBounds(), juce::Rectangle<int> (980 - 12 - 44, 12, 44, 44));
    // The viewport starts at y 64 (12 margin + 44 button + 8) and runs to a 12 px bottom margin:
    // 760 - 64 - 12 = 684 tall, and 980 - 24 = 956 wide.
    EXPECT_EQ (main.getTracks().getViewport().getBounds(), juce::Rectangle<int> (12, 64, 956, 684));

    main.getViewLayout().setFullscreen (false);
    // The default of true means a missing key fails this check; only a stored false passes.
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::immersiveMode, true));
    EXPECT_TRUE (log.contains ("Fullscreen off"));
    EXPECT_EQ (main.getViewLayout().getFullscreenButton().getTooltip(), "Fullscreen: hide the header and transport bars");
    EXPECT_TRUE (main.getLoopMenu().getButton().isVisible() && main.getViewLayout().getPadsButton().isVisible());
    // What the mode hid comes back with it.
    ASSERT_NE (main.getViewLayout().getDevLogView(), nullptr);
    EXPECT_TRUE (main.getViewLayout().getDevLogView()->isVisible() && main.getAudioSetup().getToneButton().isVisible());
    // With the mode left, the tracks end above the log view again rather than running under it.
    EXPECT_LT (main.getTracks().getViewport().getBottom(), main.getViewLayout().getDevLogView()->getY());
}

TEST (MainLayout, PadsSitOnTheChosenSideAndTheSplitterSetsTheirShare)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& settings = rig.scratch.settings;
    auto& pads = main.getViewLayout().getPadGrid();
    auto& splitter = main.getViewLayout().getPadSplitter();
    auto& tracks = main.getTracks().getViewport();
    // These are the bounds before the pads are shown. The split area must reuse them, and hiding
    // the pads must restore them.
    const auto tracksAlone = tracks.getBounds();

    main.getViewLayout().setPadGridVisible (true);
    EXPECT_TRUE (pads.isVisible() && splitter.isVisible() && main.getViewLayout().getPadsButton().getToggleState());
    EXPECT_TRUE (settings.getBoolValue (settingsKeys::padGridVisible));

    // Bottom: tracks, splitter and pads stacked in the area the tracks had alone.
    const auto area = main.getViewLayout().getPadSplitArea();
    EXPECT_EQ (area, tracksAlone);
    EXPECT_EQ (pads.getBottom(), area.getBottom());
    // Their share, or the least height that keeps them playable.
    EXPECT_EQ (pads.getHeight(), juce::jmax (juce::roundToInt (area.getHeight() * 0.4f), mainRules::minPlayablePadsHeight));
    EXPECT_EQ (splitter.getBottom(), pads.getY());
    EXPECT_EQ (tracks.getBottom(), splitter.getY());
    // Stacked sides divide the area with a horizontal splitter.
    EXPECT_FALSE (splitter.vertical);

    // From the bottom, the side toggle leads to the right, as the rules test's table gives.
    main.getViewLayout().togglePadSide();
    EXPECT_EQ (settings.getIntValue (settingsKeys::padSplitOrientation), mainRules::padsRight);
    EXPECT_TRUE (log.contains ("Pads: Right"));
    EXPECT_EQ (pads.getRight(), area.getRight());
    EXPECT_EQ (tracks.getRight(), splitter.getX());
    EXPECT_TRUE (splitter.vertical);

    // Dragged past either edge of the area, the share stops at its bounds.
    main.getViewLayout().dragPadSplitter ({area.getX() - 40, area.getCentreY()});
    EXPECT_FLOAT_EQ (main.getViewLayout().getPadFraction(), 0.85f);
    EXPECT_DOUBLE_EQ (settings.getDoubleValue (settingsKeys::padSplitFraction), (double) 0.85f);
    // Besides the fraction, the width is capped so the tracks keep minTracksWidth after a further
    // 12 px.
    EXPECT_EQ (pads.getWidth(), juce::jmin (juce::roundToInt (area.getWidth() * 0.85f), area.getWidth() - 12 - mainRules::minTracksWidth));
    main.getViewLayout().dragPadSplitter ({area.getRight() + 40, area.getCentreY()});
    EXPECT_FLOAT_EQ (main.getViewLayout().getPadFraction(), 0.15f);
    // At the lowest share of 0.15 the width is still raised to the least playable width.
    EXPECT_EQ (pads.getWidth(), juce::jmax (juce::roundToInt (area.getWidth() * 0.15f), mainRules::minPlayablePadsWidth));

    // From the right, the stack toggle leads to the bottom.
    main.getViewLayout().togglePadStack();
    EXPECT_EQ (main.getViewLayout().getPadSide(), mainRules::padsBottom);
    EXPECT_TRUE (log.inOrder ({"Pads: Right", "Pads: Bottom"}));

    main.getViewLayout().setPadGridVisible (false);
    EXPECT_FALSE (pads.isVisible() || splitter.isVisible());
    EXPECT_FALSE (settings.getBoolValue (settingsKeys::padGridVisible, true));
    EXPECT_EQ (tracks.getBounds(), tracksAlone);
}

TEST (MainLayout, DrumKitStepsWrapAndRelabelThePads)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& pads = main.getViewLayout().getPadGrid();
    ASSERT_EQ (main.getEngine().getDrumKit(), 0);

    // Stepping down from kit 0 wraps to the last kit; the engine, the stored setting, the label
    // and the log all follow.
    main.getViewLayout().stepDrumKit (-1);
    EXPECT_EQ (main.getEngine().getDrumKit(), numDrumKits - 1);
    EXPECT_EQ (rig.scratch.settings.getIntValue (settingsKeys::drumKit), numDrumKits - 1);
    EXPECT_EQ (pads.getKitLabel().getText(), getDrumKitName (numDrumKits - 1));
    EXPECT_TRUE (log.contains ("Drum kit: " + getDrumKitName (numDrumKits - 1)));

    // Only pads that the kit names are checked; a pad with an empty name may keep any caption.
    for (int j = 0; j < numDrumPads; ++j)
    {
        const juce::String name (getDrumKit (numDrumKits - 1).pads[j].name);

        if (name.isNotEmpty())
            EXPECT_EQ (pads.getPad (j)->getCaption(), name) << j;
    }

    // One step up from the last kit wraps back to kit 0.
    main.getViewLayout().stepDrumKit (1);
    EXPECT_EQ (main.getEngine().getDrumKit(), 0);
    EXPECT_EQ (pads.getKitLabel().getText(), getDrumKitName (0));
}

TEST (MainLayout, APadHitPlaysItsPadOrBecomesTheLearnTarget)
{
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    // The engine must be prepared before processBlock can produce sound.
    engine.prepareWithDefaults (48000.0);

    // Runs eight silent-input blocks of 512 samples (about 85 ms at 48 kHz) and returns the
    // loudest output sample, so only a triggered pad can raise the peak above zero.
    auto peakOfNextBlocks = [&engine]
    {
        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        in.clear();
        float peak = 0.0f;

        for (int i = 0; i < 8; ++i)
        {
            out.clear();
            engine.processBlock (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512);
            peak = juce::jmax (peak, out.getMagnitude (0, 512));
        }

        return peak;
    };

    main.getControlBindings().setLearnMode (true);
    main.getViewLayout().getPadGrid().onPadHit (3, 0.9f);
    // Pad index 3 becomes the one-based target name "pad.4.hit".
    EXPECT_EQ (main.getControlBindings().getRegistry().getLearnTarget(), "pad.4.hit");
    // While learning, the hit only chooses the target; nothing sounds.
    EXPECT_EQ (peakOfNextBlocks(), 0.0f);

    main.getControlBindings().setLearnMode (false);
    main.getViewLayout().getPadGrid().onPadHit (3, 0.9f);
    EXPECT_GT (peakOfNextBlocks(), 0.01f);
}

TEST (MainLayout, GridDensityIsStoredAndPlacesTheTiles)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();

    // The asserted count of four tiles guards the tile indices 0..3 used below.
    for (int i = 0; i < 2; ++i)
        engine.addTrack();

    // The view is synced so its tiles catch up with the tracks just added to the engine.
    main.getTracks().syncTracksToEngine();
    ASSERT_EQ (main.getTracks().getNumTiles(), 4);

    (*settingsWidgets (main).tracksPerRowSlider).setValue (4, juce::sendNotificationSync);
    (*settingsWidgets (main).rowHeightSlider).setValue (300, juce::sendNotificationSync);
    EXPECT_TRUE (log.contains ("Grid: 4 per row, 300 px tall"));
    EXPECT_EQ (rig.scratch.settings.getIntValue (settingsKeys::tracksPerRow), 4);
    EXPECT_EQ (rig.scratch.settings.getIntValue (settingsKeys::rowHeight), 300);

    // Four tiles fill the first row; the add-track card opens a second.
    EXPECT_EQ (tile (main, 3).getY(), tile (main, 0).getY());
    EXPECT_GT (tile (main, 3).getX(), tile (main, 2).getX());
    EXPECT_GT (main.getTracks().getAddTrackPanel().getY(), tile (main, 0).getY());

    // Below 780 px the window is narrow: one tile per row whatever the setting.
    main.setSize (779, 760);
    EXPECT_GT (tile (main, 1).getY(), tile (main, 0).getY());
    EXPECT_EQ (tile (main, 1).getX(), tile (main, 0).getX());
    // At exactly 780 px the window counts as wide again, and tiles share a row.
    main.setSize (780, 760);
    EXPECT_EQ (tile (main, 1).getY(), tile (main, 0).getY());
}

//==============================================================================
namespace
{
// A loop of lengthSamples on the track, as a loader leaves it.
void loadLoop (LoopEngine& engine, int track, int lengthSamples)
{
    // Only the length is set; every other field of the load keeps its default.
    LoopEngine::TrackLoad load;
    load.lengthSamples = lengthSamples;
    // An ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE (engine.loadTrack (track, std::move (load)));
}

// A question that waits for the user: a modal component with the result it got, if any.
struct OpenPrompt : juce::Component
{
    // -1 means the prompt has not been answered; it is set only by the modal callback.
    int answer = -1;

    OpenPrompt()
    {
        enterModalState (false, juce::ModalCallbackFunction::create ([this] (int result)
                                                                     { answer = result; }));
    }

    ~OpenPrompt() override
    {
        // Leaving modal state on destruction keeps the prompt from lingering in the modal manager
        // after the test.
        if (isCurrentlyModal (false))
            exitModalState (0);
    }
};
} // namespace

TEST (MainBarsTagging, OnlyARecordedTrackOpensThePopup)
{
    LogWatch log;
    FakeRig rig;
    auto& main = *rig;

    // Track 0 exists but holds no recording; 5 and -1 name no track. Only the first call logs
    // anything, and nothing mentions "Track 6".
    main.getTracks().showTagTempoPopup (0);
    main.getTracks().showTagTempoPopup (5);
    main.getTracks().showTagTempoPopup (-1);
    EXPECT_EQ (log.count ("Track 1 has no recording to tag"), 1);
    EXPECT_EQ (log.lines().joinIntoString ("\n").indexOf ("Track 6"), -1);
    EXPECT_EQ (main.getTracks().getTagTempoCallOut(), nullptr);
}

TEST (MainBarsTagging, TaggingMarksTheLoopModifiedAndRetimesItsMidiFiles)
{
    LogWatch log;
    loopstest::freshLoopsHome();
    FakeRig rig;
    auto& main = *rig;
    auto& loop = main.getLoopDocument();
    main.getEngine().prepareWithDefaults (48000.0);
    const auto project = loopstest::writeLoop (loopLibraryFolder().getChildFile ("Tagged"), {96000});
    loop.loadProject (project, true);
    // The load finishes on a background write, which must complete before the current path can be
    // checked.
    loop.finishBackgroundWrite();
    ASSERT_EQ (loop.getCurrentProjectPath(), project.getFullPathName());
    // Setting bars on the engine directly does not mark the loop dirty, as the next assert
    // confirms; only tagging through the tracks view does.
    main.getEngine().setTrackBars (0, 2.0, 4);
    ASSERT_FALSE (loop.isDirty());

    // The same values as before still count as a change the user made.
    main.getTracks().tagTrackTempo (0, 2.0, 4);
    EXPECT_TRUE (loop.isDirty());
    // The asterisk after the loop name marks unsaved changes.
    EXPECT_EQ (main.getLoopMenu().getButton().getLoopName(), "Tagged *");
    EXPECT_TRUE (log.contains ("Track 1: tagged 4 . 2.0 bars (8 beats) (240.0 BPM)"));
    // The MIDI files are refreshed during the background write, so that line is logged only after
    // the write finishes.
    loop.finishBackgroundWrite();
    EXPECT_TRUE (log.contains ("Refreshed 1 MIDI sidecar(s) for tempo / signature change"));
}

TEST (MainBarsTagging, ApplyingSetsBeatsAndTempoAndClosesOnlyItsOwnPopup)
{
    // The call-out needs a display to be shown at all.
    MAINTEST_NEEDS_DISPLAY();

    LogWatch log;
    FakeRig rig;
    auto& main = *rig;
    auto& engine = main.getEngine();
    engine.prepareWithDefaults (48000.0);
    // 96000 samples at 48 kHz make a two-second loop.
    loadLoop (engine, 0, 96000);

    // An unrelated question is open, such as "Restore autosave?".
    OpenPrompt prompt;

    main.getTracks().showTagTempoPopup (0);
    auto* box = main.getTracks().getTagTempoCallOut();
    ASSERT_NE (box, nullptr);
    // The popup's content is the call-out's first child.
    auto* content = dynamic_cast<BarsPopupContent*> (box->getChildComponent (0));
    ASSERT_NE (content, nullptr);
    // Nothing tagged yet: one bar of four beats is offered.
    EXPECT_EQ (content->getBarsSlider().getValue(), 1.0);
    EXPECT_EQ (content->getBeatsSlider().getValue(), 4.0);

    // 2 bars of 4 beats make 8 beats over 2 s, which is 240 BPM.
    content->onApply (2.0, 4);
    EXPECT_EQ (engine.getTrackStatus (0).beatCount, 8);
    EXPECT_DOUBLE_EQ (engine.getTempoBpm(), 240.0);
    EXPECT_TRUE (log.contains ("Track 1: tagged 4 . 2.0 bars (8 beats) (240.0 BPM)"));

    // The call-out closes asynchronously, so the message loop runs until it is gone.
    EXPECT_TRUE (tambo::test::runMessageLoopUntil ([&]
                                                   { return main.getTracks().getTagTempoCallOut() == nullptr; }));
    // A further 50 ms of dispatching gives any stray dismissal of the other modal prompt time to
    // arrive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (prompt.isCurrentlyModal (false));
    // The prompt is still modal and unanswered, so applying closed only the tagging popup.
    EXPECT_EQ (prompt.answer, -1);
}


TEST (MainLayout, EveryWidgetStaysInsideTheWindowAndApartAtTheUsualSizes)
{
    ShownMain shown;
    auto& main = shown.main;

    struct Row
    {
        int width, height;
        int side;
        bool immersive;
        const char* picture;
    };
    const Row rows[] = {
        {980, 760, mainRules::padsBottom, false, "main-980x760-pads-bottom"},
        {980, 760, mainRules::padsRight, false, "main-980x760-pads-right"},
        {1600, 900, mainRules::padsRight, true, "main-1600x900-immersive"},
        {420, 800, mainRules::padsBottom, false, "main-420x800-narrow"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.picture);

        // Bottom and Top are reached through the stack toggle, and Right and Left through the side
        // toggle.
        const bool stacked = r.side == mainRules::padsBottom || r.side == mainRules::padsTop;

        // At most two toggles reach the wanted side from any start (Left to Top to Bottom, or Top
        // to Left to Right); the bound of three keeps the loop finite.
        for (int turns = 0; turns < 3 && main.getViewLayout().getPadSide() != r.side; ++turns)
            stacked ? main.getViewLayout().togglePadStack() : main.getViewLayout().togglePadSide();

        // If the toggles did not reach the side, this row's layout checks would mean nothing, so
        // the test stops.
        ASSERT_EQ (main.getViewLayout().getPadSide(), r.side);

        main.getViewLayout().setFullscreen (r.immersive);
        main.setSize (r.width, r.height);

        // overlaps() returns one line per problem found, so an empty list is a pass and a
        // non-empty one is printed on failure.
        const auto problems = shown.overlaps();
        EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
        EXPECT_TRUE (main.getViewLayout().getPadGrid().isVisible());
        shown.picture (r.picture);
    }
}

