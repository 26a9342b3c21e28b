/*
 * Holds the loop menu's button face, a call-out launcher that keeps its box fitted to the window,
 * and the contents of two call-outs, one for grid density and one for bar length. ProjectPanel
 * paints a rounded face, a chevron at the right and the loop name fitted into the space to the
 * left of it. launchPopupCard gives a PopupCard to the modal stack; the card watches its host
 * window, fitting and placing the box again when the window is resized and giving up modality when
 * the window is deleted. GridDensityPopupContent keeps the chosen count of tracks per row apart
 * from the room the window has, so a count that does not fit is kept and shown again once it does.
 */
#include "views/LoopMenuViews.h"

ProjectPanel::ProjectPanel()
    : juce::Button ("Loop menu") {}

void ProjectPanel::setLoopName (const juce::String& name, juce::Colour colour)
{
    // An unchanged name and colour skip the repaint, so callers can set this on every update.
    if (name == loopName && colour == loopNameColour)
        return;

    loopName = name;
    loopNameColour = colour;
    repaint();
}

juce::Rectangle<float> ProjectPanel::nameAreaFor (float width, float height)
{
    // Example: a 200 px button leaves 12 px on the left and the 30 px chevron area on the right,
    // giving a name width of 158; a very narrow button gives 0, never a negative width.
    return {12.0f, 0.0f, juce::jmax (0.0f, width - 12.0f - juce::jmin (width, 30.0f)), height};
}

SelectorText ProjectPanel::nameAsShown (const juce::String& name, float width)
{
    // Never below readable capitals: a long name is narrowed, then cut, rather than made too
    // small to read.
    const auto floor = readableFontHeight();

    // fittedOnOneLine is asked with a starting height of at least 15 and the floor as its lowest;
    // when it yields nothing, the name is drawn at the floor height and the narrowest scale and
    // cut to the width by ellipsized.
    if (auto fitted = fittedOnOneLine (name, juce::jmax (15.0f, floor), floor, width))
        return *fitted;

    const auto font = juce::Font (floor).withHorizontalScale (narrowestTextScale);
    return {ellipsized (name, font, width), floor, narrowestTextScale};
}

juce::Colour ProjectPanel::faceColourFor (juce::Colour base, bool highlighted, bool down)
{
    // Pressed takes priority over hovered.
    if (down)
        return base.darker (0.12f);

    if (highlighted)
        return base.brighter (0.06f);

    return base;
}

juce::Path ProjectPanel::chevronFor (float width, float height)
{
    const auto a = juce::jmin (width, 30.0f);
    // Centres a 9 x 5 V in the rightmost square of up to 30 px: for a 200 x 30 button it starts at
    // x 180.5, y 12.5.
    const auto x0 = (width - a) + (a - 9.0f) / 2.0f;
    const auto y0 = (height - 5.0f) / 2.0f;

    juce::Path p;
    p.startNewSubPath (x0, y0);
    p.lineTo (x0 + 4.5f, y0 + 5.0f);
    p.lineTo (x0 + 9.0f, y0);
    return p;
}

