/*
 * Drum-pad grid. The padRules functions are pure and compute the hit velocity, glow decay, pad
 * colours, caption layout and kit-header form. The grid creates rows × columns pads and places
 * them in resized, below an optional kit header. It then computes one caption layout shared by
 * every pad. A press on a pad lights it, starts a 33 ms decay timer and reports the pad's index
 * and velocity through onPadHit. The grid itself paints the blurred glow behind each lit pad,
 * which is why a pad repaints a margin of its parent while it fades.
 */
#include "views/PadGridComponent.h"

#include <algorithm>
#include <cmath>

namespace padRules
{
// Only a pressure strictly between 0 and 1 is mapped, linearly: 0.5 gives 0.2 + 0.4 = 0.6, and
// values near 0 give just over 0.2. A pressure of exactly 0 or 1, or one outside that range, gives
// the fixed 0.9.
float velocityForPressure (float p)
{
    if (p > 0.0f && p < 1.0f)
        return juce::jlimit (0.15f, 1.0f, 0.2f + 0.8f * p);

    return 0.9f;
}

// A soft hit still lights the pad visibly: a velocity of 0.25 starts the glow at 0.4.
float flashLevelForVelocity (float v)
{
    return juce::jmax (v, 0.4f);
}

// At 0.13 per 33 ms tick, a full flash of 1.0 reaches 0 on the eighth tick (1 − 8 × 0.13 is
// clamped to 0), so it fades in about a quarter of a second.
float decayStep (float level)
{
    return juce::jmax (0.0f, level - 0.13f);
}

// Hover brightens both ends first, and then the glow is blended over them. The top moves towards a
// brighter glow and the bottom towards a darker one, so a lit pad keeps its gradient.
PadColours padColours (juce::Colour top, juce::Colour bottom, float level, bool hovered)
{
    const juce::Colour glow (PadGridComponent::padGlowColour);
    const auto k = juce::jlimit (0.0f, 1.0f, level);

    if (hovered)
    {
        top = top.brighter (0.16f);
        bottom = bottom.brighter (0.16f);
    }

    if (k > 0.0f)
    {
        // The factor 1.05 makes the glow colour complete just below full level: a level of 0.5
        // blends 52.5 %, and any level of about 0.952 or more gives the pure glow colours.
        const auto t = juce::jmin (1.05f * k, 1.0f);
        top = top.interpolatedWith (glow.brighter (0.06f), t);
        bottom = bottom.interpolatedWith (glow.darker (0.1f), t);
    }

    return { top, bottom };
}

// Text is judged by its worst contrast over the two background colours at the top and bottom of
// the caption block. The ink is overlaid on each background first, so a translucent ink is
// measured as it will appear.
CaptionInk captionInk (juce::Colour preferred, juce::Colour from, juce::Colour to)
{
    auto worst = [&] (juce::Colour ink)
    {
        return juce::jmin (tamboColours::contrastRatio (from.overlaidWith (ink), from),
                           tamboColours::contrastRatio (to.overlaidWith (ink), to));
    };

    // The preferred ink is kept when it reaches 4.5:1 against both backgrounds.
    if (worst (preferred) >= 4.5f)
        return { preferred, {} };

    // Otherwise white or black is chosen, whichever has the better worst case. If even that stays
    // under 4.5:1, an outline in the opposite colour is returned as well.
    const auto white = juce::Colours::white, black = juce::Colours::black;
    const auto ink = worst (white) >= worst (black) ? white : black;

    if (worst (ink) >= 4.5f)
        return { ink, {} };

    return { ink, ink == white ? black : white };
}

// The smallest caption height any fitting step goes down to; every layout below uses this floor.
float captionFloor()
{
    return readableFontHeight();
}

// The side margin is 8 px on pads at least 64 px wide and 4 px on narrower ones. Example: with a
// 16 px line and h = 50, two lines fit, so room = 18 and the top margin is clamped to 6, which
// leaves a height of 38. With h = 20, only one line fits, so room = 4, the top margin is 2 and the
// height is 16. When h is below one line, room is negative and both margins are 0.
juce::Rectangle<float> captionArea (float w, float h)
{
    // Low pads give their caption the height two lines need at the floor, then one line, before
    // their margins above and below.
    const auto side = w >= 64.0f ? 8.0f : 4.0f;
    const auto line = captionLineHeight (captionFloor());
    const auto room = h >= 2.0f * line ? h - 2.0f * line : h - line;
    const auto above = juce::jlimit (0.0f, 6.0f, room / 2.0f);
    return {side, above, juce::jmax (w - 2.0f * side, 0.0f), juce::jmax (h - 2.0f * above, 0.0f)};
}

Captions captionsFor (const juce::StringArray& captions, int padWidth, int padHeight)
{
    const auto area = captionArea ((float) padWidth, (float) padHeight);
    const auto width = area.getWidth();
    const auto height = area.getHeight();
    const auto floor = captionFloor();
    // The preferred height is 16 % of the pad's height, clamped to 11–18 px and never below the
    // floor: an 80 px pad starts at 12.8 px.
    const auto preferred = juce::jmax (floor, juce::jlimit (11.0f, 18.0f, 0.16f * (float) padHeight));

    // The caption's lines at a height and narrowing: one where it fits, else the two-line split
    // at a space with the narrower longer line; nothing when neither fits.
    auto linesAt = [&] (const juce::String& caption, float h, float scale) -> std::optional<juce::StringArray>
    {
        const auto font = juce::Font (h).withHorizontalScale (scale);

        // The whole caption goes on one line whenever it fits. A split is tried only when two
        // lines fit in the caption area's height.
        if (font.getStringWidthFloat (caption) <= width)
            return juce::StringArray (caption);

        if (captionLineHeight (h) * 2.0f > height)
            return {};

        std::optional<juce::StringArray> best;
        float bestWidth = 0.0f;

        // Each space is tried as the split point, and the split with the narrower longer line
        // wins. A space at index 0 is skipped, and the trims absorb runs of spaces. A caption that
        // has no space and is too wide for one line gives no result.
        for (int i = caption.indexOfChar (' '); i > 0; i = caption.indexOfChar (i + 1, ' '))
        {
            const auto first = caption.substring (0, i).trimEnd(), second = caption.substring (i + 1).trimStart();
            const auto w = juce::jmax (font.getStringWidthFloat (first), font.getStringWidthFloat (second));

            if (w <= width && (! best || w < bestWidth))
            {
                best = juce::StringArray (first, second);
                bestWidth = w;
            }
        }

        return best;
    };

    // A single caption that fits neither way fails the whole attempt, so every pad shares one font
    // height and one horizontal scale.
    auto allAt = [&] (float h, float scale) -> std::optional<Captions>
    {
        Captions result;
        result.fontHeight = h;
        result.horizontalScale = scale;

        for (const auto& caption : captions)
        {
            auto lines = linesAt (caption, h, scale);

            if (! lines)
                return {};

            result.lines.push_back (*lines);
        }

        return result;
    };

    // The first pass shrinks the height in 0.25 px steps at full width, from the preferred height
    // down to the floor.
    for (auto h = preferred; h >= floor; h -= 0.25f)
        if (auto result = allAt (h, 1.0f))
            return *result;

    // The second pass stays at the floor and narrows the glyphs from 0.95 to 0.7 in steps of 0.05.
    // The 0.001 allowance keeps the last step at 0.7 despite float drift in the repeated
    // subtraction.
    for (auto scale = 0.95f; scale >= 0.7f - 0.001f; scale -= 0.05f)
        if (auto result = allAt (floor, scale))
            return *result;

    // Something does not fit even then: cut what must be cut there.
    Captions result;
    result.fontHeight = floor;
    result.horizontalScale = 0.7f;
    // whole = false tells the caller that at least one caption was cut.
    result.whole = false;
    const auto font = juce::Font (floor).withHorizontalScale (0.7f);

    for (const auto& caption : captions)
    {
        // In this last resort, captions that fit on one or two lines at 0.7 keep those lines, and
        // the others become a single line ending in an ellipsis.
        if (auto lines = linesAt (caption, floor, 0.7f))
        {
            result.lines.push_back (*lines);
            continue;
        }

        result.lines.push_back (juce::StringArray (ellipsized (caption, font, width)));
    }

    return result;
}

// The header forms are tried in order: one row at full size, one row compact, then, when allowed,
// two rows. The first form whose name area holds the whole kit name at 11–15 px is used.
KitHeader kitHeaderFor (juce::Rectangle<int> firstRow, const juce::String& kitName, bool secondRowAllowed)
{
    struct Sizes
    {
        // Widths in pixels of each layout button, the gap after the stack button, the gap after
        // the side-by-side button, and each kit stepper.
        int layoutButton, gapAfterStack, gapAfterSide, stepper;
    };
    const Sizes first { 34, 4, 8, 40 }, compact { 28, 2, 4, 28 };

    auto fitted = [&] (KitHeader& h)
    {
        // The name is fitted 10 px narrower than its area. When no height between 15 and 11 fits,
        // 11 is used and nameWhole is false.
        const auto font = fontHeightToFit (kitName, false, 15.0f, 11.0f, (float) (h.name.getWidth() - 10));
        h.fontHeight = font.value_or (11.0f);
        h.nameWhole = font.has_value();
        return h.nameWhole;
    };

    auto oneRow = [&] (const Sizes& s)
    {
        KitHeader h;
        auto r = firstRow;
        // The jmin keeps the stack button inside a row narrower than one button; the later
        // removals are clamped to what is left, so in a narrow row the name area can end up empty.
        h.stack = r.removeFromLeft (juce::jmin (r.getWidth(), s.layoutButton));
        r.removeFromLeft (s.gapAfterStack);
        h.sideBySide = r.removeFromLeft (s.layoutButton);
        r.removeFromLeft (s.gapAfterSide);
        h.previous = r.removeFromLeft (s.stepper);
        h.next = r.removeFromRight (s.stepper);
        h.name = r;
        h.height = firstRow.getHeight();
        return h;
    };

    std::vector<KitHeader> forms { oneRow (first), oneRow (compact) };

    if (secondRowAllowed)
    {
        // The layout buttons keep the first row; the kit selector gets a row of its own.
        KitHeader h;
        auto r = firstRow;
        h.stack = r.removeFromLeft (juce::jmin (r.getWidth(), first.layoutButton));
        r.removeFromLeft (first.gapAfterStack);
        h.sideBySide = r.removeFromLeft (first.layoutButton);
        // The second row lies 4 px below the first, with compact steppers, and the name spans the
        // whole width between them. A 30 px first row gives a header 64 px high.
        auto second = firstRow.translated (0, firstRow.getHeight() + 4);
        h.previous = second.removeFromLeft (compact.stepper);
        h.next = second.removeFromRight (compact.stepper);
        h.name = second;
        h.height = 2 * firstRow.getHeight() + 4;
        forms.push_back (h);
    }

    // The name area is the only size that changes between forms, so the widest-name fallback is
    // the form where the least of the name gets cut; among equal widths, the earlier form wins.
    for (auto& h : forms)
        if (fitted (h))
            return h;

    // Nothing holds the whole name: the form with the most room for it, the name cut there.
    return *std::max_element (forms.begin(), forms.end(), [] (const KitHeader& a, const KitHeader& b)
                              { return a.name.getWidth() < b.name.getWidth(); });
}
}

