#pragma once

#include "main/LoopDocument.h"
#include "main/LoopMenu.h"
#include "main/MainTestSupport.h"
#include "main/TrackRules.h"
#include "project/LoopLibrary.h"
#include "base/StorageStreams.h"
#include "project/TrackFiles.h"

#include <gtest/gtest.h>

#include <deque>

namespace loopstest
{
// Questions and name dialogs that wait for the test to answer them, in the order they came.
class ScriptedDialogs : public LoopDialogs
{
public:
    struct Asked
    {
        LoopQuestion question;
        std::function<void (int)> onAnswer;
        bool ownerShowing = true; // the component it is asked over was on the screen
    };

    struct NameAsked
    {
        juce::String title, message, defaultName;
        std::function<void (juce::String)> onName;
    };

    std::deque<Asked> questions;
    std::deque<NameAsked> names;
    juce::StringArray told; // the titles of the messages told, in order
    std::vector<juce::MessageBoxOptions> toldMessages;

    void ask (const LoopQuestion& question, juce::Component* owner, std::function<void (int)> onAnswer) override
    {
        questions.push_back ({question, std::move (onAnswer), owner == nullptr || owner->isShowing()});
    }

    void askName (const juce::String& title, const juce::String& message, const juce::String& defaultName,
                  std::function<void (juce::String)> onName) override
    {
        names.push_back ({title, message, defaultName, std::move (onName)});
    }

    void tell (const juce::MessageBoxOptions& message) override
    {
        told.add (message.getTitle());
        toldMessages.push_back (message);
    }

    // The title of the question waiting, or empty.
    juce::String waitingTitle() const { return questions.empty() ? juce::String() : questions.front().question.title; }

    void answer (int result)
    {
        if (questions.empty())
        {
            ADD_FAILURE() << "no question to answer";
            return;
        }

        auto asked = std::move (questions.front());
        questions.pop_front();
        asked.onAnswer (result);
    }

    // "OK" with the text; an empty text is what the real dialog does with "Cancel".
    void answerName (const juce::String& text)
    {
        if (names.empty())
        {
            ADD_FAILURE() << "no name dialog to answer";
            return;
        }

        auto asked = std::move (names.front());
        names.pop_front();

        if (text.trim().isNotEmpty())
            asked.onName (text.trim());
    }
};

// The per-user folder of the running test process, emptied of loops, scratch and recovery (and
// of what an earlier test set aside beside them) and of the loop tests' settings.
inline juce::File freshLoopsHome()
{
    const auto home = loopLibraryFolder().getParentDirectory();

    for (auto& folder : home.findChildFiles (juce::File::findDirectories, false, "*"))
        folder.deleteRecursively();

    home.getChildFile ("loops-test.settings").deleteFile();
    return home;
}

inline juce::AudioBuffer<float> signal (int channels, int samples, float seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, 0.5f * std::sin (seed + 0.002f * (float) i * (float) (c + 1)));

    return buffer;
}

// A loop folder written by the storage code: one stereo track per length (0 = an empty track),
// track 1 with two MIDI notes.
inline juce::File writeLoop (const juce::File& folder, std::vector<int> lengths, float seed = 1.0f)
{
    ProjectSnapshot snapshot;
    snapshot.sampleRate = 48000.0;
    snapshot.trackCount = (int) lengths.size();

    for (int i = 0; i < (int) lengths.size(); ++i)
    {
        if (lengths[(size_t) i] <= 0)
            continue;

        ProjectSnapshot::Track track;
        track.index = i;
        track.lengthSamples = lengths[(size_t) i];
        track.audio = signal (2, track.lengthSamples, seed + (float) i);
        track.gain = 0.5f + 0.25f * (float) i;

        if (i == 0)
        {
            track.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100.0);
            track.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 4000.0);
        }

        snapshot.tracks.push_back (std::move (track));
    }

    const auto result = saveProject (snapshot, folder);
    jassert (result.ok);
    return folder.getChildFile ("project.xml");
}

// The loop document built alone, as the program wires it but without a window: an engine of
// two tracks prepared as a running device leaves it, settings in a file of the test home, its
// questions scripted, and the loop menu on its name. The document's track count changes the
// engine's tracks directly. It can be closed and started again on the same settings file, as the
// program is between two runs.
struct LoopsRig
{
    juce::File settingsFile;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<LoopEngine> engineOwned;
    std::unique_ptr<LoopDocument> document;
    juce::Component view;
    std::unique_ptr<LoopMenu> menu;
    ScriptedDialogs* dialogs = nullptr;
    juce::Component* promptOwner = nullptr; // what the document's questions are asked over