void ProjectPanel::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    auto& lf = getLookAndFeel();

    g.setColour (faceColourFor (lf.findColour (juce::ComboBox::backgroundColourId), highlighted, down));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    g.setColour (lf.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (chevronFor (w, h), juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The face and the chevron are drawn even when there is no name.
    if (loopName.isEmpty())
        return;

    const auto area = nameAreaFor (w, h);
    const auto shown = nameAsShown (loopName, area.getWidth());
    g.setColour (loopNameColour);
    g.setFont (juce::Font (shown.fontHeight).withHorizontalScale (shown.horizontalScale));
    g.drawText (shown.text, area, juce::Justification::centredLeft, false);
}

//==============================================================================
namespace
{
// A call-out box inside its window, as the framework's own launcher keeps one (owned by the modal
// stack, deleted once dismissed), that also follows the window: when the window changes size the
// content is fitted to it again and the box placed again at its target.
class PopupCard final : public juce::ModalComponentManager::Callback,
                        private juce::ComponentListener
{
public:
    // The order of the members matters here: box is built last, after content, target and host,
    // because it wraps the content and asks targetArea for its place. wantedSize keeps the
    // content's first size so later fits can grow back to it.
    PopupCard (std::unique_ptr<juce::Component> contentToOwn, juce::Component& targetToUse, juce::Component& hostToUse)
        : content (std::move (contentToOwn)),
          wantedSize (content->getWidth(), content->getHeight()),
          target (&targetToUse),
          host (&hostToUse),
          box (*content, targetArea(), &hostToUse)
    {
        // Fitted only once the box exists, since the border and arrow are measured as the box's
        // size less the content's.
        fitContent();
        host->addComponentListener (this);
        box.setVisible (true);
        // Passing this card as the modal callback hands it to the modal component manager, which
        // deletes it once the box's modal state ends; nothing else owns it.
        box.enterModalState (true, this);
    }

    ~PopupCard() override
    {
        if (auto* h = host.getComponent())
            h->removeComponentListener (this);
    }

    juce::CallOutBox& getBox() noexcept { return box; }

    void modalStateFinished (int) override {}

private:
    juce::Rectangle<int> targetArea() const
    {
        auto* t = target.getComponent();
        auto* h = host.getComponent();
        // The target's bounds in host coordinates, or an empty rectangle once either component has
        // gone.
        return t != nullptr && h != nullptr ? h->getLocalArea (t, t->getLocalBounds()) : juce::Rectangle<int>();
    }

    // The content at its own size where the window has room for it, else as large as the window
    // allows round the box's border and arrow (a change of size places the box again).
    void fitContent()
    {
        const auto chromeWidth = box.getWidth() - content->getWidth();
        const auto chromeHeight = box.getHeight() - content->getHeight();
        // Never less than 1 px and never more than the wanted size. Example: a 300 px wide content
        // in a box 340 wide, inside a 320 px window, gets 320 - 40 = 280.
        content->setSize (juce::jlimit (1, juce::jmax (1, wantedSize.x), host->getWidth() - chromeWidth),
                          juce::jlimit (1, juce::jmax (1, wantedSize.y), host->getHeight() - chromeHeight));
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! wasResized)
            return;

        // target is a SafePointer, so a deleted target reads as null; with nothing left to point
        // at, the box is dismissed.
        if (target == nullptr)
        {
            box.dismiss();
            return;
        }

        fitContent();
        box.updatePosition (targetArea(), host->getLocalBounds());
    }

    void componentBeingDeleted (juce::Component& c) override
    {
        // Nothing of the window is left to point at or to answer: the box stops being modal now,
        // so that it holds no input of what comes after.
        c.removeComponentListener (this);
        // host is cleared so that the destructor does not try to unregister from the window that
        // is being deleted.
        host = nullptr;
        box.setVisible (false);
        box.exitModalState (0);
    }

    std::unique_ptr<juce::Component> content;
    juce::Point<int> wantedSize;
    juce::Component::SafePointer<juce::Component> target, host;
    juce::CallOutBox box;

    JUCE_DECLARE_NON_COPYABLE (PopupCard)
};
} // namespace

juce::CallOutBox& launchPopupCard (std::unique_ptr<juce::Component> content, juce::Component& target)
{
    jassert (content != nullptr);
    // The box belongs to the card, which the modal stack deletes after dismissal, so the returned
    // reference is good only until the box is dismissed.
    return (new PopupCard (std::move (content), target, popupHostFor (target)))->getBox();
}

//==============================================================================
namespace
{
void setUpCaption (juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (justification);
}

// Caption on the left, control on the rest of a row.
void layOutRow (juce::Rectangle<int> row, int captionWidth, juce::Component& caption, juce::Component& control)
{
    // The caption takes at most the row's width, so a narrow row leaves the control with no width.
    caption.setBounds (row.removeFromLeft (juce::jmin (row.getWidth(), captionWidth)));
    control.setBounds (row);
}
} // namespace