// Rows are lettered from A and columns numbered from 1: row 1, column 2 gives "B3".
juce::String padLabelFor (int row, int column)
{
    return juce::String::charToString ((juce::juce_wchar) ('A' + row)) + juce::String (column + 1);
}

//==============================================================================
PadGridComponent::Pad::Pad (int i, const juce::String& c, std::function<void (int, float)> hit)
    : onHit (std::move (hit)), index (i), caption (c)
{
    // A pad takes clicks but never keyboard focus, so hitting pads does not pull focus away from
    // other controls.
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

// Only the stored text changes here; its line layout is redone by the grid's layOutCaptions.
void PadGridComponent::Pad::setLabel (const juce::String& text)
{
    if (text != caption)
    {
        caption = text;
        repaint();
    }
}

// layOutCaptions calls this for every pad on every resize, so an unchanged layout skips the
// repaint.
void PadGridComponent::Pad::setCaptionLines (const juce::StringArray& lines, float fontHeight, float horizontalScale)
{
    if (lines == captionLines && fontHeight == captionFontHeight && horizontalScale == captionScale)
        return;

    captionLines = lines;
    captionFontHeight = fontHeight;
    captionScale = horizontalScale;
    repaint();
}

// The level is clamped to 0–1. Only the pad repaints, because the grid's glow is repainted by the
// grid's setPadLevel.
void PadGridComponent::Pad::setLevel (float newLevel, bool isHovered)
{
    level = juce::jlimit (0.0f, 1.0f, newLevel);
    hovered = isHovered;
    repaint();
}

void PadGridComponent::Pad::flash (float velocity)
{
    level = padRules::flashLevelForVelocity (velocity);
    repaintWithGlow();
    // A repaint about every 33 ms drives the decay in timerCallback; a new flash restarts the fade
    // from its own level.
    startTimer (33);
}

void PadGridComponent::Pad::timerCallback()
{
    level = padRules::decayStep (level);

    // The level is held at exactly 0 and the timer stopped, so an unlit pad costs nothing. The
    // last repaint still clears the remaining glow.
    if (level <= 0.0f)
    {
        level = 0.0f;
        stopTimer();
    }

    repaintWithGlow();
}

void PadGridComponent::Pad::repaintWithGlow()
{
    // The grid draws the glow out to about 18 px beyond the pad's bounds, so that margin of the
    // parent is repainted too; a pad without a parent repaints only itself.
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (18));
    else
        repaint();
}