    // What the document told the window, in order.
    struct Notice
    {
        juce::String text;
        bool failure = false;
    };
    std::vector<Notice> notices;

    LoopsRig()
    {
        const auto home = freshLoopsHome();
        settingsFile = home.getChildFile ("loops-test.settings");
        start();
    }

    ~LoopsRig() { close(); }

    void start()
    {
        settings = std::make_unique<juce::PropertiesFile> (settingsFile, makeAppSettingsOptions());
        engineOwned = std::make_unique<LoopEngine>();
        auto& engine = *engineOwned;
        engine.addTrack();
        engine.addTrack();
        engine.prepareWithDefaults (48000.0);

        document = std::make_unique<LoopDocument> (engine, *settings, maintest::logLine, promptOwner);
        menu = std::make_unique<LoopMenu> (view, *document);
        document->setTrackCount = [&engine] (int count)
        {
            count = juce::jmax (1, count);

            while (engine.getNumTracks() < count)
                engine.addTrack();

            while (engine.getNumTracks() > count)
                engine.removeLastTrack();
        };
        document->inputSourceName = [] (int selector)
        { return trackRules::inputSourceName (selector, {"capture_1", "capture_2"}); };
        document->onTitleChanged = [this] (const loopRules::Title& title)
        { menu->showTitle (title); };
        document->onWorkChanged = [this] (const juce::String& work)
        { menu->showWork (work); };
        document->onNotice = [this] (const juce::String& text, NoticeKind kind)
        { notices.push_back ({text, kind == NoticeKind::failure}); };

        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        document->setDialogs (std::move (scripted));
    }

    void close()
    {
        menu.reset();
        document.reset();
        engineOwned.reset();
        settings.reset();
    }

    // Closed and started again: what the next run of the program finds.
    void restart()
    {
        close();
        start();
    }

    LoopDocument& operator*() { return *document; }
    LoopDocument* operator->() { return document.get(); }
    LoopEngine& engine() { return *engineOwned; }
    bool dirty() { return document->isDirty(); }
    juce::String current() { return document->getCurrentProjectPath(); }
    juce::String title() { return menu->getButton().getLoopName(); }
    juce::Colour titleColour() { return menu->getButton().getLoopNameColour(); }
    void finishWrites() { document->finishBackgroundWrite(); }

    // Opens the loop folder as the program does and waits until it is in: whether it was loaded.
    bool load (const juce::File& projectFile, bool makeCurrent)
    {
        bool loaded = false;
        document->loadProject (projectFile, makeCurrent, [&loaded] (bool ok)
                               { loaded = ok; });
        finishWrites();
        return loaded;
    }

    // The start: the last loop reopened as the program does, waited for.
    void reopen()
    {
        document->restoreLastLoop();
        finishWrites();
    }

    // A closed loop put into the track, as a take that just closed leaves it.
    void record (int index, int samples, float seed)
    {
        LoopEngine::TrackLoad load;
        load.audio = signal (2, samples, seed);
        load.lengthSamples = samples;
        ASSERT_TRUE (engine().loadTrack (index, std::move (load)));
        document->noteTrackAudioEdited (index);
        document->markDirty();
    }
};

// The texts of a menu's items in order (a separator reads "-", a section header "# <text>").
inline juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.isSeparator ? juce::String ("-") : item.isSectionHeader ? "# " + item.text : item.text);
    }

    return texts;
}

// Runs the action of the menu's item with that text, as a click on it does.
inline void chooseMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().text == text)
        {
            ASSERT_NE (it.getItem().action, nullptr) << text;
            it.getItem().action();
            return;
        }
    }

    FAIL() << "no item " << text << " in " << menuTexts (menu).joinIntoString (", ");
}

// A file time no write of the test's can give a file: a file that still has it after a step
// was not written again by it, however coarse the file system's clock.
inline juce::Time longAgo()
{
    return juce::Time (2001, 0, 1, 12, 0);
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// The audio of a track file as read back, or an empty buffer.
inline juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioBuffer<float> audio;
    juce::String error;
    readTrackAudio (file, 1 << 28, 0, audio, error);
    return audio;
}
} // namespace loopstest
