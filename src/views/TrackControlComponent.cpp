/*
 * Draws and drives one track's tile: a progress ring with a drag-to-change-gain area, icon buttons
 * for mute, stop, undo and clear, a tag button, selectors for the audio source and for MIDI in and
 * out, and two level meters. resized asks trackTile::computeLayout for every rectangle, places the
 * children, then fits the tag and the ring's words. update copies a TrackViewState into fields,
 * works out what changed, and repaints only the changed areas. Painting keeps costly results
 * between paints: the ring and arc stroke paths, the meter images and a head-glow cache shared by
 * all tiles. Each MIDI selector keeps two parallel arrays (device identifier and channel), indexed
 * by combo item id minus one.
 */
#include "views/TrackControlComponent.h"

#include "look/DirectPixels.h"
#include "look/RecentlyUsed.h"
#include "views/TrackTileLayout.h"
#include "views/TrackTileRules.h"

#include <cmath>

namespace
{
const juce::Colour iconGrey { 0xffd7d8e2 };
// Same colour as iconGrey with a lower alpha byte; stop and clear take it when they have nothing
// to act on.
const juce::Colour iconDimmed { 0x4cd7d8e2 };
const juce::Colour muteGrey { 0xff737d91 };
// Undo icon colour while the layer is undone, paired with the "Redo overdub" tooltip in update.
const juce::Colour undoneOrange { 0xffffa040 };
const juce::Colour selectorIconColour { 0xffc4cad6 };

// Returns null when the resource is empty or fails to parse, and paintOverChildren skips a null
// icon. Black parts of the SVG take selectorIconColour, so the icon matches the tile's selector
// tint.
std::unique_ptr<juce::Drawable> makeSelectorIcon (const EmbeddedResource& svg)
{
    if (svg.data == nullptr || svg.size <= 0)
        return {};

    auto d = juce::Drawable::createFromImageData (svg.data, (size_t) svg.size);

    if (d != nullptr)
        d->replaceColour (juce::Colours::black, selectorIconColour);

    return d;
}

// The glow round a ring's head, at the display's physical scale: a radial gradient costs far
// more per pixel than a copy. Shared by every tile and kept for the few colours and sizes in
// use, so that tiles changing state together (Play All, Stop All) draw none of it again; a new
// colour, size or scale is a new entry and the least recently used goes.
juce::Image headGlowImage (juce::Colour colour, float glowRadius, float scale)
{
    // Cache key: colour as ARGB, plus radius and scale compared with ==, so a radius that differs
    // only slightly still builds a new entry.
    struct Glow
    {
        juce::uint32 colour;
        float radius, scale;
        juce::Image image;
    };
    // Function-local static, so one cache of 24 entries serves every tile. The first lambda below
    // picks a kept entry; the second builds one.
    static RecentlyUsed<Glow> kept { 24 };

    return kept.find ([&] (const Glow& k) { return k.colour == colour.getARGB() && k.radius == glowRadius && k.scale == scale; },
                      [&]
                      {
                          const auto r = glowRadius * scale;
                          // The image has a 1 px margin on each side of the glow's diameter. For
                          // example, glowRadius 11 at scale 2 gives r = 22 and side = 46, with the
                          // centre at 23.
                          const auto side = juce::jmax (1, (int) std::ceil (2.0f * r) + 2);
                          juce::Image image (juce::Image::ARGB, side, side, true);
                          {
                              // The inner block ends this Graphics before the image goes into the
                              // entry.
                              juce::Graphics ig (image);
                              const juce::Point<float> c ((float) side / 2.0f, (float) side / 2.0f);
                              // A radial gradient from the centre out to radius r, ending fully
                              // transparent, so the glow has no hard edge. The stop added at 0.45
                              // makes the falloff steeper near the middle.
                              juce::ColourGradient glow (colour.withAlpha ((juce::uint8) 0x57), c, colour.withAlpha ((juce::uint8) 0), c.translated (r, 0.0f), true);
                              glow.addColour (0.45, colour.withAlpha ((juce::uint8) 0x24));
                              ig.setGradientFill (glow);
                              ig.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
                          }

                          return Glow {colour.getARGB(), glowRadius, scale, image};
                      })
        .image;
}

// Shared set-up for the four tile buttons. The scale argument goes to iconScale and is chosen per
// button: 0.46 for stop, 0.6 for the others.
void setUpIconButton (IconButton& b, const EmbeddedResource& svg, juce::Colour colour, const juce::String& tooltip, float scale)
{
    b.setIcon (svg.data, svg.size, colour);
    b.setTooltip (tooltip);
    b.setFlatStyle();
    b.fitDrawnBounds = true;
    b.iconScale = scale;
}

}

//==============================================================================
RingInteractor::RingInteractor()
{
    // Tells an enclosing juce::Viewport not to scroll on drags that start here, so a vertical drag
    // on the ring changes gain instead of scrolling the tiles.
    setViewportIgnoreDragFlag (true);
}

void RingInteractor::mouseDown (const juce::MouseEvent& e)
{
    // Every press resets the drag, so a new gesture always starts as a possible tap.
    startY = e.y;
    dragging = false;
}