// Touch input never changes the hover state, so a finger does not leave a pad brightened.
void PadGridComponent::Pad::mouseEnter (const juce::MouseEvent& e)
{
    if (! e.source.isTouch())
    {
        hovered = true;
        repaint();
    }
}

void PadGridComponent::Pad::mouseExit (const juce::MouseEvent& e)
{
    if (! e.source.isTouch())
    {
        hovered = false;
        repaint();
    }
}

void PadGridComponent::Pad::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    // The pad lights up before onHit runs, so the feedback appears even when the callback takes
    // time.
    const auto velocity = padRules::velocityForPressure (e.pressure);
    flash (velocity);

    if (onHit != nullptr)
        onHit (index, velocity);
}

void PadGridComponent::Pad::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
}

void PadGridComponent::Pad::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    juce::Colour top, bottom;

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
    {
        // The look-and-feel's surface is sampled at the pad's top and bottom as fractions of the
        // grid's height, so the pads follow the card's gradient, darkened 0.16 to stand out from
        // it. The jmax guards against a zero parent height.
        const auto gridHeight = (float) juce::jmax (1, getParentHeight());
        top = lf->surfaceColour ((float) getY() / gridHeight).darker (0.16f);
        bottom = lf->surfaceColour ((float) getBottom() / gridHeight).darker (0.16f);
    }
    else
    {
        top = bottom = findColour (juce::TextButton::buttonColourId).darker (0.16f);
    }

    const auto colours = padRules::padColours (top, bottom, level, hovered);
    g.setGradientFill (juce::ColourGradient (colours.top, 0.0f, 0.0f, colours.bottom, 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 12.0f);

    // The caption in the grid's one size, on its one or two lines; in a colour that reads on the
    // pad however brightly it is lit. A pad not yet laid out by its grid shows its caption as
    // one line.
    const auto fontHeight = captionFontHeight;
    const auto lines = captionLines.isEmpty() ? juce::StringArray (caption) : captionLines;
    const auto area = padRules::captionArea (w, h);
    const auto lineHeight = padRules::captionLineHeight (fontHeight);
    // The text block is centred vertically in the caption area. Its top and bottom, as fractions
    // of the pad's height, pick the gradient colours behind the text: a block from 20 to 52 px in
    // an 80 px pad samples at 0.25 and 0.65.
    const auto block = area.withSizeKeepingCentre (area.getWidth(), lineHeight * (float) lines.size());
    const auto textTop = juce::jlimit (0.0f, 1.0f, block.getY() / juce::jmax (h, 1.0f));
    const auto textBottom = juce::jlimit (0.0f, 1.0f, block.getBottom() / juce::jmax (h, 1.0f));
    const auto preferred = findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (0.85f);

    const auto ink = padRules::captionInk (preferred, colours.top.interpolatedWith (colours.bottom, textTop),
                                           colours.top.interpolatedWith (colours.bottom, textBottom));
    g.setFont (juce::Font (fontHeight, juce::Font::plain).withHorizontalScale (captionScale));

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = block.withHeight (lineHeight).translated (0.0f, lineHeight * (float) i);

        if (ink.outline)
        {
            g.setColour (*ink.outline);
            // The outline is the text drawn one pixel off in each of four directions in the
            // outline colour; the ink is then drawn over it.
            for (auto d : { juce::Point<float> (-1.0f, 0.0f), { 1.0f, 0.0f }, { 0.0f, -1.0f }, { 0.0f, 1.0f } })
                g.drawText (lines[i], line + d, juce::Justification::centred, false);
        }

        g.setColour (ink.ink);
        g.drawText (lines[i], line, juce::Justification::centred, false);
    }
}

