// Writes the embedded logo images: resources/logos/logo_wide.png (675 x 112) and
// resources/logos/logo_square.png (319 x 319). Usage: tambo_logo_generator <output folder>
#include "look/LogoArt.h"

#include <iostream>

namespace
{
// Writes the PNG to a ".tmp" file beside the target and moves it over the target only after the
// stream opened, encoded, flushed and reported no error; any failure returns false.
bool writePng (const juce::Image& image, const juce::File& file)
{
    const auto temp = file.getSiblingFile (file.getFileName() + ".tmp");
    // A JUCE FileOutputStream appends to an existing file, so a temp file left from an earlier run
    // is deleted first.
    temp.deleteFile();
    {
        juce::FileOutputStream out (temp);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
            return false;
        out.flush();
        // Flushing before the status check makes errors in still-buffered bytes count as a
        // failure.
        if (out.getStatus().failed())
            return false;
    }
    return temp.moveFileTo (file);
}
} // namespace

int main (int argc, char** argv)
{
    // Sets up JUCE's GUI state for the whole run, before either image is rendered.
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 2)
    {
        std::cerr << "usage: tambo_logo_generator <output folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    // "&&" stops at the first failure, so the square logo is not written when the wide one fails.
    const bool ok = writePng (tamboLogoArt::renderWide (675, 112), folder.getChildFile ("logo_wide.png"))
                    && writePng (tamboLogoArt::renderSquare (319), folder.getChildFile ("logo_square.png"));
    std::cout << (ok ? "wrote logos to " : "could not write logos to ") << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
