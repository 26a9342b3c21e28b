#pragma once

#include "base/TamboJuce.h"

#include <functional>

// What a notice reports, said by whoever raises it.
enum class NoticeKind
{
    success, // done as asked: it goes by itself after a few seconds
    failure  // not done: it stays until the user dismisses it
};

// A short message on the main view: something the user asked for failed (the log keeps the
// detail) or was done where the window would not show it. A failure is drawn in red and stays
// until the user dismisses it; a success, in the accent green, goes by itself after a few
// seconds (not while the pointer rests on it). Either gives way to a later notice, but a failure
// not yet dismissed comes back when a success over it goes. The view's
// layout gives it a row of its own (heightFor tells how tall), so that it covers no control. It
// holds only its text. Message thread only.
class NoticeView : public juce::Component,
                   private juce::Timer
{
public:
    NoticeView();

    // Shows the text (made visible); a later notice replaces it.
    void show (const juce::String& text, NoticeKind kind);
    // Hidden, as the dismiss button does and a success does by itself; onDismissed then gives
    // its room back. A success that came over a failure not yet dismissed gives way to that
    // failure again instead, and onResized asks for its row to be laid out anew.
    void dismiss();
    std::function<void()> onDismissed;
    std::function<void()> onResized;

    const juce::String& getText() const noexcept { return text; }
    NoticeKind getKind() const noexcept { return kind; }
    bool isFailure() const noexcept { return kind == NoticeKind::failure; }
    juce::Button& getDismissButton() noexcept { return dismissButton; }

    // How long a success stays, in milliseconds (the tests shorten it).
    static constexpr int defaultSuccessMilliseconds = 5000;
    void setSuccessMilliseconds (int milliseconds) noexcept { successMilliseconds = milliseconds; }

    // The height that shows the whole text, wrapped, in a notice at most width wide.
    int heightFor (int width) const;
    // Where the notice goes in the row the layout gave it: as wide as its text needs (up to the
    // row's width and 560), centred, the row's height.
    juce::Rectangle<int> boundsIn (juce::Rectangle<int> row) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    juce::Font font{15.0f};
    juce::String text;
    juce::String waitingFailure;
    NoticeKind kind = NoticeKind::success;
    int successMilliseconds = defaultSuccessMilliseconds;
    juce::TextButton dismissButton{juce::String::fromUTF8 ("\xc3\x97")};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeView)
};
