#pragma once

#include "base/TamboJuce.h"
#include "look/IconButton.h"
#include "look/LookResources.h"
#include "look/PictureCache.h"
#include "look/TamboLookAndFeel.h"
#include "views/TrackStateStyle.h"
#include "views/TamboPanel.h"
#include "views/TrackTileLayout.h"
#include "views/TrackViewState.h"

// A transparent cover over a tile's ring: a release without a vertical drag of more than
// 6 px is a tap, a longer vertical drag reports its distance from the press point.
class RingInteractor : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    RingInteractor();

    std::function<void()> onTap;
    std::function<void()> onDragStart;
    std::function<void (int)> onDragDelta; // pixels from the press point, down positive
    std::function<void()> onDragEnd;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    int startY = 0;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingInteractor)
};

// Fills a MIDI selector: "(none)", then per device its all-channels entry and channels 1..16.
// Item id = index into the two parallel arrays + 1. Sends no change notification.
void fillMidiChoices (juce::ComboBox&, juce::StringArray& identifiers, juce::Array<int>& channels,
                      const juce::StringArray& deviceNames, const juce::StringArray& deviceIdentifiers,
                      const juce::String& allChannelsLabel);

// Selects the first entry with this identifier and channel, else "(none)". Never notifies.
void selectMidiChoice (juce::ComboBox&, const juce::StringArray& identifiers, const juce::Array<int>& channels,
                       const juce::String& identifier, int channel);

// The small microphone drawn at the left of the input-source selector.
void drawInputSourceIcon (juce::Graphics&, juce::Rectangle<float> box);

// The tile's bars-and-beats button: its text always on one line, in the size (or short form)
// that the tile chose for its width. A loop without a tag gets the button as a plain action
// (no box until the pointer is on it, its words underlined in the secondary grey), so that it
// does not stand on the tile like an empty field.
class TagButton : public juce::TextButton
{
public:
    TagButton() = default;

    void setFittedText (const trackTile::FittedText&);
    const trackTile::FittedText& getFittedText() const noexcept { return fitted; }
    void setUntagged (bool);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    trackTile::FittedText fitted;
    bool untagged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TagButton)
};

// The tile of one loop track: a card with the state ring (progress, time, gain), two level
// meters, mute / stop / hold-to-clear / undo buttons, the bars-and-beats tag button and the
// input-source, MIDI In and MIDI Out selectors. Holds no model: the owner pushes a
// TrackViewState in with update() and receives every gesture through the callbacks.
// Message thread only.
class TrackControlComponent : public TamboPanel
{
public:
    TrackControlComponent (int index,
                           std::function<void()> onTap,
                           std::function<void()> onStop,
                           std::function<void()> onClear,
                           std::function<void()> onSourceChanged,
                           std::function<void (float)> onGainChanged,
                           std::function<void()> onMuteToggle,
                           std::function<void()> onUndo);
    ~TrackControlComponent() override;

    // Applies a state; repaints only what changed.
    void update (const TrackViewState&);

    void setMidiInputChoices (const juce::StringArray& names, const juce::StringArray& identifiers);
    void setMidiOutputChoices (const juce::StringArray& names, const juce::StringArray& identifiers);
    void selectMidiInput (const juce::String& identifier, int channel);
    void selectMidiOutput (const juce::String& identifier, int channel);

    // (device identifier, channel); an empty identifier is "(none)", channel 0 all channels.
    std::function<void (const juce::String&, int)> onMidiInputChanged;
    std::function<void (const juce::String&, int)> onMidiOutputChanged;
    // The new gain asked for by a drag on the ring; the tile keeps showing the old gain until
    // the next update brings the new one.
    std::function<void (float)> onGainChanged;

    void setOnTagClicked (std::function<void()>);
    juce::ComboBox& getSourceSelector() noexcept { return sourceSelector; }

    // Leaves the inside of the ring out of the card (while the track is not empty) so that what
    // is drawn behind the tile shows through a round window; the ring's stroke covers its edge.
    void setRingWindowEnabled (bool);

    // The new-tile highlight: a blue glow fading out over 1.2 s.
    void startFlash();
    float getFlashLevel() const noexcept { return flashLevel; }

    // Shows a button pressed briefly: "stop", "clear", "muteToggle" or "undo".
    void flashActionButton (const juce::String& action);

    juce::Rectangle<int> getRingBounds() const noexcept { return ringBounds; }
    juce::Rectangle<int> getOutputMeterBounds() const noexcept { return outputMeterBounds; }
    juce::Rectangle<int> getInputMeterBounds() const noexcept { return inputMeterBounds; }