void RingInteractor::mouseDrag (const juce::MouseEvent& e)
{
    const auto dy = e.y - startY;

    // A drag starts only after more than 6 px of vertical travel since the press. A press that
    // moves 4 px and is released is still a tap.
    if (! dragging && std::abs (dy) > 6)
    {
        dragging = true;

        if (onDragStart != nullptr)
            onDragStart();
    }

    // dy is the total offset from the press, not the step since the last event. That is why the
    // tile keeps dragStartGain and applies dy to it.
    if (dragging && onDragDelta != nullptr)
        onDragDelta (dy);
}

void RingInteractor::mouseUp (const juce::MouseEvent&)
{
    // A release that ended a drag never also counts as a tap.
    if (dragging)
    {
        dragging = false;

        if (onDragEnd != nullptr)
            onDragEnd();
    }
    else if (onTap != nullptr)
    {
        onTap();
    }
}

//==============================================================================
void fillMidiChoices (juce::ComboBox& box, juce::StringArray& identifiers, juce::Array<int>& channels,
                      const juce::StringArray& deviceNames, const juce::StringArray& deviceIdentifiers,
                      const juce::String& allChannelsLabel)
{
    // Rebuilds everything, so the combo items and the two arrays stay in step: item id n matches
    // array index n - 1.
    box.clear (juce::dontSendNotification);
    identifiers.clear();
    channels.clear();

    auto add = [&] (const juce::String& text, const juce::String& identifier, int channel)
    {
        identifiers.add (identifier);
        channels.add (channel);
        // The id is the array size just after adding, which is the new entry's index + 1.
        box.addItem (text, identifiers.size());
    };

    // Entry 0 (id 1) is "(none)", with an empty identifier and channel 0. selectMidiChoice falls
    // back to it.
    add ("(none)", {}, 0);

    // Walks only as far as the shorter of the two lists, so extra names or identifiers are
    // ignored.
    for (int k = 0; k < deviceNames.size() && k < deviceIdentifiers.size(); ++k)
    {
        const auto& name = deviceNames[k];
        // Channel 0 is the device-wide row labelled with allChannelsLabel, followed by one row for
        // each channel 1 to 16. Each device therefore adds 17 items: with two devices, the second
        // device's channel 3 sits at index 1 + 17 + 3 = 21, which is id 22.
        add (name + " / " + allChannelsLabel, deviceIdentifiers[k], 0);

        for (int c = 1; c <= 16; ++c)
            add (name + " / " + juce::String (c), deviceIdentifiers[k], c);
    }
}

// Linear search for the exact identifier and channel pair. dontSendNotification keeps onChange
// quiet, so choosing a selection from outside does not call back into the host.
void selectMidiChoice (juce::ComboBox& box, const juce::StringArray& identifiers, const juce::Array<int>& channels,
                       const juce::String& identifier, int channel)
{
    for (int i = 0; i < identifiers.size() && i < channels.size(); ++i)
    {
        if (identifiers[i] == identifier && channels[i] == channel)
        {
            box.setSelectedId (i + 1, juce::dontSendNotification);
            return;
        }
    }

    // A pair that is not listed shows "(none)".
    box.setSelectedId (1, juce::dontSendNotification);
}

void drawInputSourceIcon (juce::Graphics& g, juce::Rectangle<float> box)
{
    const auto bw = box.getWidth();
    const auto bh = box.getHeight();
    const auto cx = box.getCentreX();
    const auto hw = 0.275f * bw;
    const juce::PathStrokeType stroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // Same value as selectorIconColour, so this drawn icon matches the SVG selector icons.
    g.setColour (juce::Colour (0xffc4cad6));

    const juce::Rectangle<float> capsule (cx - hw, box.getY() + 1.0f, 0.55f * bw, 0.55f * bh);
    juce::Path capsulePath;
    // A corner radius of hw, which is half the capsule's width, makes its ends fully round.
    capsulePath.addRoundedRectangle (capsule, hw);
    g.strokePath (capsulePath, stroke);

    // The curve starts a little above the capsule's bottom and reaches 2 px past each side of it.
    const auto y0 = capsule.getBottom() - 0.4f * hw;
    juce::Path holder;
    holder.startNewSubPath (cx - hw - 2.0f, y0);
    holder.lineTo (cx - hw - 2.0f, y0 + 0.088f * bh);
    holder.quadraticTo (cx, y0 + 0.22f * bh, cx + hw + 2.0f, y0 + 0.088f * bh);
    holder.lineTo (cx + hw + 2.0f, y0);
    g.strokePath (holder, stroke);

    juce::Path stem;
    // The stem starts 1 px below the curve's lowest control point and stops 1 px above the box's
    // bottom.
    stem.startNewSubPath (cx, y0 + 0.22f * bh + 1.0f);
    stem.lineTo (cx, box.getBottom() - 1.0f);
    g.strokePath (stem, stroke);

    juce::Path base;
    base.addRoundedRectangle (cx - 0.25f * bw, box.getBottom() - 2.0f, 0.5f * bw, 1.6f, 0.8f);
    g.strokePath (base, stroke);
}

//==============================================================================
void TagButton::setFittedText (const trackTile::FittedText& t)
{
    // Repaints only when the text, the font height or the fits flag actually changed. update can
    // call this on every state tick.
    if (t.text == fitted.text && t.fontHeight == fitted.fontHeight && t.fits == fitted.fits)
        return;

    fitted = t;
    repaint();
}

