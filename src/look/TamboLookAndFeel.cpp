/*
 * A LookAndFeel_V4 subclass that restyles the framework's widgets: dialog answer buttons, combo
 * boxes and the labels in them, popup menus, tooltips, tab bars, stepper sliders, call-out boxes
 * and file-browser rows. Combo faces and text lines are drawn through picture caches keyed on
 * size, colours and text, and recently fitted selector texts are kept so they are not measured
 * again. Free functions fit text to a width: a font height for a cap height, shrinking and
 * narrowing down to a readable floor, cutting with an ellipsis, and finding the height a label
 * needs. popupHostFor picks the component that hosts menus and bounds tooltips.
 */
#include "look/TamboLookAndFeel.h"

#include "look/DirectPixels.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace
{
    // A selector's corner radius, and the box its chevron (9 x 5, stroked 2 wide) is drawn in.
    constexpr int selectorCorner = 6;

    // The chevron is centred in the rightmost strip, min(width, 18) wide, and centred vertically.
    // The box grows 1.5 px on every side so the 2 px stroke fits inside it. For example, 120 × 28
    // gives a = 18, x0 = 106.5 and y0 = 11.5, so the box is (105, 10, 12, 8).
    juce::Rectangle<float> selectorChevronBox (int width, int height)
    {
        const auto a = juce::jmin ((float) width, 18.0f);
        const auto x0 = (float) width - a + (a - 9.0f) / 2.0f;
        const auto y0 = ((float) height - 5.0f) / 2.0f;
        return juce::Rectangle<float> (x0, y0, 9.0f, 5.0f).expanded (1.5f);
    }

    // Pointing down draws a V that is dx wide and dy deep. Otherwise it draws a right-pointing
    // arrow that is dx deep and dy tall.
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

    // One stroke shared by the combo and submenu chevrons, so both look the same.
    const juce::PathStrokeType roundStroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
} // namespace

namespace
{
    // The framework's own widgets (alerts, file browsers, text fields, scroll bars, sliders)
    // in the program's palette instead of its teal and grey-teal.
    juce::LookAndFeel_V4::ColourScheme paletteScheme()
    {
        // The nine colours go in the order of LookAndFeel_V4's ColourScheme UI colours.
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
            // Clicking a key leaves keyboard focus where it was, for example in the value's text
            // box.
            setWantsKeyboardFocus (false);
        }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override
        {
            const auto area = getLocalBounds().toFloat().reduced (1.0f);

            if (area.isEmpty())
                return;

            // Pressed: the accent at 55 % over a slightly darker face. Hovered: the face
            // brightened. Disabled: the face at half alpha.
            auto face = tamboColours::raised;
            if (down)
                face = tamboColours::accentBlue.withAlpha (0.55f).overlaidWith (face.darker (0.1f));
            else if (highlighted)
                face = face.brighter (0.12f);

            const auto enabled = isEnabled();
            g.setColour (enabled ? face : face.withMultipliedAlpha (0.5f));
            g.fillRoundedRectangle (area, 6.0f);

            // Each arm is 20 % of the shorter side. For example, a 30 × 24 area gives 4.8, so the
            // bar is 9.6 px long.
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

// The scheme is applied by the base constructor first; the setColour calls below then override
// individual widget ids.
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

    // The framework's own dialogs (alerts, the fallback file chooser) on the prompts' card.
    setColour (juce::AlertWindow::backgroundColourId, tamboColours::card);
    setColour (juce::AlertWindow::textColourId, tamboColours::ringText);
    setColour (juce::FileChooserDialogBox::titleTextColourId, tamboColours::ringText);
}

//==============================================================================
namespace tamboColours
{
float contrastRatio (juce::Colour a, juce::Colour b)
{
    // Each channel is linearised from sRGB and weighted into a relative luminance. The ratio then
    // runs from 1 for equal colours to 21 for white against black: (1 + 0.05) / (0 + 0.05).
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
    // The panel colour is read at call time, so a later setColour on that id changes every
    // surface.
    return surfaceColourFor (findColour (panelBackgroundColourId), level);
}

juce::Colour TamboLookAndFeel::surfaceColourFor (juce::Colour base, float level)
{
    // Level 0 is the base 8 % brighter and level 1 is 10 % darker; levels outside 0..1 are
    // clamped.
    const auto light = base.brighter (0.08f);
    const auto dark = base.darker (0.1f);
    return light.interpolatedWith (dark, juce::jlimit (0.0f, 1.0f, level));
}

void TamboLookAndFeel::fillSurface (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    // The surface fades from its light end at the top to its dark end at the bottom.
    g.setGradientFill (juce::ColourGradient (surfaceColour (0.0f), area.getTopLeft(), surfaceColour (1.0f),
                                             area.getBottomLeft(), false));
    g.fillRoundedRectangle (area, surfaceCorner);
}

void TamboLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    if (button.getWidth() <= 0 || button.getHeight() <= 0)
        return;

