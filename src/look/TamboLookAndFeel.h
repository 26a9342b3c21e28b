#pragma once

#include "base/TamboJuce.h"
#include "look/PictureCache.h"
#include "look/RecentlyUsed.h"

#include <memory>
#include <optional>
#include <vector>

// The palette that the program's own views share. ARGB, opaque unless the name says otherwise.
namespace tamboColours
{
    inline const juce::Colour accentBlue { 0xff4a8cffu };
    inline const juce::Colour badgeRed { 0xffe5484du };
    inline const juce::Colour activityGreen { 0xff5ad19au };
    inline const juce::Colour iconGrey { 0xffd7d8e2u };
    inline const juce::Colour iconGreyDimmed { 0x4cd7d8e2u };
    inline const juce::Colour muteIconGrey { 0xff737d91u };
    inline const juce::Colour ringBase { 0xff2a303cu };
    inline const juce::Colour ringText { 0xfff2f6f8u };
    inline const juce::Colour secondaryText { 0xff98a3b4u };
    inline const juce::Colour selectorIcon { 0xffc4cad6u };

    // Surfaces of the dialogs and pop-ups: the window behind a page, a card on it, a raised
    // control on a card, a hairline round a card.
    inline const juce::Colour windowBackground { 0xff181a20u };
    inline const juce::Colour card { 0xff232a39u };
    inline const juce::Colour raised { 0xff323b4fu };
    inline const juce::Colour hairline { 0x1fffffffu };
    // The default button of a prompt: the accent, darkened so that white text reads on it.
    inline const juce::Colour defaultButton { 0xff346bd0u };

    // A result a user waited for, as text on the dialogs' background: it worked, it failed.
    inline const juce::Colour succeeded { 0xff5ad19au };
    inline const juce::Colour failed { 0xffe98080u };

    // The contrast ratio of two opaque colours by their relative luminance (1 to 21).
    float contrastRatio (juce::Colour, juce::Colour);

    // The colours of a banner across the main view: its fill and its text, at least 4.5 : 1.
    struct Banner
    {
        juce::Colour fill, text;
    };
    // Learn mode: waiting for a control to be tapped (blue), listening for a key or MIDI message
    // (violet, its own colour), a binding made (green); the audio device's warning (amber).
    Banner learnWaitingBanner();
    Banner learnListeningBanner();
    Banner learnBoundBanner();
    Banner audioWarningBanner();
} // namespace tamboColours

struct SelectorText
{
    juce::String text;
    float fontHeight = 0.0f;
    float horizontalScale = 1.0f;
};

// The component that a pop-up opened from c is laid inside, so that it never leaves c's window:
// that window's content (below its title bar), or c's top-level component where c is in no
// window of the framework's own. Message thread.
juce::Component& popupHostFor (juce::Component& c);

// The look of every window, widget and menu of the program: a dark blue-grey scheme with flat
// rounded buttons and selectors, a rounded translucent pop-up menu and underlined tabs.
// Message thread only. The application installs one instance as the default for its whole life.
class TamboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The program's own colour id: the base surface of cards and pads.
    static constexpr int panelBackgroundColourId = 0x2010001;

    TamboLookAndFeel();

    // The card surface from lightest (level 0) to darkest (level 1); the level is clamped to 0..1.
    juce::Colour surfaceColour (float level) const;
    // The same for a given base colour (the panel background).
    static juce::Colour surfaceColourFor (juce::Colour base, float level);
    // A rounded card body (corner surfaceCorner) with a vertical surface gradient; nothing for an
    // empty area.
    static constexpr float surfaceCorner = 18.0f;
    void fillSurface (juce::Graphics&, juce::Rectangle<float> area) const;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // A selector's face as drawn directly: its rounded fill and its chevron. drawComboBox paints
    // the same pixels from kept pictures and plain fills.
    static void drawSelectorFace (juce::Graphics&, int width, int height, juce::Colour background, juce::Colour arrow);
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    // Where a selector's label draws its text: the label's box, from the icon's strip to the
    // chevron's.
    static juce::Rectangle<int> selectorTextArea (const juce::Label&);
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    // A selector's text on one line, in the form selectorDisplayText chooses; other labels as usual.
    void drawLabel (juce::Graphics&, juce::Label&) override;

    // Graphics::drawText of one line, from a picture kept by everything it shows (text, font,
    // colour, area, justification): a grid of tiles shows the same few selector and button
    // texts many times, and a copy of the picture costs less than laying out and drawing the
    // glyphs again.
    void drawTextLine (juce::Graphics&, const juce::String& text, const juce::Font&, juce::Colour,
                       juce::Rectangle<float> area, juce::Justification, bool useEllipsesIfTooBig);

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    // Every menu (the loop and gear menus, a selector's list, a text field's own) is laid inside
    // the window it opens from (popupHostFor its target, or what is under the mouse), never past
    // that window's edges.
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;

    // A tip is kept inside the window the mouse is over, as the pop-ups are (the program's tip
    // window is on the desktop, so the areas here are on the screen).
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    // The part of the display area that the window of the component under the mouse covers; the
    // display area without one.
    static juce::Rectangle<int> tooltipAreaFor (juce::Component* underMouse, juce::Rectangle<int> displayArea);

    int getTabButtonOverlap (int tabDepth) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    juce::Font getTabButtonFont (juce::TabBarButton&, float height) override;
    void drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

    // The font height of a tab for a bar of the given depth.
    static float tabFontHeightForDepth (float depth);

    // Sliders: a stepper's "-" and "+" are rounded keys on the card colour with the accent when
    // pressed, placed right after the value (never stretched across the slider's width).
    juce::Button* createSliderButton (juce::Slider&, bool isIncrement) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    // The width a stepper slider needs for its value box and its two keys.
    static int stepperWidthFor (const juce::Slider&);

    // The answers of the framework's own dialogs (its file chooser, used where no desktop dialog
    // is installed, and its alert windows, such as the chooser's overwrite question) look like
    // the prompts' answers: filled, white text, at least 88 wide, and the one that Return
    // presses, the default, in the default button's colour.
    enum class DialogAnswer
    {
        none,
        plain,
        byDefault
    };
    static DialogAnswer frameworkDialogAnswer (const juce::Button&);
    // The width of an answer with this text in this font: the text with 16 px at each side, at
    // least 88.
    static int answerButtonWidth (const juce::Font&, const juce::String& text);
    // A dialog's icon in its circle: the prompts' and the alert windows' (the question and the
    // information in the accent, the warning in amber; no icon draws nothing).
    static void drawDialogIcon (juce::Graphics&, juce::MessageBoxIconType, juce::Rectangle<float> area);
    // An alert window as a prompt card: the card colour, a hairline, the dialog icon.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    int getTextButtonWidthToFitText (juce::TextButton&, int buttonHeight) override;

    // The framework's file browser in the program's look: its folder and file icons, its
    // go-up button, its rows and the grip of its window are the program's own drawings.
    const juce::Drawable* getDefaultFolderImage() override;
    const juce::Drawable* getDefaultDocumentFileImage() override;
    juce::Button* createFileBrowserGoUpButton() override;
    void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::File&, const juce::String& filename,
                             juce::Image* icon, const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                             int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // Call-out boxes (the grid and bars pop-ups): a card with a hairline. Where windows cannot
    // be see-through the whole window is the card, so that no black corners show.
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;