// One line of text, from the look's kept pictures where it has them.
static void drawLine (juce::LookAndFeel& lf, juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                      juce::Rectangle<float> area, juce::Justification justification, bool useEllipses)
{
    // Uses TamboLookAndFeel's drawTextLine when the look is one; any other look falls back to
    // plain drawText.
    if (auto* tambo = dynamic_cast<TamboLookAndFeel*> (&lf))
    {
        tambo->drawTextLine (g, text, font, colour, area, justification, useEllipses);
        return;
    }

    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, area, justification, useEllipses);
}

void TagButton::setUntagged (bool u)
{
    if (u == untagged)
        return;

    untagged = u;
    repaint();
}

void TagButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    const auto background = findColour (getToggleState() ? buttonOnColourId : buttonColourId);

    // An untagged button draws no background unless it is hovered or pressed, so it reads as
    // underlined text rather than a button.
    if (! untagged || highlighted || down)
        lf.drawButtonBackground (g, *this, background, highlighted, down);

    const auto colour = untagged ? tamboColours::secondaryText : findColour (getToggleState() ? textColourOnId : textColourOffId);
    // A disabled button keeps its colour at half alpha.
    const auto ink = isEnabled() ? colour : colour.withMultipliedAlpha (0.5f);
    const juce::Font font (fitted.fontHeight);
    // The 6 px inset on each side matches the 12 px that placeTag takes off the width when it fits
    // the text.
    const auto area = getLocalBounds().reduced (6, 0).toFloat();
    // Ellipses appear only when fitText reported that the text does not fit.
    drawLine (lf, g, fitted.text, font, ink, area, juce::Justification::centred, ! fitted.fits);

    if (untagged)
    {
        // The underline is as wide as the text, but never wider than the area.
        const auto width = juce::jmin (area.getWidth(), font.getStringWidthFloat (fitted.text));
        // Centre plus half the font height minus the descent gives the baseline of vertically
        // centred text; the extra 2 px put the underline just below it.
        const auto baseline = area.getCentreY() + font.getHeight() / 2.0f - font.getDescent() + 2.0f;
        g.setColour (ink.withMultipliedAlpha (0.6f));
        g.fillRect (juce::Rectangle<float> (width, 1.0f).withCentre ({area.getCentreX(), baseline + 0.5f}));
    }
}

//==============================================================================
TrackControlComponent::TrackControlComponent (int /*index*/,
                                              std::function<void()> onTap,
                                              std::function<void()> onStop,
                                              std::function<void()> onClear,
                                              std::function<void()> onSourceChanged,
                                              std::function<void (float)> gainChanged,
                                              std::function<void()> onMuteToggle,
                                              std::function<void()> onUndo)
    : onGainChanged (std::move (gainChanged))
{
    ringInteractor.onTap = std::move (onTap);
    // Snapshots the gain at drag start, since onDragDelta gets the total offset from the press.
    ringInteractor.onDragStart = [this] { dragStartGain = gain; };
    ringInteractor.onDragDelta = [this] (int dy)
    {
        // The height of ringBounds is passed along, so the drag's effect depends on the ring's
        // size.
        const auto newGain = trackTile::gainAfterDrag (dragStartGain, dy, ringBounds.getHeight());

        // The tile only reports the new gain. Its own gain field changes only when update brings
        // the value back.
        if (onGainChanged != nullptr)
            onGainChanged (newGain);
    };

    setUpIconButton (muteButton, tamboIcons::speaker(), muteGrey, "Mute this track", 0.6f);
    // The mute, stop, undo and tag buttons fire on press. Clear instead uses onHold, below.
    muteButton.setTriggeredOnMouseDown (true);
    muteButton.onClick = std::move (onMuteToggle);

    setUpIconButton (stopButton, tamboIcons::stop(), iconGrey, "Stop this track", 0.46f);
    stopButton.setTriggeredOnMouseDown (true);
    stopButton.onClick = std::move (onStop);

    setUpIconButton (undoButton, tamboIcons::undo(), iconGrey, "Undo overdub", 0.6f);
    // Stays disabled until update reports a layer with audio.
    undoButton.setEnabled (false);
    undoButton.setTriggeredOnMouseDown (true);
    undoButton.onClick = std::move (onUndo);

    setUpIconButton (clearButton, tamboIcons::trash(), iconGrey, "Clear this track (hold)", 0.6f);
    clearButton.onHold = std::move (onClear);

    // Placeholder text until the first update. placeTag relies on it having no short form.
    tagButton.setButtonText ("tag");
    tagButton.setTriggeredOnMouseDown (true);

    sourceSelector.setTextWhenNothingSelected ("Source");
    sourceSelector.setTextWhenNoChoicesAvailable ("No inputs");
    sourceSelector.onChange = std::move (onSourceChanged);

    midiInSelector.setTextWhenNothingSelected ("MIDI In");
    midiInSelector.setTextWhenNoChoicesAvailable ("No MIDI in");
    midiInSelector.onChange = [this]
    {
        // Id 0 (nothing selected) gives -1 and is ignored. The size checks guard the parallel
        // arrays.
        const auto i = midiInSelector.getSelectedId() - 1;

        if (i >= 0 && i < midiInIdentifiers.size() && i < midiInChannels.size() && onMidiInputChanged != nullptr)
            onMidiInputChanged (midiInIdentifiers[i], midiInChannels[i]);
    };

    midiOutSelector.setTextWhenNothingSelected ("MIDI Out");
    midiOutSelector.setTextWhenNoChoicesAvailable ("No MIDI out");
    midiOutSelector.onChange = [this]
    {
        const auto i = midiOutSelector.getSelectedId() - 1;

        if (i >= 0 && i < midiOutIdentifiers.size() && i < midiOutChannels.size() && onMidiOutputChanged != nullptr)
            onMidiOutputChanged (midiOutIdentifiers[i], midiOutChannels[i]);
    };

    // Either icon may be null when its resource is missing or fails to parse.
    midiInIcon = makeSelectorIcon (tamboIcons::midiIn());
    midiOutIcon = makeSelectorIcon (tamboIcons::midiOut());

    for (auto* c : std::initializer_list<juce::Component*> { &ringInteractor, &muteButton, &stopButton, &clearButton,
                                                             &undoButton, &tagButton, &sourceSelector,
                                                             &midiInSelector, &midiOutSelector })
        addAndMakeVisible (c);
}