// maxPerRow is raised to minPerRow if given lower, the chosen count is clamped into that range,
// and the room starts at the full maximum until setPerRowRoom narrows it.
GridDensityPopupContent::GridDensityPopupContent (int rowHeight, int minRowHeight, int maxRowHeight, int rowHeightStep,
                                                  int tracksPerRow, int minTracksPerRow, int maxTracksPerRow, bool showPerRowToUse,
                                                  std::function<void (int)> rowHeightChanged,
                                                  std::function<void (int)> tracksPerRowChanged)
    : showPerRow (showPerRowToUse),
      minPerRow (minTracksPerRow),
      maxPerRow (juce::jmax (minTracksPerRow, maxTracksPerRow)),
      chosenPerRow (juce::jlimit (minPerRow, maxPerRow, tracksPerRow)),
      perRowRoom (maxPerRow),
      onRowHeightChanged (std::move (rowHeightChanged)),
      onTracksPerRowChanged (std::move (tracksPerRowChanged))
{
    setUpCaption (rowHeightLabel, "Row height", juce::Justification::centredLeft);
    addAndMakeVisible (rowHeightLabel);

    rowHeightSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    rowHeightSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 26);
    rowHeightSlider.setRange (minRowHeight, maxRowHeight, rowHeightStep);
    // Set without notification, so building the popup reports no change.
    rowHeightSlider.setValue (juce::jlimit (minRowHeight, maxRowHeight, rowHeight), juce::dontSendNotification);
    rowHeightSlider.onValueChange = [this]
    {
        if (onRowHeightChanged != nullptr)
            onRowHeightChanged ((int) rowHeightSlider.getValue());
    };
    addAndMakeVisible (rowHeightSlider);

    if (showPerRow)
    {
        setUpCaption (perRowLabel, "Per row", juce::Justification::centredLeft);
        addAndMakeVisible (perRowLabel);

        perRowSlider.setSliderStyle (juce::Slider::IncDecButtons);
        perRowSlider.setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Vertical);
        perRowSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 56, 26);
        perRowSlider.setRange (minPerRow, maxPerRow, 1);
        perRowSlider.setNumDecimalPlacesToDisplay (0);
        perRowSlider.onValueChange = [this]
        {
            // Only with room for one tile is the range wider than the room (and the count disabled).
            if ((int) perRowSlider.getValue() > perRowRoom)
            {
                showPerRowRoom();
                return;
            }

            // Only a value within the room becomes the choice and is passed to the owner.
            chosenPerRow = (int) perRowSlider.getValue();
            showPerRowRoom();

            if (onTracksPerRowChanged != nullptr)
                onTracksPerRowChanged (chosenPerRow);
        };
        addAndMakeVisible (perRowSlider);
        showPerRowRoom();
    }

    // 104 holds two 32 px rows and the 12 px gap inside the 12 px margins; 60 holds one row.
    setSize (300, showPerRow ? 104 : 60);
}

void GridDensityPopupContent::resized()
{
    auto area = getLocalBounds().reduced (12);
    layOutRow (area.removeFromTop (juce::jmin (area.getHeight(), 32)), 90, rowHeightLabel, rowHeightSlider);

    if (showPerRow)
    {
        area.removeFromTop (juce::jmin (area.getHeight(), 12));
        layOutRow (area.removeFromTop (juce::jmin (area.getHeight(), 32)), 90, perRowLabel, perRowSlider);
    }
}

void GridDensityPopupContent::setPerRowRoom (int mostThatFit)
{
    // Example: with 1 to 8 per row, a room of 12 becomes 8 and a room of 0 becomes 1.
    perRowRoom = juce::jlimit (minPerRow, maxPerRow, mostThatFit);

    if (showPerRow)
        showPerRowRoom();
}

juce::Button* GridDensityPopupContent::getPerRowKey (bool increment)
{
    if (! showPerRow)
        return nullptr;

    // The slider makes its keys through the look and feel, named as the framework names them.
    for (auto* c : perRowSlider.getChildren())
        if (auto* key = dynamic_cast<juce::Button*> (c); key != nullptr && key->getName() == (increment ? "+" : "-"))
            return key;

    return nullptr;
}

