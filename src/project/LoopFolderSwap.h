#pragma once

#include "base/TamboJuce.h"

// A loop folder is replaced as a whole: the new version is written complete into a hidden
// sibling, flushed to the disk, and swapped in by two renames (the old folder aside, the new one
// into its place); the old version is deleted last. Whatever moment a save is interrupted at,
// the disk holds the whole old version or the whole new one, possibly under a sibling's name;
// recoverInterruptedSave puts it back. Caller's thread (the message thread).

// The hidden siblings of a loop folder: ".<name>.tambo-new" (the version being written) and
// ".<name>.tambo-old" (the previous version during the swap).
juce::File newVersionFolder (const juce::File& loopFolder);
juce::File oldVersionFolder (const juce::File& loopFolder);

// Whether a folder name is one of those siblings.
bool isSaveLeftoverName (const juce::String& folderName);

// When the loop folder is missing but an interrupted swap left a complete version beside it,
// renames that version into place: the new one when it is complete (its "project.xml" exists;
// it is written last), else the old one. Anything else is left for the next save to remove.
// True when the loop folder exists afterwards.
bool recoverInterruptedSave (const juce::File& loopFolder);

// Deletes both siblings; true when neither exists afterwards.
bool removeSaveLeftovers (const juce::File& loopFolder);

// Fills the new version folder with everything of the current loop folder that the save does
// not write itself (files the filter rejects), as hard links where the disk allows, else copies;
// symbolic links are made again as the same links, never followed. Nothing of the loop folder
// changes. Returns the first file that could not be carried over, or an empty file.
juce::File carryOverFiles (const juce::File& loopFolder, const juce::File& newFolder,
                           const std::function<bool (const juce::String& topLevelName)>& isWrittenBySave);

// Puts one entry into a new version folder without writing to its bytes and without following
// it: a symbolic link is made again as the same link; a regular file becomes a hard link where
// the disk allows, else a copy checked whole and flushed to the disk. Anything else, and a
// target that exists already, fails.
bool carryFileInto (const juce::File& source, const juce::File& target);

// Swaps the complete new version folder in: the loop folder (if any) aside, the new one into
// its place, each rename flushed to the disk; then deletes the old version, removing every link
// in it as a link. On failure the loop folder is as it was.
bool swapInNewVersion (const juce::File& loopFolder, const juce::File& newFolder);