TrackControlComponent::~TrackControlComponent() = default;

//==============================================================================
void TrackControlComponent::resized()
{
    // Every rectangle comes from the layout for this size. The meters get empty bounds when the
    // layout hides them, so paint and repaint skip them.
    layout = trackTile::computeLayout (getWidth(), getHeight());
    ringBounds = layout.ring;
    outputMeterBounds = layout.metersShown ? layout.outputMeter : juce::Rectangle<int>();
    inputMeterBounds = layout.metersShown ? layout.inputMeter : juce::Rectangle<int>();

    // Each button's hover pill hugs its icon: the layout keeps that pill off the ring.
    for (auto [button, bounds] : {std::pair<IconButton*, juce::Rectangle<int>> {&undoButton, layout.undo},
                                  {&stopButton, layout.stop},
                                  {&muteButton, layout.mute},
                                  {&clearButton, layout.clear}})
    {
        button->setBounds (bounds);
        // The hover pill's diameter follows the width of trackTile::buttonPill for the button's
        // bounds.
        button->pillDiameter = trackTile::buttonPill (bounds).getWidth();
    }

    // A selector the tile has no room for is hidden rather than cut.
    for (auto [selector, bounds] : { std::pair<juce::ComboBox*, juce::Rectangle<int>> { &sourceSelector, layout.source },
                                     { &midiInSelector, layout.midiIn },
                                     { &midiOutSelector, layout.midiOut } })
    {
        selector->setBounds (bounds);
        selector->setVisible (! bounds.isEmpty());
    }

    // Centres a w x h box within the first 22 px of the selector, or its whole width if narrower,
    // and vertically. For a selector at (100, 50) of size 80x24 with a 13x17 icon: x = 100 + (22 -
    // 13) / 2 = 104 and y = 50 + (24 - 17) / 2 = 53, using integer division.
    auto iconBox = [] (juce::Rectangle<int> selector, int w, int h)
    {
        if (selector.isEmpty())
            return juce::Rectangle<int>();

        return juce::Rectangle<int> (selector.getX() + (juce::jmin (selector.getWidth(), 22) - w) / 2,
                                     selector.getY() + (selector.getHeight() - h) / 2, w, h);
    };
    sourceIconBox = iconBox (layout.source, 13, 17);
    midiInIconBox = iconBox (layout.midiIn, 13, 13);
    midiOutIconBox = iconBox (layout.midiOut, 13, 13);

    // The touch area is the ring plus 8 px on every side, clipped to the card, so a press just off
    // the stroke still counts but never lands outside the tile.
    ringInteractor.setBounds (ringBounds.expanded (8).getIntersection (layout.card));

    // The tag and the words are fitted to the new layout, and the backdrop is marked stale because
    // its cutout follows ringBounds.
    placeTag();
    fitWords();
    invalidateBackdrop();
}

// The tag keeps its first width while its text fits, and grows (centred) when it does not.
void TrackControlComponent::placeTag()
{
    // Before the first update the button still reads "tag", which has no short form.
    const auto full = tagButton.getButtonText();
    // The short form is used only when the button's text is the one built from the stored tagBeats
    // and tagBeatsPerBar, so update must set those before it calls here.
    const auto shortText = full == trackTile::tagTextFor (tagBeats, tagBeatsPerBar)
                               ? trackTile::tagShortTextFor (tagBeats, tagBeatsPerBar)
                               : full;
    const auto fontHeight = trackTile::tagPreferredFontHeight (layout.tagArea.getHeight());
    // The width is measured on the full text at the preferred font height for the tag area, then
    // passed to tagBoundsFor.
    const auto bounds = layout.tagArea.isEmpty() ? juce::Rectangle<int>()
                                                  : layout.tagBoundsFor (juce::Font (fontHeight).getStringWidthFloat (full));
    tagButton.setBounds (bounds);
    // The fitting width is the bounds minus 12, matching paintButton's 6 px inset on each side.
    tagButton.setFittedText (trackTile::fitText (full, shortText, false, trackTile::tagPreferredFontHeight (bounds.getHeight()),
                                                 trackTile::wordsFloor(), (float) (bounds.getWidth() - 12)));
}

void TrackControlComponent::fitWords()
{
    // The ring shows the time text when there is one, otherwise a hint for the state and its
    // pending action.
    const auto line = timeText.isNotEmpty() ? timeText : trackTile::hintTextFor (state, pending);
    shownWords = trackTile::ringWordsFor (layout, state, pending, line, trackTile::gainTextFor (gain, muted));
    // The ring has a tooltip only while the track is Armed.
    ringInteractor.setTooltip (state == trackStates::Armed ? trackTile::armedTooltipFor (timeText.isNotEmpty()) : juce::String());
}

