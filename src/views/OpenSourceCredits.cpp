/*
 * Builds the About page's open-source credits from one fixed component list. The list is made once
 * on first use and kept for the program's life. Licence texts are looked up by their original file
 * names among the resources compiled into the program. The credits line, the full licences text
 * and the library-file check all read that same list, so they always agree with each other.
 */
#include "views/OpenSourceCredits.h"

#include "TamboLicenceData.h"

namespace openSourceCredits
{
namespace
{
    // The notices are those of the Debian packages the program is built against (their
    // /usr/share/doc/<package>/copyright files).
    std::vector<Component> makeComponents()
    {
        // Each entry fills Component's fields in order: name, licence name, notice lines, licence
        // file, library files. An empty library list means the component is built into the program
        // rather than linked. Several entries may name the same licence file; its text is then
        // repeated under each of them.
        return {
            {"JUCE", "GNU General Public License v3.0", {"Copyright (C) 2015-2022 Raw Material Software Ltd"}, "gpl-3.0.txt", {}},
            {"FLAC", "BSD 3-Clause License", {"Copyright (C) 2000-2009 Josh Coalson", "Copyright (C) 2011-2022 Xiph.Org Foundation"}, "flac.txt", {"libFLAC.so"}},
            {"Ogg", "BSD 3-Clause License", {"Copyright (C) 1994-2020 Xiph.Org Foundation"}, "ogg.txt", {"libogg.so"}},
            {"Vorbis", "BSD 3-Clause License", {"Copyright (C) 2002-2020 Xiph.org Foundation"}, "vorbis.txt", {"libvorbis.so", "libvorbisenc.so", "libvorbisfile.so"}},
            {"zlib", "zlib License", {"Copyright (C) 1995-2013 Jean-loup Gailly and Mark Adler"}, "zlib.txt", {"libz.so"}},
            {"libpng", "libpng License", {"Copyright (C) 1995-2022 The PNG Reference Library Authors", "Copyright (C) 2018-2022 Cosmin Truta", "Copyright (C) 1998-2018 Glenn Randers-Pehrson"}, "libpng.txt", {"libpng16.so"}},
            {"libjpeg-turbo", "IJG License, BSD 3-Clause License and zlib License", {"Copyright (C) 1991-2020 Thomas G. Lane, Guido Vollbeding", "Copyright (C) 2009-2023 D. R. Commander", "This software is based in part on the work of the Independent JPEG Group."}, "libjpeg-turbo.txt", {"libjpeg.so"}},
            {"FreeType", "FreeType License", {"Portions of this software are copyright (C) 1996-2022 The FreeType Project (www.freetype.org). All rights reserved."}, "freetype.txt", {"libfreetype.so"}},
            {"libcurl", "curl License", {"Copyright (C) 1997-2022 Daniel Stenberg, <daniel@haxx.se>, et al. All rights reserved."}, "curl.txt", {"libcurl.so"}},
            {"ALSA library", "GNU Lesser General Public License v2.1", {"Copyright (C) 1998-2022 Jaroslav Kysela and others"}, "lgpl-2.1.txt", {"libasound.so"}},
            {"JACK", "GNU Lesser General Public License v2.1", {"Copyright (C) 2000-2013 Paul Davis, Grame and others", "The JACK client library is loaded at run time when it is installed."}, "lgpl-2.1.txt", {"libjack.so"}},
            {"libglvnd", "MIT License", {"Copyright (C) 2013-2017 NVIDIA Corporation", "Copyright (C) 2007-2013 VMware, Inc", "Copyright (C) 2010 Intel Corporation", "Copyright (C) 2010 Francisco Jerez", "Copyright (C) 2007-2012 The Khronos Group Inc", "Copyright (C) 1999-2006 Brian Paul", "Copyright (C) 2010 LunarG Inc", "Copyright (C) 2009 Dave Gamble"}, "libglvnd.txt", {"libGL.so", "libGLX.so", "libGLdispatch.so", "libOpenGL.so"}},
        };
    }

    // A rule is one character repeated 64 times; rule ('=') opens and closes each component's
    // block, and rule ('-') separates its name from its licence.
    juce::String rule (juce::juce_wchar c)
    {
        return juce::String::repeatedString (juce::String::charToString (c), 64);
    }
} // namespace

const std::vector<Component>& getComponents()
{
    // A function-local static is initialised exactly once, and the language makes that first call
    // thread-safe, which is why the callers can run on any thread; the reference returned stays
    // valid until the program ends.
    static const auto components = makeComponents();
    return components;
}

juce::String getLicenceText (const juce::String& licenceFile)
{
    // A linear search over the compiled resources, comparing the requested name with each
    // resource's original file name; the first match wins.
    for (int i = 0; i < TamboLicenceData::namedResourceListSize; ++i)
    {
        const auto* resource = TamboLicenceData::namedResourceList[i];

        if (licenceFile != TamboLicenceData::getNamedResourceOriginalFilename (resource))
            continue;

        // getNamedResource fills size with the byte count, and the text is decoded as UTF-8 with
        // that length, so it need not end with a null.
        int size = 0;
        const auto* data = TamboLicenceData::getNamedResource (resource, size);
        return juce::String::fromUTF8 (data, size);
    }

    // For an unknown file name, getCreditsText shows the component's notices with nothing after
    // them.
    return {};
}

juce::String getCreditsLine()
{
    juce::StringArray names;

    for (auto& c : getComponents())
        names.add (c.name);

    // The names come in list order, for example "Includes open-source components (JUCE, FLAC, Ogg,
    // ...).".
    return "Includes open-source components (" + names.joinIntoString (", ") + ").";
}

juce::String getCreditsText()
{
    juce::String text;
    text << "The open-source components below are included under their own licences.\n\n";

    const auto& components = getComponents();

    // Each component after the first is preceded by a blank line. trimEnd drops the licence text's
    // own trailing newlines so that only the breaks added here separate the blocks.
    for (size_t i = 0; i < components.size(); ++i)
    {
        const auto& c = components[i];

        if (i > 0)
            text << "\n\n";

        text << rule ('=') << "\n"
             << c.name << "\n"
             << rule ('-') << "\n"
             << c.licenceName << "\n\n"
             << c.notices.joinIntoString ("\n") << "\n\n"
             << getLicenceText (c.licenceFile).trimEnd();
    }

    // The closing rule follows a single line break and ends the text with no newline after it.
    return text << "\n"
                << rule ('=');
}

// A file name matches an exact library name or a versioned one: "libFLAC.so.12" starts with
// "libFLAC.so." and matches, while "libFLAC.so12" does not.
bool creditsLibraryFile (const juce::String& fileName)
{
    for (auto& c : getComponents())
        for (auto& library : c.libraryFiles)
            if (fileName == library || fileName.startsWith (library + "."))
                return true;

    return false;
}
} // namespace openSourceCredits
