#include "look/TamboLookAndFeel.h"

#include "look/DirectPixels.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace
{
    // A selector's corner radius, and the box its chevron (9 x 5, stroked 2 wide) is drawn in.
    constexpr int selectorCorner = 6;

    juce::Rectangle<float> selectorChevronBox (int width, int height)
    {
        const auto a = juce::jmin ((float) width, 18.0f);
        const auto x0 = (float) width - a + (a - 9.0f) / 2.0f;
        const auto y0 = ((float) height - 5.0f) / 2.0f;
        return juce::Rectangle<float> (x0, y0, 9.0f, 5.0f).expanded (1.5f);
    }

    juce::Path makeChevronPath (float x0, float y0, float dx, float dy, bool pointsDown)
    {
        juce::Path p;
        if (pointsDown)
        {
            p.startNewSubPath (x0, y0);
            p.lineTo (x0 + dx / 2.0f, y0 + dy);
            p.lineTo (x0 + dx, y0);
        }
        else
        {
            p.startNewSubPath (x0, y0);
            p.lineTo (x0 + dx, y0 + dy / 2.0f);
            p.lineTo (x0, y0 + dy);
        }
        return p;
    }

    const juce::PathStrokeType roundStroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
} // namespace

namespace
{
    // The framework's own widgets (alerts, file browsers, text fields, scroll bars, sliders)
    // in the program's palette instead of its teal and grey-teal.
    juce::LookAndFeel_V4::ColourScheme paletteScheme()
    {
        return {tamboColours::windowBackground.getARGB(), 0xff1e2430u, 0xff232a39u,
                0xff3a4252u, 0xffd7d8e2u, tamboColours::accentBlue.getARGB(),
                0xffffffffu, 0xff34405au, 0xffd7d8e2u};
    }

    // A stepper's key: a rounded key on the raised card colour, its "-" or "+" drawn as strokes.
    class StepperKey : public juce::Button
    {
    public:
        explicit StepperKey (bool increment)
            : juce::Button (increment ? "+" : "-"), isIncrement (increment)
        {
            setWantsKeyboardFocus (false);
        }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override
        {
            const auto area = getLocalBounds().toFloat().reduced (1.0f);

            if (area.isEmpty())
                return;

            auto face = tamboColours::raised;
            if (down)
                face = tamboColours::accentBlue.withAlpha (0.55f).overlaidWith (face.darker (0.1f));
            else if (highlighted)
                face = face.brighter (0.12f);

            const auto enabled = isEnabled();
            g.setColour (enabled ? face : face.withMultipliedAlpha (0.5f));
            g.fillRoundedRectangle (area, 6.0f);

            const auto arm = juce::jmin (area.getWidth(), area.getHeight()) * 0.2f;
            const auto c = area.getCentre();
            juce::Path glyph;
            glyph.startNewSubPath (c.x - arm, c.y);
            glyph.lineTo (c.x + arm, c.y);

            if (isIncrement)
            {
                glyph.startNewSubPath (c.x, c.y - arm);
                glyph.lineTo (c.x, c.y + arm);
            }

            g.setColour (tamboColours::iconGrey.withMultipliedAlpha (enabled ? 1.0f : 0.4f));
            g.strokePath (glyph, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

    private:
        const bool isIncrement;
    };
} // namespace

TamboLookAndFeel::TamboLookAndFeel()
    : juce::LookAndFeel_V4 (paletteScheme())
{
    setColour (panelBackgroundColourId, juce::Colour (0xff161b27u));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1e2430u));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2c3547u));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffd7d8e2u));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffffu));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1e2430u));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffc9ced8u));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff8d96a7u));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xfa232a39u));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffd7d8e2u));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xff8d96a7u));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff34405au));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffffu));

    // Scroll bars and sliders in the accent on the card colours.
    setColour (juce::ScrollBar::thumbColourId, tamboColours::accentBlue.withAlpha (0.55f));
    setColour (juce::Slider::thumbColourId, tamboColours::accentBlue);
    setColour (juce::Slider::trackColourId, tamboColours::accentBlue.withAlpha (0.8f));
    setColour (juce::Slider::backgroundColourId, tamboColours::ringBase);
    setColour (juce::Slider::textBoxTextColourId, tamboColours::ringText);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff161b27u));
    setColour (juce::Slider::textBoxOutlineColourId, tamboColours::hairline);
    setColour (juce::Slider::textBoxHighlightColourId, tamboColours::accentBlue.withAlpha (0.4f));
    setColour (juce::TextEditor::focusedOutlineColourId, tamboColours::accentBlue);
    setColour (juce::CaretComponent::caretColourId, tamboColours::accentBlue);
}