    // Answer buttons in the framework's dialogs take fixed colours: the default answer one, any
    // other answer the raised colour. All other buttons keep the colour they were given.
    const auto answer = frameworkDialogAnswer (button);
    auto colour = answer == DialogAnswer::none ? backgroundColour
                  : answer == DialogAnswer::byDefault ? tamboColours::defaultButton
                                                      : tamboColours::raised;
    if (down)
        colour = colour.darker (0.18f);
    else if (highlighted)
        colour = colour.brighter (0.08f);

    // An answer that cannot be given yet (the chooser's "Open" before a file is chosen).
    if (answer != DialogAnswer::none && ! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.45f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 6.0f);
}

TamboLookAndFeel::DialogAnswer TamboLookAndFeel::frameworkDialogAnswer (const juce::Button& button)
{
    // Only text buttons inside a file chooser dialog or an alert window count as answers. The
    // default is the one that the Return key triggers.
    if (dynamic_cast<const juce::TextButton*> (&button) == nullptr
        || (button.findParentComponentOfClass<juce::FileChooserDialogBox>() == nullptr
            && button.findParentComponentOfClass<juce::AlertWindow>() == nullptr))
        return DialogAnswer::none;

    return button.isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)) ? DialogAnswer::byDefault
                                                                                        : DialogAnswer::plain;
}

void TamboLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (frameworkDialogAnswer (button) == DialogAnswer::none)
    {
        juce::LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    // Answer text is white, at half alpha when disabled, fitted on one line with 8 px kept clear
    // at each side.
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (juce::Colours::white.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (8, 0), juce::Justification::centred, 1);
}

int TamboLookAndFeel::getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight)
{
    if (frameworkDialogAnswer (button) == DialogAnswer::none)
        return juce::LookAndFeel_V4::getTextButtonWidthToFitText (button, buttonHeight);

    return answerButtonWidth (getTextButtonFont (button, buttonHeight), button.getButtonText());
}

int TamboLookAndFeel::answerButtonWidth (const juce::Font& font, const juce::String& text)
{
    // At least 88 px wide. For example, text 40.3 px wide gives 41 + 32 = 73, so 88; text 70.2 px
    // wide gives 71 + 32 = 103.
    return juce::jmax (88, (int) std::ceil (font.getStringWidthFloat (text)) + 32);
}

void TamboLookAndFeel::drawDialogIcon (juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area)
{
    // With no icon type, nothing is drawn, and drawAlertBox then gives the text the full width.
    if (type == juce::MessageBoxIconType::NoIcon)
        return;

    // A translucent disc, a ring and a bold glyph. Warnings use their own colour and every other
    // type uses the accent. The glyph is "i" for info and "?" for any other type.
    const auto warning = type == juce::MessageBoxIconType::WarningIcon;
    const auto colour = warning ? juce::Colour (0xffe0a040u) : tamboColours::accentBlue;
    g.setColour (colour.withAlpha (0.18f));
    g.fillEllipse (area);
    g.setColour (colour);
    g.drawEllipse (area.reduced (0.75f), 1.5f);

    const juce::String glyph = warning ? "!" : type == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
    g.setFont (juce::Font (area.getHeight() * 0.62f, juce::Font::bold));
    g.drawText (glyph, area, juce::Justification::centred, false);
}

void TamboLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&, juce::TextLayout& text)
{
    // The alert's whole frame is drawn here; the text area the framework passes in is not used.
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (tamboColours::hairline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    // The window keeps an 80 px column for the icon left of its text.
    const auto hasIcon = alert.getAlertType() != juce::MessageBoxIconType::NoIcon;
    drawDialogIcon (g, alert.getAlertType(), {26.0f, 28.0f, 28.0f, 28.0f});

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const auto left = hasIcon ? 80.0f : 0.0f;
    // The text runs from y 30 down to 20 px above the buttons, so its height is the window's
    // height minus the button height minus 50.
    text.draw (g, juce::Rectangle<float> (left, 30.0f, bounds.getWidth() - left,
                                          bounds.getHeight() - (float) getAlertWindowButtonHeight() - 20.0f - 30.0f));
}

//==============================================================================
namespace
{
// A drawable of our own strokes and fills on a 24 x 24 grid.
std::unique_ptr<juce::Drawable> iconOf (const juce::Path& path, juce::Colour fill, juce::Colour stroke, float strokeWidth)
{
    // Every icon built this way uses a rounded, curved stroke of the given width over its fill.
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (path);
    drawable->setFill (fill);
    drawable->setStrokeFill (stroke);
    drawable->setStrokeType (juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return drawable;
}
} // namespace

const juce::Drawable* TamboLookAndFeel::getDefaultFolderImage()
{
    // Built once, on first use, and owned by the look-and-feel; callers get a pointer that lives
    // as long as it does.
    if (folderIcon == nullptr)
    {
        // A folder with its tab, in the selectors' icon grey.
        juce::Path folder;
        folder.startNewSubPath (3.0f, 6.5f);
        folder.lineTo (3.0f, 5.0f);
        folder.quadraticTo (3.0f, 4.0f, 4.0f, 4.0f);
        folder.lineTo (9.0f, 4.0f);
        folder.lineTo (11.0f, 6.5f);
        folder.lineTo (20.0f, 6.5f);
        folder.quadraticTo (21.0f, 6.5f, 21.0f, 7.5f);
        folder.lineTo (21.0f, 18.0f);
        folder.quadraticTo (21.0f, 19.0f, 20.0f, 19.0f);
        folder.lineTo (4.0f, 19.0f);
        folder.quadraticTo (3.0f, 19.0f, 3.0f, 18.0f);
        folder.closeSubPath();
        folderIcon = iconOf (folder, tamboColours::selectorIcon.withAlpha (0.35f), tamboColours::selectorIcon, 1.5f);
    }

    return folderIcon.get();
}

const juce::Drawable* TamboLookAndFeel::getDefaultDocumentFileImage()
{
    // Also built once on first use and owned here. The fold is a second, open sub-path over the
    // page's outline.
    if (documentIcon == nullptr)
    {
        // A page with its corner folded, outlined in the secondary text grey.
        juce::Path page;
        page.startNewSubPath (6.0f, 3.0f);
        page.lineTo (14.0f, 3.0f);
        page.lineTo (19.0f, 8.0f);
        page.lineTo (19.0f, 21.0f);
        page.lineTo (6.0f, 21.0f);
        page.closeSubPath();
        page.startNewSubPath (14.0f, 3.0f);
        page.lineTo (14.0f, 8.0f);
        page.lineTo (19.0f, 8.0f);
        documentIcon = iconOf (page, tamboColours::secondaryText.withAlpha (0.15f), tamboColours::secondaryText, 1.5f);
    }

    return documentIcon.get();
}

juce::Button* TamboLookAndFeel::createFileBrowserGoUpButton()
{
    // An arrow up, drawn as the icon buttons draw theirs: strokes in the icon grey.
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);
    juce::Path arrow;
    arrow.startNewSubPath (12.0f, 19.0f);
    arrow.lineTo (12.0f, 5.0f);
    arrow.startNewSubPath (6.0f, 11.0f);
    arrow.lineTo (12.0f, 5.0f);
    arrow.lineTo (18.0f, 11.0f);
    // The arrow has a transparent fill, so only its strokes show.
    const auto image = iconOf (arrow, juce::Colours::transparentBlack, tamboColours::iconGrey, 2.0f);
    button->setImages (image.get());
    button->setTooltip ("Up one folder");
    return button;
}

void TamboLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                           const juce::String& filename, juce::Image* icon,
                                           const juce::String& fileSizeDescription, const juce::String& fileTimeDescription,
                                           bool isDirectory, bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& list)
{
    // Colours come from the list component when it is one, so colours set on a particular list
    // apply; otherwise they come from this look-and-feel.
    auto* listComponent = dynamic_cast<juce::Component*> (&list);
    auto colour = [&] (int id)
    { return listComponent != nullptr ? listComponent->findColour (id) : findColour (id); };

    if (isItemSelected)
    {
        g.setColour (colour (juce::DirectoryContentsDisplayComponent::highlightColourId));
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 1.0f, (float) width - 4.0f, (float) height - 2.0f), 4.0f);
    }

    // The icon column, then the name; the size and date on the right of a wide list.
    constexpr int textX = 32;
    // The icon column runs from x 6 to x 28, inset 2 px top and bottom.
    const juce::Rectangle<float> iconArea (6.0f, 2.0f, (float) textX - 10.0f, (float) height - 4.0f);

    // The file's own icon is used when valid, scaled down only. Otherwise the default folder or
    // document drawable is used.
    if (icon != nullptr && icon->isValid())
        g.drawImageWithin (*icon, (int) iconArea.getX(), (int) iconArea.getY(), (int) iconArea.getWidth(), (int) iconArea.getHeight(),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, false);
    else if (auto* d = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
        d->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    g.setColour (colour (isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                        : juce::DirectoryContentsDisplayComponent::textColourId));
    g.setFont ((float) height * 0.62f);

    // Only files in lists wider than 450 px show size and date. For example, width 600 puts the
    // name at 32..420, the size at 420..472 and the date at 480..592.
    if (width > 450 && ! isDirectory)
    {
        const auto sizeX = juce::roundToInt ((float) width * 0.7f);
        const auto dateX = juce::roundToInt ((float) width * 0.8f);
        g.drawFittedText (filename, textX, 0, sizeX - textX, height, juce::Justification::centredLeft, 1);
        g.setFont ((float) height * 0.5f);
        g.setColour (tamboColours::secondaryText);
        g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
        g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
    }
    else
    {
        g.drawFittedText (filename, textX, 0, width - textX - 4, height, juce::Justification::centredLeft, 1);
    }
}

void TamboLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    // Three short diagonal strokes in the corner, brighter under the mouse.
    const auto colour = isMouseOver || isMouseDragging ? tamboColours::iconGrey : tamboColours::iconGreyDimmed;
    // Strokes end 2 px from the right and bottom edges and start 25, 50 and 75 % of the shorter
    // side in. For example, 16 × 16 gives insets of 4, 8 and 12.
    const auto size = (float) juce::jmin (w, h);
    g.setColour (colour);

    for (const auto fraction : {0.25f, 0.5f, 0.75f})
    {
        const auto inset = size * fraction;
        g.drawLine ((float) w - inset, (float) h - 2.0f, (float) w - 2.0f, (float) h - inset, 1.5f);
    }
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
    // Both colours packed into one key, background in the high 32 bits and arrow in the low, so
    // the cache separates faces by size and colours together.
    const auto look = ((juce::uint64) background.getARGB() << 32) | arrow.getARGB();
    // The entry for this size and look is looked up by the first function; the second builds a new
    // entry with empty pictures.
    auto& face = selectorFaces.find ([&] (const SelectorFace& f) { return f.width == width && f.height == height && f.look == look; },
                                     [&] { return SelectorFace {width, height, look, {}, {}, {}}; });
    // Each painter cuts the context to its own part before drawing the whole face, so a cached
    // picture holds only that part.
    auto draw = [&] (juce::Rectangle<int> clip)
    {
        return [&, clip] (juce::Graphics& fg)
        {
            fg.reduceClipRegion (clip);
            drawSelectorFace (fg, width, height, background, arrow);
        };
    };

    // The split path needs an opaque background and room for two corners on each axis (more than
    // 12 px). Anything else is one picture of the whole face.
    if (! background.isOpaque() || height <= 2 * selectorCorner || width <= 2 * selectorCorner)
    {
        face.whole.paint (g, {0.0f, 0.0f, (float) width, (float) height}, look, draw ({width, height}));
        return;
    }

    // Every picture is cut to its own box, so that each pixel is drawn once: the four rounded
    // corners, and the chevron's box (opaque) over the fill, cut where the fill's parts meet.
    const auto c = selectorCorner;
    // Four 6 × 6 corners plus three fill bands: a top strip between the corners, a full-width
    // middle band and a bottom strip. For example, 100 × 28 gives (6, 0, 88, 6), (0, 6, 100, 16)
    // and (6, 22, 88, 6).
    const juce::Rectangle<int> corners[] = {{0, 0, c, c}, {width - c, 0, c, c}, {0, height - c, c, c}, {width - c, height - c, c, c}};
    const juce::Rectangle<int> fills[] = {{c, 0, width - 2 * c, c}, {0, c, width, height - 2 * c}, {c, height - c, width - 2 * c, c}};
    const auto chevron = selectorChevronBox (width, height).getSmallestIntegerContainer();

    {
        // Gone before the pictures below paint, which may save and restore the context's state.
        DirectPixels direct (g);

        // The background is opaque here, so the flat bands need no picture.
        for (const auto& fill : fills)
            direct.fillRect (fill, background);
    }

    // Corner i always uses cached picture i, so each picture keeps the same box from paint to
    // paint.
    for (size_t i = 0; i < std::size (corners); ++i)
        face.corners[i].paint (g, corners[i].toFloat(), look, draw (corners[i]));

    for (size_t i = 0; i < std::size (fills); ++i)
    {
        // The chevron's box is split along the fill bands so each piece gets its own picture. For
        // example, at height 28 the box spans y 10..18, inside the middle band 6..22, so only
        // piece 1 is drawn.
        const auto part = chevron.getIntersection (fills[i]);

        if (! part.isEmpty())
            face.chevron[i].paint (g, part.toFloat(), look, draw (part));
    }
}

