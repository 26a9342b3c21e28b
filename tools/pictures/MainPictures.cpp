// The main view as the program shows it, at the window sizes a person uses and at the phone
// presets: with each of its prompts, its learn banners, the loop menu, the pop-ups and the
// file choosers of the loop menu and the Controls dialog over it.
#include "main/DialogsTestSupport.h"
#include "main/PicturePrompts.h"
#include "main/ShownMain.h"

#include "controls/MidiMappingsPanel.h"
#include "main/ScreenshotPresets.h"
#include "views/LoopMenuViews.h"

#include <gtest/gtest.h>

using maintest::ShownMain;

namespace
{
struct WindowSize
{
    juce::String name;
    int width, height;
    float scale;
};

// The desktop sizes, and the phone presets at their own scale.
std::vector<WindowSize> windowSizes()
{
    std::vector<WindowSize> sizes{{"800x600", 800, 600, 1.0f}, {"1280x800", 1280, 800, 1.0f}, {"1920x1080", 1920, 1080, 1.0f}};

    for (const auto& preset : getScreenshotPresets())
        if (preset.name.startsWith ("phone-landscape") || preset.name == "phone-portrait-pads-bottom")
            sizes.push_back ({preset.name.upToFirstOccurrenceOf ("-pads", false, false), juce::roundToInt ((float) preset.width / preset.scale),
                              juce::roundToInt ((float) preset.height / preset.scale), preset.scale});

    return sizes;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::File pictureFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("TAMBO_MAIN_PICTURES", {}));
}

// The main view with the chooser over its middle, as a person sees the two windows.
void pictureWithChooser (ShownMain& shown, const juce::String& name)
{
    pump (300); // the chooser lists its folder on a thread of its own
    auto* box = dialogstest::openChooserBox();
    ASSERT_NE (box, nullptr) << "no chooser window (a desktop dialog is installed?)";

    if (pictureFolder() == juce::File())
        return;

    auto image = shown.main.createComponentSnapshot (shown.main.getLocalBounds(), true, 1.0f);
    {
        juce::Graphics g (image);
        const auto chooser = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        g.drawImageAt (chooser, (image.getWidth() - chooser.getWidth()) / 2, (image.getHeight() - chooser.getHeight()) / 2);
    }

    juce::FileOutputStream out (pictureFolder().getChildFile (name + ".png"));
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// A few loops and a controls file where the choosers start.
void fillDocumentsFolder()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
    documents.getChildFile ("Loops").createDirectory();

    for (auto* name : {"Sunday jam.zip", "Rooftop set.zip", "Busk loop.zip", "tambourwhirl-controls.json"})
        documents.getChildFile (name).replaceWithText ("not really");
}
} // namespace

TEST (MainPictures, TheLoopMenuAndThePopups)
{
    ShownMain shown;
    auto& main = shown.main;

    // Opened as the program opens them: inside the view, where a snapshot of it holds them.
    main.getLoopMenu().showLoopMenu();
    shown.picture ("main-loop-menu", false);
    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);

    auto pictureOfCallOut = [&shown] (std::function<juce::CallOutBox*()> open, const char* name)
    {
        auto* box = open();
        ASSERT_NE (box, nullptr);
        shown.picture (name);
        box->dismiss();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    pictureOfCallOut ([&main]
                      {
                          main.getTracks().showTagTempoPopup (0);
                          return main.getTracks().getTagTempoCallOut();
                      },
                      "main-bars-popup");
    pictureOfCallOut ([&main]() -> juce::CallOutBox*
                      {
                          main.getViewLayout().showGridDensityPopup();

                          for (auto* c : main.getChildren())
                              if (auto* box = dynamic_cast<juce::CallOutBox*> (c))
                                  return box;

                          return nullptr;
                      },
                      "main-grid-popup");
}

// Every prompt of the program, as the program makes and shows it, over the main view.
TEST (MainPictures, ThePromptsOverTheMainView)
{
    ShownMain shown;
    auto& main = shown.main;

    for (const auto& size : windowSizes())
    {
        main.setSize (size.width, size.height);

        for (const auto& prompt : picturePrompts::all())
        {
            auto& layer = showLoggedPrompt (main, prompt.content, nullptr, {});
            shown.picture (prompt.picture + "-" + size.name, true, size.scale);
            layer.getCard().answer (0);
            pump (20);
        }
    }
}

// Learn mode's banners as the controls part shows them: waiting, listening, bound.
TEST (MainPictures, TheLearnBanners)
{
    ShownMain shown;
    auto& main = shown.main;
    auto& bindings = main.getControlBindings();

    for (const auto& size : windowSizes())
    {
        main.setSize (size.width, size.height);
        bindings.setLearnMode (true);
        shown.picture ("banner-learn-waiting-" + size.name, true, size.scale);
        bindings.learnOrRun ("track.1.muteToggle", {});
        shown.picture ("banner-learn-listening-" + size.name, true, size.scale);
        bindings.getRegistry().handleKey ('M', 0);
        shown.picture ("banner-learn-bound-" + size.name, true, size.scale);
        bindings.setLearnMode (false);
    }
}

// The file choosers the program opens where no desktop dialog is installed: the loop menu's
// "Import from zip..." and the Controls dialog's "Export...", over the dimmed view.
TEST (MainPictures, TheFileChoosers)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the choosers are windows of their own: they need a display";

    fillDocumentsFolder();
    ShownMain shown;
    auto& main = shown.main;

    for (const auto& size : windowSizes())
    {
        if (size.scale != 1.0f)
            continue; // a chooser is a window of its own, not drawn into the phone's picture

        main.setSize (size.width, size.height);
        main.getLoopMenu().chooseZipToImport();
        pictureWithChooser (shown, "chooser-import-zip-" + size.name);

        if (auto* box = dialogstest::openChooserBox())
            box->exitModalState (0);

        pump (50);
    }

    main.setSize (1280, 800);
    main.getDialogs().showControls();
    pump (100);
    auto* window = main.getDialogs().getControlsDialog();
    ASSERT_NE (window, nullptr);
    auto* panel = dynamic_cast<MidiMappingsPanel*> (window->getContentComponent());
    ASSERT_NE (panel, nullptr);

    for (auto* c : panel->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == "Export...")
            b->triggerClick();

    pump (50);
    pictureWithChooser (shown, "chooser-export-controls-1280x800");

    if (auto* box = dialogstest::openChooserBox())
        box->exitModalState (0);

    pump (50);
    window->setVisible (false);
    pump (100);
}