//==============================================================================
namespace tamboColours
{
float contrastRatio (juce::Colour a, juce::Colour b)
{
    auto luminance = [] (juce::Colour c)
    {
        auto channel = [] (juce::uint8 v)
        {
            const auto x = (float) v / 255.0f;
            return x <= 0.03928f ? x / 12.92f : std::pow ((x + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * channel (c.getRed()) + 0.7152f * channel (c.getGreen()) + 0.0722f * channel (c.getBlue());
    };

    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05f) / (juce::jmin (la, lb) + 0.05f);
}

Banner learnWaitingBanner()
{
    return {juce::Colour (0xff2f62c4u), juce::Colours::white};
}

Banner learnListeningBanner()
{
    return {juce::Colour (0xff6a46c9u), juce::Colours::white};
}

Banner learnBoundBanner()
{
    return {juce::Colour (0xff1d7446u), juce::Colours::white};
}

Banner audioWarningBanner()
{
    return {juce::Colour (0xffe0a040u), juce::Colour (0xff1b1406u)};
}
} // namespace tamboColours

juce::Colour TamboLookAndFeel::surfaceColour (float level) const
{
    return surfaceColourFor (findColour (panelBackgroundColourId), level);
}

juce::Colour TamboLookAndFeel::surfaceColourFor (juce::Colour base, float level)
{
    const auto light = base.brighter (0.08f);
    const auto dark = base.darker (0.1f);
    return light.interpolatedWith (dark, juce::jlimit (0.0f, 1.0f, level));
}

void TamboLookAndFeel::fillSurface (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    g.setGradientFill (juce::ColourGradient (surfaceColour (0.0f), area.getTopLeft(), surfaceColour (1.0f),
                                             area.getBottomLeft(), false));
    g.fillRoundedRectangle (area, surfaceCorner);
}

void TamboLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    if (button.getWidth() <= 0 || button.getHeight() <= 0)
        return;

    auto colour = backgroundColour;
    if (down)
        colour = colour.darker (0.18f);
    else if (highlighted)
        colour = colour.brighter (0.08f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 6.0f);
}

void TamboLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                                     int, juce::ComboBox& box)
{
    if (width < 1 || height < 1)
        return;

    auto background = box.findColour (juce::ComboBox::backgroundColourId);
    if (isButtonDown)
        background = background.darker (0.12f);
    else if (box.isMouseOver (false))
        background = background.brighter (0.06f);

    const auto arrow = box.findColour (juce::ComboBox::arrowColourId);
    const auto look = ((juce::uint64) background.getARGB() << 32) | arrow.getARGB();
    auto& face = selectorFaces.find ([&] (const SelectorFace& f) { return f.width == width && f.height == height && f.look == look; },
                                     [&] { return SelectorFace {width, height, look, {}, {}, {}}; });
    auto draw = [&] (juce::Rectangle<int> clip)
    {
        return [&, clip] (juce::Graphics& fg)
        {
            fg.reduceClipRegion (clip);
            drawSelectorFace (fg, width, height, background, arrow);
        };
    };

    if (! background.isOpaque() || height <= 2 * selectorCorner || width <= 2 * selectorCorner)
    {
        face.whole.paint (g, {0.0f, 0.0f, (float) width, (float) height}, look, draw ({width, height}));
        return;
    }

    // Every picture is cut to its own box, so that each pixel is drawn once: the four rounded
    // corners, and the chevron's box (opaque) over the fill, cut where the fill's parts meet.
    const auto c = selectorCorner;
    const juce::Rectangle<int> corners[] = {{0, 0, c, c}, {width - c, 0, c, c}, {0, height - c, c, c}, {width - c, height - c, c, c}};
    const juce::Rectangle<int> fills[] = {{c, 0, width - 2 * c, c}, {0, c, width, height - 2 * c}, {c, height - c, width - 2 * c, c}};
    const auto chevron = selectorChevronBox (width, height).getSmallestIntegerContainer();

    {
        // Gone before the pictures below paint, which may save and restore the context's state.
        DirectPixels direct (g);

        for (const auto& fill : fills)
            direct.fillRect (fill, background);
    }

    for (size_t i = 0; i < std::size (corners); ++i)
        face.corners[i].paint (g, corners[i].toFloat(), look, draw (corners[i]));

    for (size_t i = 0; i < std::size (fills); ++i)
    {
        const auto part = chevron.getIntersection (fills[i]);

        if (! part.isEmpty())
            face.chevron[i].paint (g, part.toFloat(), look, draw (part));
    }
}