void TamboLookAndFeel::drawSelectorFace (juce::Graphics& g, int width, int height, juce::Colour background, juce::Colour arrow)
{
    // The only painter behind every combo picture, whole or in parts, so all parts match the
    // single-picture look.
    const auto w = (float) width;
    const auto h = (float) height;
    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, (float) selectorCorner);

    const auto box = selectorChevronBox (width, height);
    g.setColour (arrow);
    g.strokePath (makeChevronPath (box.getX() + 1.5f, box.getY() + 1.5f, 9.0f, 5.0f, true), roundStroke);
}

juce::Rectangle<int> TamboLookAndFeel::selectorTextArea (const juce::Label& label)
{
    // A pixel of the label's border above and below; none at the sides, where the icon's strip
    // and the chevron's keep the text clear of the face's edges.
    return label.getLocalBounds().reduced (0, 1);
}

void TamboLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text starts 22 px in and stops 18 px short of the right edge, which is the chevron's
    // strip. For example, a 200 px box puts the label at 22..182.
    label.setBounds (22, 1, box.getWidth() - 40, box.getHeight() - 2);
    label.setFont (juce::Font (15.0f));
    label.setJustificationType (juce::Justification::centredLeft);
}

void TamboLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                            juce::Label& label)
{
    const auto colour = box.findColour (juce::ComboBox::textColourId);
    // The placeholder is drawn at half the text colour's alpha, in the label's bounds, cut with an
    // ellipsis if too long.
    drawTextLine (g, box.getTextWhenNothingSelected(), juce::Font (15.0f), colour.withMultipliedAlpha (0.5f), label.getBounds().toFloat(),
                  juce::Justification::centredLeft, true);
}

void TamboLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Labels being edited, and labels outside combo boxes, keep the base drawing.
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) == nullptr || label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // The text takes the whole of its box, from the icon's strip up to the chevron's, before it
    // is made smaller, narrower or cut.
    const auto area = selectorTextArea (label);
    // Fitting may pick a smaller height, a horizontal squeeze or a shortened text. Results come
    // from the recent-text list when possible.
    const auto shown = shownSelectorText (label.getText(), label.getFont().getHeight(), (float) area.getWidth());
    const auto colour = label.findColour (juce::Label::textColourId);

    drawTextLine (g, shown.text, label.getFont().withHeight (shown.fontHeight).withHorizontalScale (shown.horizontalScale),
                  label.isEnabled() ? colour : colour.withMultipliedAlpha (0.5f), area.toFloat(), label.getJustificationType(), false);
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

    // Empty text or an empty area draws nothing and adds no cache entry.
    if (text.isEmpty() || area.isEmpty())
        return;

    // Each text line gets its own picture, matched on every input that changes its pixels; any
    // difference makes a new entry.
    auto& line = textLines.find ([&] (const TextLine& t)
                                 { return t.area == area && t.colour == colour && t.justification == justification.getFlags()
                                          && t.ellipses == useEllipses && t.text == text && t.font == font; },
                                 [&] { return TextLine {text, font, colour, area, justification.getFlags(), useEllipses, PictureCache (PictureCache::Keep::fromSecondPaint)}; });
    // The picture reaches past the area as far as glyphs can (drawText does not cut them at the
    // area), and is copied at full opacity: its pixels carry the colour's own alpha.
    const auto reach = std::ceil (font.getHeight() / 2.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 255));
    // For example, a 15 px font gives a reach of 8, so the picture covers the area plus 8 px at
    // each side and 4 px above and below. The picture is matched by its entry, so its look key is
    // 0.
    line.picture.paint (g, area.expanded (reach, reach / 2.0f), 0, draw);
}