//==============================================================================
void TrackControlComponent::update (const TrackViewState& s)
{
    // The shown number is 1-based: index 0 shows as "01" once padded in paintContent.
    const auto newNumber = juce::String (s.index + 1);
    const auto newTime = trackTile::timeTextFor (s);
    const auto newBadge = trackTile::badgeTextFor (s.state, s.pending);
    // Gain is held to the range 0 to 2 before it is compared or stored.
    const auto newGain = juce::jlimit (0.0f, 2.0f, s.gain);

    // Every change flag and the old gain text are taken before the fields below are overwritten.
    // Moving these after the assignments would make every flag false.
    const auto numberChanged = newNumber != numberText;
    const auto stateChanged = s.state != state;
    const auto ringChanged = s.progress != progress || newTime != timeText || newBadge != badgeText || newGain != gain;
    const auto outputChanged = s.outputLevel != outputLevel;
    const auto inputChanged = s.inputLevel != inputLevel;
    const auto mutedChanged = s.muted != muted;
    const auto badgeChanged = newBadge != badgeText;
    const auto timeChanged = newTime != timeText;
    // Kept so that a change in gain or mute that alters the gain text fits the words again.
    const auto gainTextBefore = trackTile::gainTextFor (gain, muted);

    numberText = newNumber;
    state = s.state;
    stateColour = trackStateColour (s.state);
    badgeText = newBadge;
    pending = s.pending;
    progress = s.progress;
    outputLevel = s.outputLevel;
    inputLevel = s.inputLevel;
    timeText = newTime;
    gain = newGain;
    muted = s.muted;

    setButtonIconColour (undoButton, s.layerUndone ? undoneOrange : iconGrey);
    undoButton.setTooltip (s.layerUndone ? "Redo overdub" : "Undo overdub");
    // Undo is enabled only when the layer has audio and the track is not in Overdub.
    undoButton.setEnabled (s.layerHasAudio && state != trackStates::Overdub);

    // Stop is shown dimmed unless the track is recording, overdubbing or playing.
    const auto running = state == trackStates::Recording || state == trackStates::Overdub
                         || state == trackStates::Playing;
    setButtonIconColour (stopButton, running ? iconGrey : iconDimmed);
    setButtonIconColour (clearButton, state == trackStates::Empty ? iconDimmed : iconGrey);
    // A muted track shows the struck speaker in its state colour.
    setMuteIcon (muted, muted ? stateColour : muteGrey);

    tagButton.setVisible (state != trackStates::Empty);
    // A tag with fewer than one beat or beat per bar shows as untagged.
    tagButton.setUntagged (s.beats < 1 || s.beatsPerBar < 1);
    const auto tagText = trackTile::tagTextFor (s.beats, s.beatsPerBar);
    tagBeats = s.beats;
    tagBeatsPerBar = s.beatsPerBar;

    // The tag is placed again only when its text changes, since its width follows the text.
    if (tagButton.getButtonText() != tagText)
    {
        tagButton.setButtonText (tagText);
        placeTag();
    }

    // The words are measured again only when one of them changed (not for the progress alone).
    if (stateChanged || badgeChanged || timeChanged || gainTextBefore != trackTile::gainTextFor (gain, muted))
        fitWords();

    // A state change repaints everything and rebuilds the backdrop. A new number or mute repaints
    // the whole tile. Anything else repaints the union of the changed areas, and nothing when none
    // changed.
    if (stateChanged)
    {
        invalidateBackdrop();
        repaint();
    }
    else if (numberChanged || mutedChanged)
    {
        repaint();
    }
    else
    {
        juce::Rectangle<int> area;

        if (ringChanged)
            area = area.getUnion (ringBounds).getUnion (layout.words);
        if (outputChanged)
            area = area.getUnion (outputMeterBounds);
        if (inputChanged)
            area = area.getUnion (inputMeterBounds);

        if (! area.isEmpty())
            repaint (area);
    }
}

void TrackControlComponent::setButtonIconColour (IconButton& b, juce::Colour c)
{
    // Skips refreshIcon and repaint when the colour is unchanged; update calls this on every tick.
    if (b.iconColour == c)
        return;

    b.iconColour = c;
    b.refreshIcon();
    b.repaint();
}

void TrackControlComponent::setMuteIcon (bool struck, juce::Colour c)
{
    // muteIconIsStruck records which speaker picture is loaded, so setIcon runs only when the
    // picture or its colour changes.
    if (struck == muteIconIsStruck && muteButton.iconColour == c)
        return;

    muteIconIsStruck = struck;
    const auto svg = struck ? tamboIcons::speakerMuted() : tamboIcons::speaker();
    muteButton.setIcon (svg.data, svg.size, c);
}

//==============================================================================
void TrackControlComponent::setMidiInputChoices (const juce::StringArray& names, const juce::StringArray& identifiers)
{
    // "any" labels the device-wide input row, and "as recorded" the device-wide output row, both
    // with channel 0.
    fillMidiChoices (midiInSelector, midiInIdentifiers, midiInChannels, names, identifiers, "any");
}