void TamboLookAndFeel::drawSelectorFace (juce::Graphics& g, int width, int height, juce::Colour background, juce::Colour arrow)
{
    const auto w = (float) width;
    const auto h = (float) height;
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, (float) selectorCorner);

    const auto box = selectorChevronBox (width, height);
    g.setColour (arrow);
    g.strokePath (makeChevronPath (box.getX() + 1.5f, box.getY() + 1.5f, 9.0f, 5.0f, true), roundStroke);
}

void TamboLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (22, 1, box.getWidth() - 40, box.getHeight() - 2);
    label.setFont (juce::Font (15.0f));
    label.setJustificationType (juce::Justification::centredLeft);
}

void TamboLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                            juce::Label& label)
{
    const auto colour = box.findColour (juce::ComboBox::textColourId);
    drawTextLine (g, box.getTextWhenNothingSelected(), juce::Font (15.0f), colour.withMultipliedAlpha (0.5f), label.getBounds().toFloat(),
                  juce::Justification::centredLeft, true);
}

void TamboLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto shown = shownSelectorText (label.getText(), label.getFont().getHeight(), (float) area.getWidth());
    const auto colour = label.findColour (juce::Label::textColourId);

    drawTextLine (g, shown.text, label.getFont().withHeight (shown.fontHeight), label.isEnabled() ? colour : colour.withMultipliedAlpha (0.5f),
                  area.toFloat(), label.getJustificationType(), false);
}

void TamboLookAndFeel::drawTextLine (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                                     juce::Rectangle<float> area, juce::Justification justification, bool useEllipses)
{
    auto draw = [&] (juce::Graphics& tg)
    {
        tg.setColour (colour);
        tg.setFont (font);
        tg.drawText (text, area, justification, useEllipses);
    };

    if (text.isEmpty() || area.isEmpty())
        return;

    auto& line = textLines.find ([&] (const TextLine& t)
                                 { return t.area == area && t.colour == colour && t.justification == justification.getFlags()
                                          && t.ellipses == useEllipses && t.text == text && t.font == font; },
                                 [&] { return TextLine {text, font, colour, area, justification.getFlags(), useEllipses, PictureCache (PictureCache::Keep::fromSecondPaint)}; });
    // The picture reaches past the area as far as glyphs can (drawText does not cut them at the
    // area), and is copied at full opacity: its pixels carry the colour's own alpha.
    const auto reach = std::ceil (font.getHeight() / 2.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 255));
    line.picture.paint (g, area.expanded (reach, reach / 2.0f), 0, draw);
}

