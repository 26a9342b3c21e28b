#!/usr/bin/env bash
# Writes the licence texts that the About page's open-source credits embed, from the copies that
# Debian ships with the installed packages (resources/licences/*.txt; committed, so a build needs
# no extra step). Run it again after the program links a new library, and add the library to the
# component table in src/views/OpenSourceCredits.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."

out=resources/licences
mkdir -p "$out"
extract=tools/extract_licence.py
doc=/usr/share/doc

$extract --whole /usr/share/common-licenses/GPL-3 > "$out/gpl-3.0.txt"
$extract --whole /usr/share/common-licenses/LGPL-2.1 > "$out/lgpl-2.1.txt"
$extract "$doc/zlib1g/copyright" Zlib > "$out/zlib.txt"
$extract "$doc/libflac12/copyright" BSD-3-clause > "$out/flac.txt"
$extract "$doc/libogg0/copyright" BSD-3-clause > "$out/ogg.txt"
$extract --from Redistribution "$doc/libvorbis0a/copyright" BSD-3-Clause > "$out/vorbis.txt"
$extract "$doc/libpng16-16/copyright" libpng > "$out/libpng.txt"
$extract "$doc/libfreetype6/copyright" FTL > "$out/freetype.txt"
$extract --from Permission "$doc/libcurl4/copyright" curl > "$out/curl.txt"
$extract "$doc/libgl1/copyright" MIT > "$out/libglvnd.txt"

# libjpeg-turbo is covered by three licences at once.
{
    echo "The Independent JPEG Group's (IJG) License"
    echo
    $extract "$doc/libjpeg62-turbo/copyright" BSD-BY-LC-NE
    echo
    echo "The Modified (3-clause) BSD License"
    echo
    $extract "$doc/libjpeg62-turbo/copyright" BSD-3-clause
    echo
    echo "The zlib License"
    echo
    $extract "$doc/libjpeg62-turbo/copyright" Zlib
} > "$out/libjpeg-turbo.txt"
