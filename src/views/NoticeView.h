#pragma once

#include "base/TamboJuce.h"

#include <functional>

// A short message on the main view: something the user asked for failed (the log keeps the
// detail) or went somewhere worth knowing. It stays until the user dismisses it or another takes
// its place; a failure is drawn in red, anything else in the accent green. The view's layout
// gives it a row of its own (heightFor tells how tall), so that it covers no control. It holds
// only its text. Message thread only.
class NoticeView : public juce::Component
{
public:
    NoticeView();

    // Shows the text (made visible); a later notice replaces it.
    void show (const juce::String& text, bool isFailure);
    // Hidden, as the dismiss button does; onDismissed then gives its room back.
    void dismiss();
    std::function<void()> onDismissed;

    const juce::String& getText() const noexcept { return text; }
    bool isFailure() const noexcept { return failure; }
    juce::Button& getDismissButton() noexcept { return dismissButton; }

    // The height that shows the whole text, wrapped, in a notice at most width wide.
    int heightFor (int width) const;
    // Where the notice goes in the row the layout gave it: as wide as its text needs (up to the
    // row's width and 560), centred, the row's height.
    juce::Rectangle<int> boundsIn (juce::Rectangle<int> row) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Font font{15.0f};
    juce::String text;
    bool failure = false;
    juce::TextButton dismissButton{juce::String::fromUTF8 ("\xc3\x97")};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeView)
};