//==============================================================================
PadGridComponent::PadGridComponent()
{
    // The grid takes no clicks itself but passes them on to its children. The kit controls are
    // added hidden, and showKitControls shows them.
    setInterceptsMouseClicks (false, true);

    previousKitButton.setTooltip ("Previous drum kit");
    nextKitButton.setTooltip ("Next drum kit");
    previousKitButton.onClick = [this] { if (onKitStep != nullptr) onKitStep (-1); };
    nextKitButton.onClick = [this] { if (onKitStep != nullptr) onKitStep (1); };

    kitLabel.setJustificationType (juce::Justification::centred);
    kitLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd7d8e2));
    kitLabel.setInterceptsMouseClicks (false, false);

    setStackingPossible (true);
    setSideBySidePossible (true);
    stackButton.onClick = [this] { if (onStackPads != nullptr) onStackPads(); };
    sideBySideButton.onClick = [this] { if (onPlacePadsSideBySide != nullptr) onPlacePadsSideBySide(); };

    for (auto* c : std::initializer_list<juce::Component*> { &previousKitButton, &nextKitButton, &kitLabel,
                                                             &stackButton, &sideBySideButton })
        addChildComponent (c);

    // The pads are created last, after the header controls, so they sit above those controls in
    // the child order.
    createPads();
}