void TrackControlComponent::setMidiOutputChoices (const juce::StringArray& names, const juce::StringArray& identifiers)
{
    fillMidiChoices (midiOutSelector, midiOutIdentifiers, midiOutChannels, names, identifiers, "as recorded");
}

void TrackControlComponent::selectMidiInput (const juce::String& identifier, int channel)
{
    selectMidiChoice (midiInSelector, midiInIdentifiers, midiInChannels, identifier, channel);
}

void TrackControlComponent::selectMidiOutput (const juce::String& identifier, int channel)
{
    selectMidiChoice (midiOutSelector, midiOutIdentifiers, midiOutChannels, identifier, channel);
}

void TrackControlComponent::setOnTagClicked (std::function<void()> f)
{
    // Each call replaces the tag's handler.
    tagButton.onClick = std::move (f);
}

void TrackControlComponent::setRingWindowEnabled (bool enabled)
{
    // The flag changes getBackdropCutout, hence the backdrop rebuild.
    if (enabled == ringWindowEnabled)
        return;

    ringWindowEnabled = enabled;
    invalidateBackdrop();
    repaint();
}

void TrackControlComponent::flashActionButton (const juce::String& action)
{
    // Any action string other than these four flashes nothing.
    if (action == "stop")
        flashButton (stopButton);
    else if (action == "clear")
        flashButton (clearButton);
    else if (action == "muteToggle")
        flashButton (muteButton);
    else if (action == "undo")
        flashButton (undoButton);
}

//==============================================================================
void TrackControlComponent::startFlash()
{
    // Creating a new VBlankAttachment replaces any running one, so a second flash starts over from
    // full level.
    flashStartMs = juce::Time::getMillisecondCounterHiRes();
    flashLevel = 1.0f;
    flashAttachment = std::make_unique<juce::VBlankAttachment> (this, [this] { flashTick(); });
    repaint();
}

void TrackControlComponent::flashTick()
{
    // Fades over 1200 ms as (1 - t) squared. At 600 ms, t = 0.5 and the level is 0.25.
    const auto t = (juce::Time::getMillisecondCounterHiRes() - flashStartMs) / 1200.0;
    flashLevel = t < 1.0 ? (float) ((1.0 - t) * (1.0 - t)) : 0.0f;
    repaint();

    if (flashLevel <= 0.0f)
    {
        // The attachment is calling us: release it later, not from inside its own callback.
        juce::Component::SafePointer<TrackControlComponent> safe (this);
        juce::MessageManager::callAsync ([safe]
        {
            // Re-checks the level: a startFlash between scheduling and running sets it back to 1
            // with a new attachment, which must be kept.
            if (safe != nullptr && safe->flashLevel <= 0.0f)
                safe->flashAttachment.reset();
        });
    }
}

//==============================================================================
juce::Rectangle<int> TrackControlComponent::getBackdropCutout() const
{
    // No cutout when the ring window is off, the track is empty, or there is no ring.
    if (! ringWindowEnabled || state == trackStates::Empty || ringBounds.isEmpty())
        return {};

    // The circle the ring's stroke is centred on: its edge lies under the stroke.
    return trackTile::ringGeometryFor (ringBounds).circle.toNearestInt();
}

juce::Colour TrackControlComponent::getAccentColour() const
{
    return stateColour.withAlpha (trackTile::accentAlphaFor (state));
}

static juce::uint8 alphaByte (float a)
{
    // Rounds, then clamps to 0..255: 0.8 gives 204, and 0.1 gives 26.
    return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (a * 255.0f));
}

void TrackControlComponent::paintContent (juce::Graphics& g)
{
    const auto card = getCardBounds();

    // Three outer outlines grow 1.5 px per step, with alpha divided by the step, and the corner
    // radius grows by the same amount so the corners stay concentric. At full level the outlines
    // take alpha bytes 26, 13 and 9, under a fill and an inner stroke.
    if (flashLevel > 0.0f && ! card.isEmpty())
    {
        const juce::Colour blue (0xff4a8cff);
        const auto cardF = card.toFloat();

        for (int n = 3; n >= 1; --n)
        {
            const auto grow = 1.5f * (float) n;
            g.setColour (blue.withAlpha (alphaByte (flashLevel * 0.1f / (float) n)));
            g.drawRoundedRectangle (cardF.expanded (grow), 18.0f + grow, 2.0f);
        }

        g.setColour (blue.withAlpha (alphaByte (flashLevel * 0.14f)));
        g.fillRoundedRectangle (cardF, 18.0f);
        g.setColour (blue.withAlpha (alphaByte (flashLevel * 0.8f)));
        g.drawRoundedRectangle (cardF.reduced (1.0f), 18.0f, 2.0f);
    }

    // A tile whose layout is not whole shows only the flash.
    if (! layout.whole)
        return;

    // The state dot and the number share the header row with the tag, at most 28 px high.
    const auto header = layout.header.withHeight (juce::jmin (layout.header.getHeight(), 28));
    const auto iw = header.getWidth();

    // Each part is skipped outside the clip, which makes update's partial repaints cheap.
    if (g.clipRegionIntersects (header))
    {
        const auto dotStrip = header.withWidth (juce::jmin (iw, 10)).toFloat();
        g.setColour (stateColour);
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (dotStrip.getCentre()));

        // The number is right-aligned in at most 48 px, and padded to two digits, so "3" shows as
        // "03".
        const auto numberWidth = juce::jmax (0, juce::jmin (iw - 10, 48));
        drawLine (getLookAndFeel(), g, numberText.paddedLeft ('0', 2), juce::Font (trackTile::numberFontHeight(), juce::Font::bold), juce::Colour (0xffe2e7f0),
                  header.withTrimmedLeft (iw - numberWidth).toFloat(), juce::Justification::centredRight, false);
    }

    if (g.clipRegionIntersects (outputMeterBounds))
        paintMeter (g, outputMeterBounds, outputLevel);

    if (g.clipRegionIntersects (inputMeterBounds))
        paintMeter (g, inputMeterBounds, inputLevel);

    if (! ringBounds.isEmpty() && g.clipRegionIntersects (ringBounds))
        paintRing (g, ringBounds);
}

