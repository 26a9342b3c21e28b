// The prompts in the pictures are the program's own: every prompt the program can show is
// pictured, and each picture shows the texts, icon and answers the program shows.
#include "main/LoopsTestSupport.h"
#include "main/MainDialogs.h"
#include "main/PicturePrompts.h"
#include "base/StorageStreams.h"

#include <gtest/gtest.h>

#include <map>

using namespace loopstest;

namespace
{
// Prompts whose text names something of the run (a file path, the importer's reason): only
// their text before that is compared.
bool namesTheRun (const juce::String& title)
{
    return title == "Could not save" || title == "Import failed";
}

juce::String comparedMessage (const PromptCard::Content& c)
{
    return namesTheRun (c.title) ? c.message.upToFirstOccurrenceOf (":", false, false) : c.message;
}

juce::String describe (const PromptCard::Content& c)
{
    juce::StringArray answers;

    for (const auto& a : c.answers)
        answers.add (a.text + " (" + juce::String (a.result) + ", " + a.key.getTextDescription() + ")");

    return "[" + juce::String ((int) c.icon) + "] " + c.title + " / " + comparedMessage (c) + " / " + answers.joinIntoString (", ")
           + (c.hasNameField ? " / with a name field" : "");
}

// Every prompt the program shows, reached through its own paths, as it puts it on the screen.
void programPrompts (std::vector<PromptCard::Content>& shown)
{
    auto questionOf = [&shown] (LoopsRig& rig)
    {
        ASSERT_FALSE (rig.dialogs->questions.empty());
        shown.push_back (promptFor (rig.dialogs->questions.front().question));
    };

    const auto library = loopLibraryFolder();

    {
        // A named loop with changes: before it is replaced, and before the program quits.
        LoopsRig rig;
        ASSERT_TRUE (rig.load (writeLoop (library.getChildFile (picturePrompts::loopName), {4800}), true));
        rig.record (0, 2400, 7.0f);
        rig->guardUnsavedChanges ([] {});
        questionOf (rig);
        rig.dialogs->answer (0);
        rig->confirmQuit ([] {});
        questionOf (rig);
        rig.dialogs->answer (0);

        // The name dialogs.
        rig->promptSaveAs ({});
        rig->promptRename();
        ASSERT_EQ (rig.dialogs->names.size(), 2u);

        for (const auto& asked : rig.dialogs->names)
            shown.push_back (namePromptFor ({asked.title, asked.message}, asked.defaultName));

        // A zip that is not one.
        const auto notAZip = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("not-a-zip.zip");
        notAZip.replaceWithText ("plain text");
        rig->importZipFrom (juce::URL (notAZip));
        rig.finishWrites();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_EQ (rig.dialogs->toldMessages.size(), 1u);
        shown.push_back (noticeFor (rig.dialogs->toldMessages.front()));
        notAZip.deleteFile();
    }

    {
        // Recorded work on the scratch loop, before it is replaced; a save a quit needs fails.
        LoopsRig rig;
        rig.reopen();
        rig.record (0, 2400, 7.0f);
        rig->guardUnsavedChanges ([] {});
        questionOf (rig);
        rig.dialogs->answer (0);

        storageTestHooks::setFullDiskFilter ([] (const juce::File& f)
                                             { return f.getFileName() == "track-01.wav"; });
        rig->confirmQuit ([] {});
        rig.finishWrites();
        storageTestHooks::setFullDiskFilter ({});
        questionOf (rig);
        rig.dialogs->answer (0);
    }

    {
        // A named loop left with changes and its autosave newer than its last save.
        LoopsRig rig;
        const auto loop = writeLoop (library.getChildFile (picturePrompts::loopName), {48000});
        EXPECT_TRUE (loop.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
        EXPECT_TRUE (rig.load (loop, true));
        rig.record (0, 12000, 4.0f);
        rig->autosaveTick();
        rig.finishWrites();
        rig->confirmQuit ([] {});
        rig.dialogs->answer (2);
        rig.restart();
        rig.reopen();
        questionOf (rig);
    }

    shown.push_back (MainDialogs::consentPromptContent());
}
} // namespace

TEST (PicturePrompts, ThePicturesShowEveryPromptOfTheProgramAsTheProgramShowsIt)
{
    std::vector<PromptCard::Content> shown;
    programPrompts (shown);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    const auto pictured = picturePrompts::all();

    auto sameTexts = [] (const PromptCard::Content& a, const PromptCard::Content& b)
    { return a.title == b.title && comparedMessage (a) == comparedMessage (b); };

    for (const auto& p : pictured)
    {
        SCOPED_TRACE (p.picture);
        const auto match = std::find_if (shown.begin(), shown.end(), [&] (const auto& s)
                                         { return sameTexts (s, p.content); });

        if (match == shown.end())
        {
            ADD_FAILURE() << "the program shows no prompt " << describe (p.content);
            continue;
        }

        // The name field's first text is the time of the run in the program.
        EXPECT_EQ (describe (p.content), describe (*match));
    }

    for (const auto& s : shown)
        EXPECT_TRUE (std::any_of (pictured.begin(), pictured.end(), [&] (const auto& p)
                                  { return sameTexts (s, p.content); }))
            << "no picture of " << describe (s);
}

// The cards the program puts over its view are the ones these functions make, name field
// included.
TEST (PicturePrompts, TheProgramsPromptCardsAreTheOnesItsPromptFunctionsMake)
{
    juce::Component host;
    host.setSize (800, 600);
    auto dialogs = makePromptLoopDialogs (&host);

    auto shownCard = [&host]() -> PromptCard*
    {
        for (auto* c : host.getChildren())
            if (auto* layer = dynamic_cast<PromptLayer*> (c); layer != nullptr && layer->isVisible())
                return &layer->getCard();

        return nullptr;
    };

    const auto question = loopQuestions::restoreAutosave (picturePrompts::loopName);
    const auto notice = loopMenuRules::importFailedMessage ("Failed to open the zip file for reading");
    const struct
    {
        const char* what;
        std::function<void()> show;
        PromptCard::Content expected;
    } rows[] = {
        {"question", [&] { dialogs->ask (question, &host, [] (int) {}); }, promptFor (question)},
        {"name", [&] { dialogs->askName ("Save loop as...", "Choose a name for this loop:", "20240501-100000", [] (juce::String) {}); },
         namePromptFor (loopQuestions::saveLoopAs(), "20240501-100000")},
        {"notice", [&] { dialogs->tell (notice); }, noticeFor (notice)},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        r.show();
        auto* card = shownCard();
        ASSERT_NE (card, nullptr);
        EXPECT_EQ (describe (card->getContent()), describe (r.expected));
        EXPECT_EQ (card->getContent().name, r.expected.name);
        card->answer (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (shownCard(), nullptr);
    }
}
