#pragma once

#include "project/ProjectFile.h"

// The loop library (one folder of loop folders) and the zip archives loops are shared as.
// Everything runs on the caller's thread (the message thread); results come back as
// ProjectFileResult.

// "Loops" in the per-user folder. Only names the folder; callers create it when they need it.
juce::File loopLibraryFolder();

// The longest loop folder name, in bytes of UTF-8. A folder name may take 255 bytes; a loop's
// leaves room for the names made from it: the versions a save writes beside the loop
// (".<name>.tambo-new", 11 bytes more), a free-name suffix ("_2", "_3" ...) and the hidden
// temporary file a zip named after the loop is written through (".<name>_temp<8 hex digits>.zip",
// 18 bytes more, and a number when that is taken).
constexpr int maxLoopNameBytes = 200;

// The name cut to at most maxBytes of UTF-8, between characters: never inside a character's
// bytes, nor between a character and the combining marks, variation selectors or joiners that
// belong to it; white space left at the end goes too. A name that fits comes back as it is.
juce::String fitLoopName (const juce::String& name, int maxBytes = maxLoopNameBytes);

// Names starting with this are an import's staging folder, never a loop.
extern const char* const importStagingPrefix;

// Removes, in place and keeping the order, every folder whose "project.xml" is missing or is a
// folder, and every hidden folder (import staging, the versions a save writes beside a loop);
// returns how many were removed.
int removeFoldersWithoutProjectXml (juce::Array<juce::File>& folders);

// The loops of a library folder: its sub-folders that hold a "project.xml", sorted by name
// without regard to case, so that the order never depends on the file system. A loop left
// under a sibling's name by an interrupted save is put back first.
juce::Array<juce::File> listLoopFolders (const juce::File& library);

// Packs every file below the loop folder into a zip under "<folder name>/...". The zip is
// written beside its target and moved over it only when complete; only regular files are packed
// (symbolic links, FIFOs and devices are left out, and no link is followed).
ProjectFileResult exportProjectZip (const juce::File& loopFolder, const juce::File& zipFile);

// The most bytes an import may unpack.
constexpr juce::int64 defaultMaxUnpackedBytes = (juce::int64) 8 * 1024 * 1024 * 1024;
// What an import leaves free on the library's disk at least.
constexpr juce::int64 importFreeSpaceMargin = (juce::int64) 256 * 1024 * 1024;

// Unpacks a loop zip into a new, uniquely named loop folder of the destination (the library),
// through a hidden staging folder that is removed on every path. Symbolic-link entries, entries
// that would land outside the staging folder, and archives whose listed size exceeds
// maxUnpackedBytes or the free space of the destination's disk less importFreeSpaceMargin are
// refused before anything is written. The new folder's name never starts with a point.
ProjectFileResult importProjectZip (const juce::File& zipFile, const juce::File& destination,
                                    juce::int64 maxUnpackedBytes = defaultMaxUnpackedBytes);

// The native choosers of the loop menu, no parent component; launched asynchronously by the
// caller, which keeps the pointer until the result arrives.
std::unique_ptr<juce::FileChooser> makeExportZipChooser (const juce::File& startFile);
std::unique_ptr<juce::FileChooser> makeImportZipChooser (const juce::File& startFolder);