private:
    std::unique_ptr<juce::Drawable> folderIcon, documentIcon;

    SelectorText shownSelectorText (const juce::String& text, float fontHeight, float width);

    struct RecentSelectorText
    {
        juce::String text;
        float fontHeight, width;
        SelectorText shown;
    };
    std::vector<RecentSelectorText> recentSelectorTexts;

    // A selector's face (its rounded fill and chevron) as drawn last, by size and colours: a grid
    // of tiles repaints a dozen selectors that look the same, and a path costs more than a copy.
    // An opaque face keeps only its rounded corners and the chevron's box as pictures: the rest
    // is a plain fill, far cheaper per pixel than blending a picture.
    struct SelectorFace
    {
        int width, height;
        juce::uint64 look;
        PictureCache whole, corners[4], chevron[3];
    };
    RecentlyUsed<SelectorFace> selectorFaces { 24 };

    struct TextLine
    {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        juce::Rectangle<float> area;
        int justification;
        bool ellipses;
        PictureCache picture;
    };
    RecentlyUsed<TextLine> textLines { 64 };
};

// The height of a capital letter in a font, in pixels at scale 1: the outline of its "H", as the
// font really draws it.
float capHeightOf (const juce::Font&);

// Text a person reads at arm's length: capitals at least this many pixels high at scale 1.
constexpr float readableCapHeight = 9.0f;

// The smallest font height, in quarter steps, whose capitals are at least capHeight high in the
// default sans-serif font (plain and bold draw capitals of one height).
float fontHeightForCapHeight (float capHeight);

// fontHeightForCapHeight (readableCapHeight), measured once.
float readableFontHeight();

// The largest font height from preferred down to floor (in quarter steps) at which the text fits
// the width on one line; nothing when it does not fit even at the floor.
std::optional<float> fontHeightToFit (const juce::String& text, bool bold, float preferred, float floor, float width);

// The height a label needs, at least atLeast, to draw its text whole at this width as the look
// draws a label (fitted into as many lines as its height holds): every character, none outside.
int labelHeightToShowWhole (juce::Label&, int width, int atLeast);

// The text cut at its end with an ellipsis so that it fits the width in the font ("…" alone
// when not even one character fits with it); the text itself when it fits.
juce::String ellipsized (const juce::String& text, const juce::Font&, float width);

// The narrowest horizontal scale a one-line text is drawn at before it is cut.
constexpr float narrowestTextScale = 0.75f;

// A text on one line in a width: whole in a smaller font if need be (from preferred down to
// floor), then at the floor narrower (down to narrowestTextScale); nothing when even that does
// not fit.
std::optional<SelectorText> fittedOnOneLine (const juce::String& text, float preferred, float floor, float width);

// What a selector shows of its text in a width: the whole text, in a smaller font if need be
// (down to readable capitals), then narrower (down to 75 %); then, so narrowed, for a
// "device / channel" text the channel whole and the device name shortened with an ellipsis (to
// nothing but the ellipsis where need be), else the text cut with an ellipsis.
SelectorText selectorDisplayText (const juce::String& text, float fontHeight, float width);

// Meter position of a linear level: -60 dB reads 0, 0 dB and above read 1.
float gainToMeterLevel (float gain);

// The soft shadow under every card panel.
juce::DropShadow panelDropShadow();