PadGridComponent::~PadGridComponent() = default;

void PadGridComponent::createPads()
{
    pads.clear();

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            // Pads are numbered row by row: with 4 columns, row 1, column 2 is index 6 and is
            // labelled "B3". The lambda reads onPadHit at the moment of each hit, so the handler
            // can be set after construction.
            auto* pad = pads.add (new Pad (c + r * columns, padLabelFor (r, c), [this] (int i, float v)
            {
                if (onPadHit != nullptr)
                    onPadHit (i, v);
            }));
            addAndMakeVisible (pad);
        }
    }
}

// A disabled layout button keeps a tooltip that says why it cannot act.
void PadGridComponent::setStackingPossible (bool possible)
{
    stackButton.setEnabled (possible);
    stackButton.setTooltip (possible ? "Stack pads vertically (swap top / bottom)"
                                     : "Stack pads vertically: the window is too short for pads above or below the tracks");
}

void PadGridComponent::setSideBySidePossible (bool possible)
{
    sideBySideButton.setEnabled (possible);
    sideBySideButton.setTooltip (possible ? "Place pads side by side (swap left / right)"
                                          : "Place pads side by side: the window is too narrow for pads beside the tracks");
}

// The icons use the same grey as the kit name.
void PadGridComponent::setLayoutIcons()
{
    const juce::Colour grey (0xffd7d8e2);
    const auto vertical = tamboIcons::swapVertical();
    const auto horizontal = tamboIcons::swapHorizontal();
    stackButton.setIcon (vertical.data, vertical.size, grey);
    sideBySideButton.setIcon (horizontal.data, horizontal.size, grey);
}