SelectorText TamboLookAndFeel::shownSelectorText (const juce::String& text, float fontHeight, float width)
{
    // Fitting measures the text several times; selectors repaint far more often than their
    // texts or sizes change.
    for (size_t i = 0; i < recentSelectorTexts.size(); ++i)
    {
        // Newest entries come first, so a selector that repaints unchanged matches at once.
        const auto& r = recentSelectorTexts[i];

        if (r.fontHeight == fontHeight && r.width == width && r.text == text)
            return r.shown;
    }

    const RecentSelectorText made{text, fontHeight, width, selectorDisplayText (text, fontHeight, width)};
    // Fresh results go to the front. Past 64 entries the oldest, at the back, is dropped.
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

    // A rounded body of radius 10, then a faint outline inset half a pixel so it lands on whole
    // pixels; the jmax keeps the size from going negative.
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

    // A separator is a 1 px line, 16 px in from each side, centred in its row.
    if (isSeparator)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x17));
        g.fillRect (x + 16.0f, y + (h - 1.0f) / 2.0f, juce::jmax (w - 32.0f, 0.0f), 1.0f);
        return;
    }

    // The row is inset 4 px at the sides and 1 px top and bottom; its size never goes below zero.
    const juce::Rectangle<float> r (x + 4.0f, y + 1.0f, juce::jmax (w - 8.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f));

    // Inactive items never show the highlight, even under the mouse.
    const bool drawHighlight = isHighlighted && isActive;
    if (drawHighlight)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r, 6.0f);
    }

    // A colour passed in beats both menu colours. Inactive items then drop to 38 % of whatever was
    // chosen.
    auto textColour = textColourToUse != nullptr ? *textColourToUse
                      : drawHighlight            ? findColour (juce::PopupMenu::highlightedTextColourId)
                                                 : findColour (juce::PopupMenu::textColourId);
    if (! isActive)
        textColour = textColour.withMultipliedAlpha (0.38f);

    // The icon square is min(0.45 × row height, 16). For example, a 36 px item gives a 34 px row
    // and a 15.3 px icon; the text then starts 15.3 + 10 px after the 12 px inset.
    const juce::Rectangle<float> c (r.getX() + 12.0f, r.getY(), juce::jmax (r.getWidth() - 24.0f, 0.0f), r.getHeight());
    const auto s = juce::jmin (0.45f * r.getHeight(), 16.0f);
    const auto column = juce::jmin (c.getWidth(), s);
    const juce::Rectangle<float> iconSquare (c.getX() + (column - s) / 2.0f, c.getY() + (c.getHeight() - s) / 2.0f, s, s);
    const auto gap = juce::jmin (c.getWidth() - column, 10.0f);
    auto textArea = juce::Rectangle<float> (c.getX() + column + gap, c.getY(), juce::jmax (c.getWidth() - column - gap, 0.0f),
                                            c.getHeight());

    // An item's own icon takes the place of the tick.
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
        // The submenu chevron takes up to 14 px from the right of the text area, so the text never
        // runs under it.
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
        // Shortcuts are drawn at 80 % height and 60 % alpha, right-aligned over the same area;
        // jlimit keeps the height within 0.1..10000.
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
        // Separators are short, fixed rows.
        idealWidth = 50;
        idealHeight = 11;
        return;
    }

    // Rows are never under 36 px. The extra 80 px of width leaves room for the icon column, the
    // paddings and a submenu chevron.
    idealHeight = juce::jmax (standardMenuItemHeight, 36);
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 80;
}

juce::Component* TamboLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A parent set in the options wins. Otherwise the target, or failing that the component under
    // the mouse, leads to its window's host.
    if (auto* parent = options.getParentComponent())
        return parent;

    auto* from = options.getTargetComponent();

    if (from == nullptr)
        from = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();

    // With nothing to start from, nullptr leaves the menu without a parent component.
    return from != nullptr ? &popupHostFor (*from) : nullptr;
}

juce::Rectangle<int> TamboLookAndFeel::tooltipAreaFor (juce::Component* underMouse, juce::Rectangle<int> displayArea)
{
    if (underMouse == nullptr)
        return displayArea;

    // Tooltips stay within the host's screen area inside the display. If the two don't overlap,
    // the whole display is used.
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
    // Key size is the text box height plus 6, clamped to 24..40. For example, a 60 × 20 text box
    // gives 26, so 60 + 6 + 52 + 4 = 122.
    const auto key = juce::jlimit (24, 40, slider.getTextBoxHeight() + 6);
    return slider.getTextBoxWidth() + 6 + 2 * key + 4;
}