void GridDensityPopupContent::showPerRowRoom()
{
    // given is what the count shows, while chosenPerRow stays as it is so that a wider window
    // shows it again. Example: chosen 6, room 4, limits 1 and 8: the range becomes 1 to 4, the
    // value 4, and More is disabled with a tooltip saying the window has room for no more than 4
    // and that the 6 chosen show when it is wider.
    const auto given = juce::jmin (chosenPerRow, perRowRoom);
    const auto roomForMore = perRowRoom > minPerRow;

    // No higher than the room: a drag or a typed value stops there too. (A range needs two
    // values: with room for one only, the count is disabled at it.)
    perRowSlider.setRange (minPerRow, roomForMore ? perRowRoom : maxPerRow, 1);
    perRowSlider.setValue (given, juce::dontSendNotification);
    perRowSlider.setEnabled (roomForMore);
    perRowLabel.setEnabled (roomForMore);

    const auto kept = chosenPerRow > perRowRoom ? "; the " + juce::String (chosenPerRow) + " chosen show when it is wider"
                                                : juce::String();
    const auto roomText = perRowRoom == 1 ? juce::String ("the window has room for one tile a row")
                                          : "the window has room for no more than " + juce::String (perRowRoom);

    if (auto* more = getPerRowKey (true))
    {
        more->setEnabled (given < perRowRoom);
        // Three cases: room to grow, held back by the window while below the maximum, or already
        // at the maximum.
        more->setTooltip (given < perRowRoom  ? juce::String ("More tiles per row")
                          : given < maxPerRow ? "More tiles per row: " + roomText + kept
                                              : "More tiles per row: " + juce::String (maxPerRow) + " is the most");
    }

    if (auto* fewer = getPerRowKey (false))
    {
        fewer->setEnabled (given > minPerRow);
        fewer->setTooltip (given > minPerRow ? juce::String ("Fewer tiles per row")
                                             : "Fewer tiles per row: " + juce::String (minPerRow) + " is the least");
    }

    // The count itself says what it shows where that is less than was chosen.
    const auto countTip = kept.isEmpty() ? juce::String() : "Per row: " + roomText + kept;
    perRowSlider.setTooltip (countTip);

    // The slider's text box is a child Label, so it is given the slider's tooltip too.
    for (auto* c : perRowSlider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (c))
            box->setTooltip (countTip);
}

//==============================================================================
BarsPopupContent::BarsPopupContent (double bars, int beatsPerBar, std::function<void (double, int)> apply)
    : onApply (std::move (apply))
{
    auto setUpCounter = [this] (juce::Slider& s, double low, double high, double step, int decimals)
    {
        s.setSliderStyle (juce::Slider::IncDecButtons);
        s.setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Vertical);
        s.setRange (low, high, step);
        s.setNumDecimalPlacesToDisplay (decimals);
        s.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 56, 28);
        addAndMakeVisible (s);
    };

    setUpCounter (barsSlider, 0.5, 64.0, 0.5, 1);
    // A length of zero or less starts at 1 bar; any other length is clamped to 0.5 to 64.
    barsSlider.setValue (bars > 0.0 ? juce::jlimit (0.5, 64.0, bars) : 1.0, juce::dontSendNotification);
    setUpCaption (barsLabel, "bars", juce::Justification::centredRight);
    addAndMakeVisible (barsLabel);

    setUpCounter (beatsSlider, 1.0, 16.0, 1.0, 0);
    // Zero beats per bar means 4; any other value, negatives included, is clamped to 1 to 16.
    beatsSlider.setValue (juce::jlimit (1, 16, beatsPerBar == 0 ? 4 : beatsPerBar), juce::dontSendNotification);
    setUpCaption (beatsLabel, "beats/bar", juce::Justification::centredRight);
    addAndMakeVisible (beatsLabel);

    applyButton.onClick = [this]
    {
        // Only the button applies: changing the counters alone reports nothing.
        if (onApply != nullptr)
            onApply (barsSlider.getValue(), (int) beatsSlider.getValue());
    };
    addAndMakeVisible (applyButton);

    setSize (280, 148);
}

void BarsPopupContent::resized()
{
    auto area = getLocalBounds().reduced (12);
    layOutRow (area.removeFromTop (juce::jmin (area.getHeight(), 32)), 80, barsLabel, barsSlider);
    area.removeFromTop (juce::jmin (area.getHeight(), 6));
    layOutRow (area.removeFromTop (juce::jmin (area.getHeight(), 32)), 80, beatsLabel, beatsSlider);

    const auto rest = area.getHeight();
    // The button is at most 44 px high at the bottom and keeps 10 px free above it where the
    // height allows. Example: 148 less 24 of margin and 70 for the rows and gap leaves 54, so the
    // button gets 44.
    applyButton.setBounds (area.removeFromBottom (juce::jmin (rest - juce::jmin (rest, 10), 44)));
}
