#include "app/ScreenshotTool.h"

#include "base/AppSettings.h"
#include "app/CommandLine.h"
#include "base/DevLog.h"
#include "app/OffscreenShaderRenderer.h"
#include "base/Platform.h"
#include "main/MainComponent.h"
#include "main/ScreenshotPose.h"
#include "online/HttpRequest.h"
#include "base/StorageStreams.h"

namespace
{
const juce::Colour flatBackground{0xff0a0e1f};

// The settings a screenshot's main view reads and writes: a file of its own in a fresh private
// folder, never saved and gone with the object, so that the pictures look the same on every
// machine and nothing reaches the user's settings.
struct ScreenshotSettings
{
    ScreenshotSettings()
        : folder ("tambo_screenshot"),
          file (folder.getFolder().getChildFile ("screenshot.settings"), makeOptions())
    {
    }

    static juce::PropertiesFile::Options makeOptions()
    {
        auto options = makeAppSettingsOptions();
        options.doNotSave = true;
        return options;
    }

    tambo::platform::TemporaryFolder folder;
    juce::PropertiesFile file;
};

bool writePng (const juce::Image& image, const juce::File& file, const juce::String& presetName)
{
    const auto encode = [&image] (juce::OutputStream& out)
    {
        juce::PNGImageFormat png;
        return png.writeImageToStream (image, out);
    };

    switch (writeFileOver (file, encode, 16384))
    {
        case WriteOver::done:
            return true;
        case WriteOver::notOpened:
            screenshotLog ("could not open " + file.getFullPathName() + " for writing");
            return false;
        case WriteOver::notWritten:
            screenshotLog ("PNG encode failed for " + presetName);
            return false;
        case WriteOver::notReplaced:
            screenshotLog ("could not replace " + file.getFullPathName());
            return false;
    }

    return false;
}
} // namespace

void screenshotLog (const juce::String& text)
{
    const auto line = "[screenshot] " + text;
    devLog (line);
    juce::Logger::writeToLog (line);
}

// As on the screen, a glow is drawn only inside the tracks area: the rings of tiles scrolled out
// of it would otherwise shine through the transport row and the header.
juce::Rectangle<int> getScreenshotRingClip (MainComponent& main)
{
    return main.getTracks().getViewport().getBounds();
}

ScreenshotRun parseScreenshotCommandLine (const juce::String& commandLine, const juce::File& workingFolder)
{
    using namespace tambo::commandLine;
    const auto tokens = tokeniseCommandLine (commandLine);

    ScreenshotRun run;
    const auto folder = getOptionValue (tokens, "--out-dir", {});
    run.outputFolder = workingFolder.getChildFile (folder.isNotEmpty() ? folder : juce::String ("tmp_screenshots"));
    run.listOnly = tokens.contains ("--list");

    const auto wanted = getOptionValues (tokens, "--preset");

    for (const auto& preset : getScreenshotPresets())
        if (wanted.isEmpty() || wanted.contains (preset.name))
            run.presets.push_back (preset);

    return run;
}

int runScreenshotTool (const juce::String& commandLine)
{
    const auto run = parseScreenshotCommandLine (commandLine, juce::File::getCurrentWorkingDirectory());
    const auto folderPath = run.outputFolder.getFullPathName();

    // A listing writes nothing, so it makes no folder.
    if (run.listOnly)
    {
        for (const auto& preset : getScreenshotPresets())
            screenshotLog ("preset: " + preset.name + " " + juce::String (preset.width) + "x" + juce::String (preset.height));

        return 0;
    }

    const auto created = run.outputFolder.createDirectory();

    if (created.failed())
    {
        screenshotLog ("could not create output dir " + folderPath + ": " + created.getErrorMessage());
        return 1;
    }

    if (run.presets.empty())
    {
        screenshotLog ("no presets matched; nothing to capture");
        return 1;
    }

    screenshotLog ("capturing " + juce::String ((int) run.presets.size()) + " preset(s) to " + folderPath);
    int failed = 0;

    {
        OffscreenShaderRenderer renderer;

        for (const auto& preset : run.presets)
            if (! renderScreenshotPreset (renderer, preset, run.outputFolder))
                ++failed;
    }

    screenshotLog (failed > 0 ? juce::String (failed) + " preset(s) failed" : juce::String ("done"));
    return failed;
}

bool renderScreenshotPreset (OffscreenShaderRenderer& renderer, const ScreenshotPreset& preset, const juce::File& folder)
{
    const auto w = juce::jmax (1, preset.width);
    const auto h = juce::jmax (1, preset.height);
    const auto scale = juce::jmax (preset.scale, 0.01f);

    juce::Image view (juce::Image::ARGB, w, h, true);
    std::vector<RingGlow> rings;
    juce::Rectangle<int> ringClip;

    {
        // The web services take their origin from the environment before the settings: while
        // this view exists they find none, so a screenshot sends nothing over the network.
        const tambo::platform::ScopedEnvironmentVariable noServiceOrigin (tambo::serviceOriginEnvironmentVariable, std::nullopt);
        ScreenshotSettings settings;
        MainComponent main (true, settings.file, {});
        applyScreenshotPreset (main, preset);

        juce::Graphics g (view);
        g.addTransform (juce::AffineTransform::scale (scale));
        main.paintEntireComponent (g, true);
        rings = main.getTracks().collectTrackRings();
        ringClip = getScreenshotRingClip (main);
    }

    const auto background = renderer.renderAndWait (w, h, scale, preset.shaderTime, rings, ringClip);

    if (! background.isValid())
        screenshotLog ("GL render failed; falling back to flat background");

    juce::Image picture (juce::Image::RGB, w, h, false);

    {
        juce::Graphics g (picture);
        g.fillAll (flatBackground);

        if (background.isValid())
            g.drawImageAt (background, 0, 0);

        g.drawImageAt (view, 0, 0);
    }

    const auto file = folder.getChildFile (preset.name + ".png");

    if (! writePng (picture, file, preset.name))
        return false;

    screenshotLog ("wrote " + file.getFullPathName() + " (" + juce::String (w) + "x" + juce::String (h) + ")");
    return true;
}