SelectorText TamboLookAndFeel::shownSelectorText (const juce::String& text, float fontHeight, float width)
{
    // Fitting measures the text several times; selectors repaint far more often than their
    // texts or sizes change.
    for (size_t i = 0; i < recentSelectorTexts.size(); ++i)
    {
        const auto& r = recentSelectorTexts[i];

        if (r.fontHeight == fontHeight && r.width == width && r.text == text)
            return r.shown;
    }

    const RecentSelectorText made{text, fontHeight, width, selectorDisplayText (text, fontHeight, width)};
    recentSelectorTexts.insert (recentSelectorTexts.begin(), made);

    if (recentSelectorTexts.size() > 64)
        recentSelectorTexts.pop_back();

    return made.shown;
}

void TamboLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Where windows cannot be see-through, the framework makes the menu's window opaque: the
    // corners outside the rounded shape would keep whatever the window held before (white on
    // X without a compositor), so they take the menu's colour.
    if (! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll (findColour (juce::PopupMenu::backgroundColourId).withAlpha (1.0f));

    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 10.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0), 10.0f,
                            1.0f);
}

void TamboLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    const auto x = (float) area.getX();
    const auto y = (float) area.getY();
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();

    if (isSeparator)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x17));
        g.fillRect (x + 16.0f, y + (h - 1.0f) / 2.0f, juce::jmax (w - 32.0f, 0.0f), 1.0f);
        return;
    }

    const juce::Rectangle<float> r (x + 4.0f, y + 1.0f, juce::jmax (w - 8.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f));

    const bool drawHighlight = isHighlighted && isActive;
    if (drawHighlight)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r, 6.0f);
    }

    auto textColour = textColourToUse != nullptr ? *textColourToUse
                      : drawHighlight            ? findColour (juce::PopupMenu::highlightedTextColourId)
                                                 : findColour (juce::PopupMenu::textColourId);
    if (! isActive)
        textColour = textColour.withMultipliedAlpha (0.38f);

    const juce::Rectangle<float> c (r.getX() + 12.0f, r.getY(), juce::jmax (r.getWidth() - 24.0f, 0.0f), r.getHeight());
    const auto s = juce::jmin (0.45f * r.getHeight(), 16.0f);
    const auto column = juce::jmin (c.getWidth(), s);
    const juce::Rectangle<float> iconSquare (c.getX() + (column - s) / 2.0f, c.getY() + (c.getHeight() - s) / 2.0f, s, s);
    const auto gap = juce::jmin (c.getWidth() - column, 10.0f);
    auto textArea = juce::Rectangle<float> (c.getX() + column + gap, c.getY(), juce::jmax (c.getWidth() - column - gap, 0.0f),
                                            c.getHeight());

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconSquare, juce::RectanglePlacement::centred, 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.setColour (textColour);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconSquare, true));
    }

    if (hasSubMenu)
    {
        const auto boxWidth = juce::jmin (textArea.getWidth(), 14.0f);
        const auto box = textArea.removeFromRight (boxWidth);
        const auto x1 = box.getX() + (box.getWidth() - 5.0f) / 2.0f;
        const auto y1 = c.getY() + (c.getHeight() - 9.0f) / 2.0f;
        g.setColour (textColour);
        g.strokePath (makeChevronPath (x1, y1, 5.0f, 9.0f, false), roundStroke);
    }

    auto font = getPopupMenuFont();
    g.setColour (textColour);
    g.setFont (font);
    g.drawFittedText (text, textArea.toNearestInt(), juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (textColour.withMultipliedAlpha (0.6f));
        g.setFont (font.withHeight (juce::jlimit (0.1f, 10000.0f, font.getHeight() * 0.8f)));
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }
}

juce::Font TamboLookAndFeel::getPopupMenuFont()
{
    return juce::Font (15.0f);
}

void TamboLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                  int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 11;
        return;
    }

    idealHeight = juce::jmax (standardMenuItemHeight, 36);
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 80;
}