juce::Slider::SliderLayout TamboLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);

    // Only IncDecButtons sliders get the compact stepper layout.
    if (slider.getSliderStyle() != juce::Slider::IncDecButtons)
        return layout;

    // The value, then its two keys right after it, at most 40 px each: a narrow stepper
    // however wide the slider is laid out.
    const auto bounds = slider.getLocalBounds();
    const auto key = juce::jlimit (24, 40, slider.getTextBoxHeight() + 6);
    // The keys shrink to the room left beside the text box and its 6 px gap, never below zero.
    const auto keysWidth = juce::jmin (2 * key + 4, juce::jmax (0, bounds.getWidth() - layout.textBoxBounds.getWidth() - 6));

    // With the text box on the right, the keys sit to its left; otherwise they follow it on the
    // right.
    if (slider.getTextBoxPosition() == juce::Slider::TextBoxRight)
        layout.sliderBounds = bounds.withWidth (keysWidth).withX (layout.textBoxBounds.getX() - 6 - keysWidth);
    else
        layout.sliderBounds = bounds.withWidth (keysWidth).withX (layout.textBoxBounds.getRight() + 6);

    // The keys are at most one key size tall and centred vertically.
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
    // Without see-through windows, the whole box is a plain card with a 1 px border and no shadow.
    if (box.isOnDesktop() && ! juce::Desktop::canUseSemiTransparentWindows())
    {
        // The window is opaque: what lies outside the bubble would show black.
        g.fillAll (tamboColours::card);
        g.setColour (tamboColours::hairline);
        g.drawRect (box.getLocalBounds(), 1);
        return;
    }

    // The shadow is rendered into the box's image once and reused while that image is valid.
    if (cachedImage.isNull())
    {
        cachedImage = {juce::Image::ARGB, box.getWidth(), box.getHeight(), true};
        juce::Graphics shadow (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 12, {0, 3}).drawForPath (shadow, path);
    }

    // An opaque colour, so the shadow image is copied at its own alpha.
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
    // The tab's trimmed text width plus 24 px of padding.
    return (int) std::ceil (font.getStringWidthFloat (button.getButtonText().trim())) + 24;
}

float TamboLookAndFeel::tabFontHeightForDepth (float depth)
{
    // Half the depth, capped at 14.5. For example, depth 24 gives 12 and depth 40 gives 14.5.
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

    // The selected tab gets a 3 px underline, inset 8 px at each side, and white text.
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

    // Depth is measured across the bar: the width of a vertical bar, the height of a horizontal
    // one.
    const auto depth = button.getTabbedButtonBar().isVertical() ? a.getWidth() : a.getHeight();
    g.setColour (textColour);
    g.setFont (getTabButtonFont (button, (float) depth));
    g.drawFittedText (button.getButtonText().trim(), a, juce::Justification::centred, 1);
}

// The bar itself has no background.
void TamboLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) {}

void TamboLookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar& bar, juce::Graphics& g, int, int)
{
    // A 1 px faint line along the bar's bottom edge.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.fillRect (0, bar.getHeight() - 1, bar.getWidth(), 1);
}

float gainToMeterLevel (float gain)
{
    // At or below 0.00001 (−100 dB) the level is 0. Otherwise −60..0 dB maps linearly to 0..1. For
    // example, gain 0.1 is −20 dB, so 40 / 60 ≈ 0.667; gains above 1 clamp to 1.
    if (gain <= 0.00001f)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (gain) + 60.0f) / 60.0f);
}

juce::DropShadow panelDropShadow()
{
    // A shadow of radius 10, 2 px downward, at alpha 0x52.
    return juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x52), 10, { 0, 2 });
}

float capHeightOf (const juce::Font& font)
{
    // Cap height is the height of the outline bounds of one "H".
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

    // A ratio that is zero, negative or NaN returns the cap height unchanged.
    if (! (ratio > 0.0f))
        return capHeight;

    // For example, a ratio of 0.7 and a cap height of 9 give 12.857, which rounds up to the
    // quarter as 13.0; the loop then adds quarters until the real capitals reach 9.
    auto h = std::ceil (capHeight / ratio * 4.0f) / 4.0f;

    while (capHeightOf (juce::Font (h)) < capHeight)
        h += 0.25f;

    return h;
}

float readableFontHeight()
{
    // Measured once, on the first call, and kept for the program's life.
    static const auto height = fontHeightForCapHeight (readableCapHeight);
    return height;
}

std::optional<float> fontHeightToFit (const juce::String& text, bool bold, float preferred, float floor, float width)
{
    auto widthAt = [&] (float h) { return juce::Font (h, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text); };
    const auto full = widthAt (preferred);

    // Text that fits at the preferred height keeps it.
    if (full <= width)
        return preferred;

    // Widths grow nearly in proportion to the height; step down from the estimate until the
    // hinted glyphs really fit.
    auto h = juce::jmax (floor, preferred * width / juce::jmax (full, 1.0f));

    while (h > floor && widthAt (h) > width)
        h = juce::jmax (floor, h - 0.25f);

    // Still too wide at the floor: no height fits, so the result is empty.
    if (widthAt (h) <= width)
        return h;

    return {};
}