    // What the tile currently shows, for the owner's checks and for tests.
    const juce::String& getBadgeText() const noexcept { return badgeText; }
    // The state word and the time line as drawn: the texts (the time line in its short form
    // where need be) and the font sizes.
    const trackTile::FittedText& getShownBadge() const noexcept { return shownWords.badge; }
    const trackTile::FittedText& getShownTimeLine() const noexcept { return shownWords.time; }
    const trackTile::Layout& getLayout() const noexcept { return layout; }
    const juce::String& getTimeText() const noexcept { return timeText; }
    const juce::String& getNumberText() const noexcept { return numberText; }
    float getShownGain() const noexcept { return gain; }
    int getShownState() const noexcept { return state; }

    RingInteractor& getRingInteractor() noexcept { return ringInteractor; }
    IconButton& getMuteButton() noexcept { return muteButton; }
    IconButton& getStopButton() noexcept { return stopButton; }
    HoldButton& getClearButton() noexcept { return clearButton; }
    IconButton& getUndoButton() noexcept { return undoButton; }
    juce::TextButton& getTagButton() noexcept { return tagButton; }
    juce::ComboBox& getMidiInSelector() noexcept { return midiInSelector; }
    juce::ComboBox& getMidiOutSelector() noexcept { return midiOutSelector; }

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

protected:
    void paintContent (juce::Graphics&) override;
    juce::Rectangle<int> getBackdropCutout() const override;
    bool isBackdropCutoutRound() const override { return true; }
    juce::Colour getAccentColour() const override;

private:
    void paintRing (juce::Graphics&, juce::Rectangle<int> r);
    void paintHeadGlow (juce::Graphics&, juce::Point<float> head, float glowRadius, float scale);
    void paintMeter (juce::Graphics&, juce::Rectangle<int> strip, float level);
    void updateMeterImages (int width, int height, float scale);
    void placeTag();
    void fitWords();
    void paintWords (juce::Graphics&);
    void setButtonIconColour (IconButton&, juce::Colour);
    void setMuteIcon (bool mutedIcon, juce::Colour);
    void flashTick();

    RingInteractor ringInteractor;
    IconButton muteButton;
    IconButton stopButton;
    HoldButton clearButton;
    IconButton undoButton;
    TagButton tagButton;
    juce::ComboBox sourceSelector;
    juce::ComboBox midiInSelector;
    juce::ComboBox midiOutSelector;

    juce::StringArray midiInIdentifiers;
    juce::Array<int> midiInChannels;
    juce::StringArray midiOutIdentifiers;
    juce::Array<int> midiOutChannels;

    trackTile::Layout layout;
    juce::Rectangle<int> ringBounds, outputMeterBounds, inputMeterBounds;
    juce::Rectangle<int> sourceIconBox, midiInIconBox, midiOutIconBox;

    std::unique_ptr<juce::Drawable> midiInIcon, midiOutIcon;
    PictureCache sourceIconPicture, midiInIconPicture, midiOutIconPicture;
    juce::Path ringStroke; // the ring's full circle, stroked
    PictureCache ringPicture { PictureCache::Keep::fromSecondPaint };
    juce::Rectangle<int> ringStrokeFor;
    float ringStrokeScale = 0.0f;
    // The progress arc, stroked, for the angle it was made at (a repaint that moved nothing
    // strokes nothing).
    juce::Path arcStroke;
    float arcStrokeAngle = -1.0f;

    juce::String numberText;
    juce::String badgeText { "EMPTY" };
    juce::String timeText;
    trackTile::RingWords shownWords;
    int tagBeats = 0, tagBeatsPerBar = 0;
    int state = 0;
    juce::Colour stateColour { 0xff566070 };
    float progress = 0.0f;
    float outputLevel = 0.0f;
    float inputLevel = 0.0f;
    float gain = 1.0f;
    float dragStartGain = 1.0f;
    bool muted = false;
    bool pending = false;
    bool ringWindowEnabled = false;
    bool muteIconIsStruck = false;

    float flashLevel = 0.0f;
    double flashStartMs = 0.0;
    std::unique_ptr<juce::VBlankAttachment> flashAttachment;

    struct MeterImages
    {
        juce::Image unlit, lit; // physical pixels
        int width = 0, height = 0;
        float scale = 0.0f;
    };
    MeterImages meterImages;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackControlComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackControlComponent)
};