juce::Component* TamboLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = options.getParentComponent())
        return parent;

    auto* from = options.getTargetComponent();

    if (from == nullptr)
        from = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();

    return from != nullptr ? &popupHostFor (*from) : nullptr;
}

juce::Rectangle<int> TamboLookAndFeel::tooltipAreaFor (juce::Component* underMouse, juce::Rectangle<int> displayArea)
{
    if (underMouse == nullptr)
        return displayArea;

    const auto window = popupHostFor (*underMouse).getScreenBounds().getIntersection (displayArea);
    return window.isEmpty() ? displayArea : window;
}

juce::Rectangle<int> TamboLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const auto area = tooltipAreaFor (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), parentArea);
    return LookAndFeel_V4::getTooltipBounds (tipText, screenPos, area);
}

int TamboLookAndFeel::getPopupMenuBorderSize()
{
    return 5;
}

//==============================================================================
juce::Button* TamboLookAndFeel::createSliderButton (juce::Slider&, bool isIncrement)
{
    return new StepperKey (isIncrement);
}

int TamboLookAndFeel::stepperWidthFor (const juce::Slider& slider)
{
    const auto key = juce::jlimit (24, 40, slider.getTextBoxHeight() + 6);
    return slider.getTextBoxWidth() + 6 + 2 * key + 4;
}

juce::Slider::SliderLayout TamboLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);

    if (slider.getSliderStyle() != juce::Slider::IncDecButtons)
        return layout;

    // The value, then its two keys right after it, at most 40 px each: a narrow stepper
    // however wide the slider is laid out.
    const auto bounds = slider.getLocalBounds();
    const auto key = juce::jlimit (24, 40, slider.getTextBoxHeight() + 6);
    const auto keysWidth = juce::jmin (2 * key + 4, juce::jmax (0, bounds.getWidth() - layout.textBoxBounds.getWidth() - 6));

    if (slider.getTextBoxPosition() == juce::Slider::TextBoxRight)
        layout.sliderBounds = bounds.withWidth (keysWidth).withX (layout.textBoxBounds.getX() - 6 - keysWidth);
    else
        layout.sliderBounds = bounds.withWidth (keysWidth).withX (layout.textBoxBounds.getRight() + 6);

    layout.sliderBounds = layout.sliderBounds.withSizeKeepingCentre (keysWidth, juce::jmin (bounds.getHeight(), key));
    return layout;
}

juce::Label* TamboLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (juce::Font (15.0f));
    return label;
}

void TamboLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                 juce::Image& cachedImage)
{
    if (box.isOnDesktop() && ! juce::Desktop::canUseSemiTransparentWindows())
    {
        // The window is opaque: what lies outside the bubble would show black.
        g.fillAll (tamboColours::card);
        g.setColour (tamboColours::hairline);
        g.drawRect (box.getLocalBounds(), 1);
        return;
    }

    if (cachedImage.isNull())
    {
        cachedImage = {juce::Image::ARGB, box.getWidth(), box.getHeight(), true};
        juce::Graphics shadow (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 12, {0, 3}).drawForPath (shadow, path);
    }

    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);
    g.setColour (tamboColours::card);
    g.fillPath (path);
    g.setColour (tamboColours::hairline);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

int TamboLookAndFeel::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    return 16;
}

int TamboLookAndFeel::getTabButtonOverlap (int)
{
    return 0;
}

int TamboLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const auto font = getTabButtonFont (button, (float) tabDepth);
    return (int) std::ceil (font.getStringWidthFloat (button.getButtonText().trim())) + 24;
}

float TamboLookAndFeel::tabFontHeightForDepth (float depth)
{
    return juce::jmin (0.5f * depth, 14.5f);
}

juce::Font TamboLookAndFeel::getTabButtonFont (juce::TabBarButton&, float height)
{
    return juce::Font (tabFontHeightForDepth (height), juce::Font::bold);
}

void TamboLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto a = button.getActiveArea();
    juce::Colour textColour;

    if (button.getToggleState())
    {
        g.setColour (juce::Colour (0xff4a8cffu));
        g.fillRoundedRectangle ((float) a.getX() + 8.0f, (float) a.getBottom() - 3.0f,
                                (float) juce::jmax (a.getWidth() - 16, 0), 3.0f, 1.5f);
        textColour = juce::Colours::white;
    }
    else
    {
        textColour = (isMouseOver || isMouseDown) ? juce::Colour (0xffd7d8e2u) : juce::Colour (0xff8d96a7u);
    }

    const auto depth = button.getTabbedButtonBar().isVertical() ? a.getWidth() : a.getHeight();
    g.setColour (textColour);
    g.setFont (getTabButtonFont (button, (float) depth));
    g.drawFittedText (button.getButtonText().trim(), a, juce::Justification::centred, 1);
}

void TamboLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) {}

void TamboLookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int, int)
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.fillRect (0, bar.getHeight() - 1, bar.getWidth(), 1);
}

float gainToMeterLevel (float gain)
{
    if (gain <= 0.00001f)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (gain) + 60.0f) / 60.0f);
}

juce::DropShadow panelDropShadow()
{
    return juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x52), 10, { 0, 2 });
}

float capHeightOf (const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds().getHeight();
}

float fontHeightForCapHeight (float capHeight)
{
    // Outlines scale with the height, so one large measurement gives the ratio; the quarter
    // steps round up so that the capitals never fall short.
    const auto ratio = capHeightOf (juce::Font (100.0f)) / 100.0f;

    if (! (ratio > 0.0f))
        return capHeight;

    auto h = std::ceil (capHeight / ratio * 4.0f) / 4.0f;

    while (capHeightOf (juce::Font (h)) < capHeight)
        h += 0.25f;

    return h;
}

float readableFontHeight()
{
    static const auto height = fontHeightForCapHeight (readableCapHeight);
    return height;
}

std::optional<float> fontHeightToFit (const juce::String& text, bool bold, float preferred, float floor, float width)
{
    auto widthAt = [&] (float h) { return juce::Font (h, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text); };
    const auto full = widthAt (preferred);

    if (full <= width)
        return preferred;

    // Widths grow nearly in proportion to the height; step down from the estimate until the
    // hinted glyphs really fit.
    auto h = juce::jmax (floor, preferred * width / juce::jmax (full, 1.0f));

    while (h > floor && widthAt (h) > width)
        h = juce::jmax (floor, h - 0.25f);

    if (widthAt (h) <= width)
        return h;

    return {};
}

SelectorText selectorDisplayText (const juce::String& text, float fontHeight, float width)
{
    const auto floor = juce::jmin (fontHeight, 12.0f);

    if (auto h = fontHeightToFit (text, false, fontHeight, floor, width))
        return { text, *h };

    const juce::Font font (floor);
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    const auto split = text.lastIndexOf (" / ");

    if (split > 0)
    {
        const auto device = text.substring (0, split);
        const auto channel = text.substring (split);

        for (int n = device.length() - 1; n >= 0; --n)
        {
            const auto shortened = device.substring (0, n).trimEnd() + ellipsis + channel;

            if (font.getStringWidthFloat (shortened) <= width)
                return { shortened, floor };
        }
    }

    return { ellipsized (text, font, width), floor };
}

juce::String ellipsized (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    for (int n = text.length() - 1; n >= 1; --n)
    {
        const auto cut = text.substring (0, n).trimEnd() + ellipsis;

        if (font.getStringWidthFloat (cut) <= width)
            return cut;
    }

    return ellipsis;
}

//==============================================================================
juce::Component& popupHostFor (juce::Component& c)
{
    auto* top = c.getTopLevelComponent();

    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top))
        if (auto* content = window->getContentComponent(); content != nullptr && (content == &c || content->isParentOf (&c)))
            return *content;

    return *top;
}