// Showing the controls twice does nothing. The first call lays the grid out again so the header
// gets its room above the pads.
void PadGridComponent::showKitControls()
{
    if (kitControlsShown)
        return;

    kitControlsShown = true;

    for (auto* c : std::initializer_list<juce::Component*> { &kitLabel, &previousKitButton, &nextKitButton,
                                                             &stackButton, &sideBySideButton })
        c->setVisible (true);

    resized();
}

void PadGridComponent::setKitName (const juce::String& name)
{
    if (name == kitLabel.getText())
        return;

    kitLabel.setText (name, juce::dontSendNotification);

    // A longer or shorter name may need another form of the header.
    if (kitControlsShown)
        resized();
}

// The name is drawn at the font height the header form chose, inside the label's border, and cut
// with an ellipsis when the form could not hold it whole.
void PadGridComponent::KitLabel::paint (juce::Graphics& g)
{
    const auto area = getBorderSize().subtractedFrom (getLocalBounds()).toFloat();
    const juce::Font font (fontHeight);
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (font);
    g.drawText (ellipsized (getText(), font, area.getWidth()), area, juce::Justification::centred, false);
}

void PadGridComponent::setPadLabels (const juce::StringArray& labels)
{
    // Labels are matched to pads by index. Empty labels keep the pad's current caption, and labels
    // beyond the number of pads are ignored.
    for (int i = 0; i < juce::jmin (pads.size(), labels.size()); ++i)
        if (labels[i].isNotEmpty())
            pads.getUnchecked (i)->setLabel (labels[i]);

    layOutCaptions();
}

void PadGridComponent::layOutCaptions()
{
    if (pads.isEmpty())
        return;

    juce::StringArray captions;
    for (auto* pad : pads)
        captions.add (pad->getCaption());

    // Every pad has the same size, so the first pad's bounds serve for all of them; the layout
    // returns one set of lines per caption, in pad order.
    const auto size = pads.getFirst()->getBounds();
    const auto layout = padRules::captionsFor (captions, size.getWidth(), size.getHeight());

    for (int i = 0; i < pads.size(); ++i)
        pads.getUnchecked (i)->setCaptionLines (layout.lines[(size_t) i], layout.fontHeight, layout.horizontalScale);
}

void PadGridComponent::flashPad (int pad, float level)
{
    // OwnedArray's index operator returns null for an index out of range, so an unknown pad is
    // ignored.
    if (auto* p = pads[pad])
        p->flash (level);
}

void PadGridComponent::setPadLevel (int pad, float level, bool hovered)
{
    if (auto* p = pads[pad])
    {
        p->setLevel (level, hovered);
        // The whole grid repaints because the grid draws the glow around the pad.
        repaint();
    }
}

void PadGridComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Margins are 12 px at each side and 10 px at the top and bottom. A grid too small for them
    // keeps the pads' previous bounds.
    if (pads.isEmpty() || w < 25 || h < 21)
        return;

    const auto iw = w - 24;
    const auto ih = h - 20;
    auto top = 10;
    auto areaHeight = ih;

    if (kitControlsShown)
    {
        // The header row is at most 30 px high. Example: with ih = 200 and 4 rows, (200 − 64 − 8 −
        // 24) / 4 = 26, which is at least 24, so the two-row form is allowed.
        const auto hh = juce::jmin (ih, 30);
        // A second header row only where the pads keep a usable height below it.
        const auto secondRowAllowed = (ih - (2 * hh + 4) - 8 - (rows - 1) * 8) / rows >= 24;
        const auto header = padRules::kitHeaderFor ({ 12, 10, iw, hh }, kitLabel.getText(), secondRowAllowed);
        stackButton.setBounds (header.stack);
        sideBySideButton.setBounds (header.sideBySide);
        previousKitButton.setBounds (header.previous);
        nextKitButton.setBounds (header.next);
        kitLabel.setBounds (header.name);
        kitLabel.fontHeight = header.fontHeight;
        kitLabel.repaint();

        // The gap under the header is 8 px, or less when the header already takes almost the whole
        // height. When no height remains for the pads, they keep their old bounds.
        const auto gap = juce::jmin (8, ih - header.height);
        top = 10 + header.height + gap;
        areaHeight = ih - header.height - gap;

        if (areaHeight <= 0)
            return;
    }

    // Pads are separated by 8 px gaps: with iw = 376 and 4 columns, each pad is (376 − 24) / 4 =
    // 88 px wide. Integer division leaves any remainder as empty space at the right and bottom.
    const auto pw = (iw - columns * 8 + 8) / columns;
    const auto ph = (areaHeight - rows * 8 + 8) / rows;

    if (pw <= 0 || ph <= 0)
        return;

    for (auto* pad : pads)
    {
        const auto r = pad->getIndex() / columns;
        const auto c = pad->getIndex() % columns;
        pad->setBounds (12 + c * (pw + 8), top + r * (ph + 8), pw, ph);
    }

    // Captions are fitted again because the pad size may have changed.
    layOutCaptions();
}

void PadGridComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto corner = TamboLookAndFeel::surfaceCorner;

    if (auto* lf = dynamic_cast<TamboLookAndFeel*> (&getLookAndFeel()))
    {
        lf->fillSurface (g, bounds);
    }
    else
    {
        g.setColour (juce::Colour (0xd91a1f2c));
        g.fillRoundedRectangle (bounds, corner);
    }

    const juce::Colour glow (padGlowColour);
    // The card is clipped only once, and only when some pad is lit, so an unlit grid paints
    // without the clipping path.
    bool clipped = false;

    for (auto* pad : pads)
    {
        const auto level = juce::jmin (pad->getLevel(), 1.0f);

        if (level <= 0.0f)
            continue;

        // A corner pad's glow would otherwise fill the card's rounded corner out to a square.
        if (! clipped)
        {
            juce::Path card;
            card.addRoundedRectangle (bounds, corner);
            g.reduceClipRegion (card);
            clipped = true;
        }

        // Every pad has the same size: the shape is made at the origin and moved, so that one
        // blurred glow serves every lit pad and only a new pad size blurs again.
        juce::Path shape;
        shape.addRoundedRectangle (pad->getLocalBounds().toFloat(), 12.0f);
        // The glow's opacity is 0.8 × level, capped at 0.85: a full flash gives 0.8, and half a
        // level gives 0.4.
        glowShadow.setColour (glow.withAlpha (juce::jlimit (0.0f, 0.85f, 0.8f * level)));
        glowShadow.render (g, shape, pad->getPosition());
    }
}