void TrackControlComponent::paintRing (juce::Graphics& g, juce::Rectangle<int> r)
{
    const auto geometry = trackTile::ringGeometryFor (r);
    const auto radius = geometry.radius();
    const auto centre = geometry.circle.getCentre();
    const auto sw = geometry.strokeWidth;
    const juce::PathStrokeType stroke (sw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // The full circle is the same on every paint: stroked once per ring size and scale.
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());

    if (ringStrokeFor != r || ringStrokeScale != scale)
    {
        juce::Path circle;
        circle.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
        ringStroke.clear();
        // The scale is passed as the extra accuracy, so the path is finer on dense displays.
        stroke.createStrokedPath (ringStroke, circle, {}, scale);
        ringStrokeFor = r;
        ringStrokeScale = scale;
        // -1 forces the arc to be rebuilt, because a drawn angle is always above zero.
        arcStrokeAngle = -1.0f;
    }

    // The full circle is the same on every paint: kept as a picture (copied at full opacity),
    // so that a paint blends it instead of scanning its outline again.
    const juce::Colour ringColour (0xff2a303c);
    g.setColour (ringColour);
    // The picture area is the circle grown by half the stroke plus 1 px, enough to hold the whole
    // stroke.
    ringPicture.paint (g, geometry.circle.expanded (sw / 2.0f + 1.0f), 0, [this, ringColour] (juce::Graphics& pg)
                       {
        pg.setColour (ringColour);
        pg.fillPath (ringStroke); });

    if (progress > 0.0f)
    {
        const auto angle = juce::jmin (progress, 1.0f) * juce::MathConstants<float>::twoPi;
        // The angle is measured clockwise from the top. At progress 0.25 the angle is pi/2, which
        // puts the head at (centre.x + radius, centre.y).
        const juce::Point<float> head (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
        // The glow is painted before the arc, so the arc and its dot sit on top of it.
        paintHeadGlow (g, head, 2.2f * sw, scale);

        // The arc path is built again only when the angle moves; a paused track reuses it.
        if (arcStrokeAngle != angle)
        {
            juce::Path arc;
            arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, angle, true);
            arcStroke.clear();
            stroke.createStrokedPath (arcStroke, arc, {}, scale);
            arcStrokeAngle = angle;
        }

        g.setColour (stateColour.withAlpha ((juce::uint8) 0xf2));
        g.fillPath (arcStroke);

        // The head dot's diameter is 0.96 of the stroke width.
        const auto dot = 0.48f * sw;
        g.fillEllipse (juce::Rectangle<float> (2.0f * dot, 2.0f * dot).withCentre (head));
    }

    paintWords (g);
}

void TrackControlComponent::paintHeadGlow (juce::Graphics& g, juce::Point<float> head, float glowRadius, float scale)
{
    const auto glow = headGlowImage (stateColour, glowRadius, scale);

    // On the physical pixel nearest the head: a soft glow half a pixel off shows no difference,
    // and a whole-pixel copy is a plain blend.
    juce::Graphics::ScopedSaveState save (g);
    // After this transform one unit is one physical pixel, so the glow image copies 1:1.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    const auto half = glow.getWidth() / 2;
    // The head is rounded to a physical pixel, and the image is moved back by half its width so
    // the glow is centred on it.
    DirectPixels (g).drawImageAt (glow, juce::roundToInt (head.x * scale) - half, juce::roundToInt (head.y * scale) - half);
}

// The state word, the time line and the gain: in the ring's bands, or on the lines under a ring
// too small to hold them, as fitWords chose them.
void TrackControlComponent::paintWords (juce::Graphics& g)
{
    const auto& w = shownWords;

    // The state word is one of a few, the same on many tiles; the time changes every second.
    drawLine (getLookAndFeel(), g, w.badge.text, juce::Font (w.badge.fontHeight, juce::Font::bold), stateColour, w.badgeArea,
              juce::Justification::centred, ! w.badge.fits);

    g.setColour (juce::Colour (0xfff2f6f8));
    g.setFont (juce::Font (w.time.fontHeight, juce::Font::plain));
    // The time is drawn with plain drawText rather than drawLine.
    g.drawText (w.time.text, w.timeArea, juce::Justification::centred, ! w.time.fits);

    // The gain line is drawn only when gainTextFor produced text.
    if (w.gain.text.isNotEmpty())
    {
        // A muted track's gain text takes the state colour.
        g.setColour (muted ? stateColour : tamboColours::secondaryText);
        g.setFont (juce::Font (w.gain.fontHeight, juce::Font::bold));
        g.drawText (w.gain.text, w.gainArea, juce::Justification::centred, ! w.gain.fits);
    }
}