std::optional<SelectorText> fittedOnOneLine (const juce::String& text, float preferred, float floor, float width)
{
    if (auto h = fontHeightToFit (text, false, preferred, floor, width))
        return SelectorText{text, *h};

    // Next comes narrowing at the floor height, from 0.95 down in 0.05 steps to
    // narrowestTextScale. The 0.001 absorbs float drift in the steps.
    for (auto scale = 0.95f; scale >= narrowestTextScale - 0.001f; scale -= 0.05f)
        if (juce::Font (floor).withHorizontalScale (scale).getStringWidthFloat (text) <= width)
            return SelectorText{text, floor, scale};

    return std::nullopt;
}

SelectorText selectorDisplayText (const juce::String& text, float fontHeight, float width)
{
    // The floor never exceeds the requested height, so fitting only ever shrinks.
    const auto floor = juce::jmin (fontHeight, readableFontHeight());

    if (auto fitted = fittedOnOneLine (text, fontHeight, floor, width))
        return *fitted;

    constexpr auto narrowest = narrowestTextScale;
    const auto font = juce::Font (floor).withHorizontalScale (narrowest);
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    // Texts of the form "device / channel" keep the " / channel" tail whole and cut the device
    // part from its end until the result fits. split > 0 requires text before the separator.
    const auto split = text.lastIndexOf (" / ");

    if (split > 0)
    {
        const auto device = text.substring (0, split);
        const auto channel = text.substring (split);

        for (int n = device.length() - 1; n >= 0; --n)
        {
            const auto shortened = device.substring (0, n).trimEnd() + ellipsis + channel;

            if (font.getStringWidthFloat (shortened) <= width)
                return {shortened, floor, narrowest};
        }
    }

    // Anything else is cut from the end at the floor height and the narrowest scale.
    return {ellipsized (text, font, width), floor, narrowest};
}

namespace
{
// Whether a label of that size draws every character of its text, inside its text area, as
// LookAndFeel_V2::drawLabel fits it.
bool labelDrawsWhole (juce::Label& label, int width, int height)
{
    // The label is laid out as LookAndFeel_V2's drawLabel does, with as many lines as the height
    // holds (at least one). The check fails if any visible glyph falls outside the area (0.5 px
    // slack) or if the glyphs do not spell out the whole text, as happens when it is cut with an
    // ellipsis.
    const auto area = label.getBorderSize().subtractedFrom (juce::Rectangle<int> (width, height)).toFloat();

    if (area.isEmpty())
        return false;

    const auto font = label.getLookAndFeel().getLabelFont (label);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          label.getJustificationType(), juce::jmax (1, (int) (area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

    juce::String drawn;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& g = glyphs.getGlyph (i);

        if (g.isWhitespace())
            continue;

        if (! area.expanded (0.5f).contains (g.getBounds()))
            return false;

        drawn += juce::String::charToString (g.getCharacter());
    }

    // Whitespace is left out on both sides because the fitting may drop spaces and line breaks.
    return drawn == label.getText().removeCharacters (" \t\r\n");
}
} // namespace

int labelHeightToShowWhole (juce::Label& label, int width, int atLeast)
{
    // Nothing to fit, or no room to fit it in: the height asked for.
    if (label.getText().trim().isEmpty() || width <= label.getBorderSize().getLeftAndRight()
        || labelDrawsWhole (label, width, atLeast))
        return atLeast;

    // The fitting changes with the number of lines the height holds: try whole lines first,
    // then every height above the last one tried.
    const auto font = label.getLookAndFeel().getLabelFont (label);
    const auto border = label.getBorderSize().getTopAndBottom();
    constexpr int mostLines = 12;

    for (int lines = 1; lines <= mostLines; ++lines)
    {
        // For example, a 15 px font, 4 px of border and atLeast 20 give 20 for one line (max of 20
        // and 19), then 34 for two.
        const auto height = juce::jmax (atLeast, (int) std::ceil ((float) lines * font.getHeight()) + border);

        if (labelDrawsWhole (label, width, height))
            return height;
    }

    // Too narrow for any number of lines: the height of the most lines, where most shows.
    return juce::jmax (atLeast, (int) std::ceil ((float) mostLines * font.getHeight()) + border);
}

juce::String ellipsized (const juce::String& text, const juce::Font& font, float width)
{
    // Text that already fits comes back unchanged.
    if (font.getStringWidthFloat (text) <= width)
        return text;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    // Characters are dropped from the end, with trailing spaces trimmed before the ellipsis, down
    // to one character. If even that is too wide, the ellipsis alone is returned.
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
    // When the top level is a ResizableWindow and c is its content or inside it, the content
    // component is the host, which keeps popups and tooltips out of the title bar. Otherwise the
    // top-level component is used.
    auto* top = c.getTopLevelComponent();

    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top))
        if (auto* content = window->getContentComponent(); content != nullptr && (content == &c || content->isParentOf (&c)))
            return *content;

    return *top;
}