void TrackControlComponent::updateMeterImages (int mw, int mh, float scale)
{
    // A strip with no area drops both images; paintMeter then draws nothing.
    if (mw <= 0 || mh <= 0)
    {
        meterImages = {};
        return;
    }

    // Kept at the display's physical scale, so that a meter's paint is a plain copy. The
    // segments' colours are the level ramp's, whatever the track's state: only a new size or
    // scale draws them again.
    if (meterImages.unlit.isValid() && meterImages.width == mw && meterImages.height == mh && meterImages.scale == scale)
        return;

    juce::ColourGradient ramp (juce::Colour (0xff43d97a), 0.0f, 0.0f, juce::Colour (0xffe5503f), 0.0f, 1.0f, false);
    ramp.addColour (0.55, juce::Colour (0xff43d97a));
    ramp.addColour (0.74, juce::Colour (0xffe6cf4a));
    ramp.addColour (0.88, juce::Colour (0xffe89a3c));

    // The images are at physical size, at least 1 px each way; the transform below lets the
    // segments be laid out in logical units.
    const auto pw = juce::jmax (1, juce::roundToInt ((float) mw * scale));
    const auto ph = juce::jmax (1, juce::roundToInt ((float) mh * scale));
    meterImages.unlit = juce::Image (juce::Image::ARGB, pw, ph, true);
    meterImages.lit = juce::Image (juce::Image::ARGB, pw, ph, true);
    meterImages.width = mw;
    meterImages.height = mh;
    meterImages.scale = scale;

    juce::Graphics unlit (meterImages.unlit);
    juce::Graphics lit (meterImages.lit);
    unlit.addTransform (juce::AffineTransform::scale (scale));
    lit.addTransform (juce::AffineTransform::scale (scale));
    const auto n = trackTile::meterSegmentCount (mh);
    const auto top = trackTile::meterStackTop (mh);

    for (int i = 0; i < n; ++i)
    {
        const auto colour = ramp.getColourAtPosition ((double) i / (double) (n - 1));
        // Segments are 5 px tall on a 9 px pitch, with i = 0 at the bottom. With n = 4 and top =
        // 2, the segments start at y = 29, 20, 11 and 2.
        const juce::Rectangle<float> segment (0.0f, (float) ((n - 1 - i) * 9 + top), (float) mw, 5.0f);
        // The unlit image uses the same ramp colours at a low alpha, so lit and unlit segments
        // line up exactly.
        unlit.setColour (colour.withAlpha ((juce::uint8) 0x1a));
        unlit.fillRoundedRectangle (segment, 1.0f);
        lit.setColour (colour.withAlpha ((juce::uint8) 0xeb));
        lit.fillRoundedRectangle (segment, 1.0f);
    }
}

void TrackControlComponent::paintMeter (juce::Graphics& g, juce::Rectangle<int> strip, float level)
{
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    updateMeterImages (strip.getWidth(), strip.getHeight(), scale);

    if (! meterImages.unlit.isValid())
        return;

    // Lit segments are whole segments: clipping on a finer step than the segment pitch would
    // cut segments in half. Unlit above the boundary, lit below it.
    const auto mh = strip.getHeight();
    const auto n = trackTile::meterSegmentCount (mh);
    const auto lit = trackTile::meterLitSegments (level, mh);
    // The y where the lit segments begin, which is also the top edge of the lowest lit segment.
    // With n = 4, top = 2 and one lit segment, the boundary is 3 * 9 + 2 = 29. No lit segments
    // puts it at mh, so the whole strip is unlit.
    const auto boundary = lit > 0 ? juce::jmax (0, (n - lit) * 9 + trackTile::meterStackTop (mh)) : mh;
    // Maps the physical-size images back to logical units at the strip's origin.
    const auto place = juce::AffineTransform::scale (1.0f / scale).translated ((float) strip.getX(), (float) strip.getY());

    // Unlit above the boundary and lit below it, each clipped to its part, so a level change only
    // moves the clip line.
    for (auto [image, area] : {std::pair<const juce::Image*, juce::Rectangle<int>> {&meterImages.unlit, strip.withHeight (boundary)},
                               {&meterImages.lit, strip.withTrimmedTop (boundary)}})
    {
        if (area.isEmpty() || ! g.clipRegionIntersects (area))
            continue;

        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (area);
        DirectPixels (g).drawImageTransformed (*image, place);
    }
}

void TrackControlComponent::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the icons sit over the combo boxes' own painting.
    if (! sourceIconBox.isEmpty())
        sourceIconPicture.paint (g, sourceIconBox.toFloat(), 0, [this] (juce::Graphics& ig)
                                 { drawInputSourceIcon (ig, sourceIconBox.toFloat()); });

    for (auto [icon, box, picture] : {std::tuple<juce::Drawable*, juce::Rectangle<int>, PictureCache*> {midiInIcon.get(), midiInIconBox, &midiInIconPicture},
                                      {midiOutIcon.get(), midiOutIconBox, &midiOutIconPicture}})
    {
        if (icon == nullptr || box.isEmpty())
            continue;

        // icon and box are captured by copy under new names, because C++17 lambdas cannot capture
        // structured bindings.
        picture->paint (g, box.toFloat(), 0, [icon = icon, box = box] (juce::Graphics& ig)
                        { icon->drawWithin (ig, box.toFloat(), juce::RectanglePlacement::centred, 1.0f); });
    }
}
