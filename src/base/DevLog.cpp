#include "base/DevLog.h"
#include "base/FailureNotes.h"
#include "base/InputGuards.h"
#include "base/Platform.h"

#include <csignal>

#if JUCE_WINDOWS
 #include <io.h>
 #include <fcntl.h>
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

// In as few writes as the system allows.
void appendToLogFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
   #if JUCE_WINDOWS
    auto fd = _wopen (file.getFullPathName().toWideCharPointer(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
   #else
    auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
   #endif

    if (fd < 0)
        return; // the lines of this pass are lost; the next pass tries again

    auto* data = static_cast<const char*> (bytes.getData());
    size_t remaining = bytes.getSize();

    while (remaining > 0)
    {
       #if JUCE_WINDOWS
        auto written = _write (fd, data, (unsigned int) juce::jmin (remaining, (size_t) 1 << 30));
       #else
        auto written = ::write (fd, data, remaining);
       #endif

        if (written <= 0)
            break; // a write error ends the pass

        data += written;
        remaining -= (size_t) written;
    }

   #if JUCE_WINDOWS
    _close (fd);
   #else
    ::close (fd);
   #endif
}

juce::StringArray& recentLogLines()
{
    static juce::StringArray lines;
    return lines;
}

juce::CriticalSection& recentLogLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::File getLogFile()
{
    return tambo::platform::getUserFolder().getChildFile ("tambourwhirl.log");
}

void devLog (const juce::String& text)
{
    // Text from outside (a zip entry's name, a server's text) must not be able to forge lines.
    auto line = juce::Time::getCurrentTime().formatted ("%H:%M:%S") + "  " + tambo::oneLine (text);

    juce::Logger::writeToLog (line);

    {
        auto& lines = recentLogLines();
        const juce::ScopedLock sl (recentLogLock());
        lines.add (line);

        if (lines.size() > maxRecentLogLines)
            lines.removeRange (0, lines.size() - maxRecentLogLines);
    }

    DevLogWriter::getInstance()->enqueue (line);
}

juce::String getRecentLogText()
{
    const juce::ScopedLock sl (recentLogLock());
    return recentLogLines().joinIntoString ("\n");
}

//==============================================================================
DevLogWriter* DevLogWriter::getInstance()
{
    // Lives until the process ends; its destructor flushes whatever is still queued.
    static DevLogWriter writer;
    return &writer;
}

DevLogWriter::DevLogWriter()
    : juce::Thread ("DevLogWriter"), logFile (getLogFile())
{
   #if ! JUCE_WINDOWS
    // Under a file-size limit a write past it raises SIGXFSZ, which ends the process; ignored,
    // the write fails instead and the lines of that pass are dropped.
    std::signal (SIGXFSZ, SIG_IGN);
   #endif

    startThread (juce::Thread::Priority::low);
}

DevLogWriter::~DevLogWriter()
{
    stopAndFlush();
}

void DevLogWriter::stopAndFlush()
{
    signalThreadShouldExit();
    wakeEvent.signal();
    stopThread (2000);
    held = false;
    flush();
}

void DevLogWriter::setLogFile (const juce::File& file)
{
    const juce::ScopedLock sl (fileLock);
    logFile = file;
}

juce::File DevLogWriter::getTargetFile() const
{
    const juce::ScopedLock sl (fileLock);
    return logFile;
}

void DevLogWriter::enqueue (const juce::String& line)
{
    {
        const juce::ScopedLock sl (pendingLock);
        pendingLines.push_back (line);

        while (pendingLines.size() > (size_t) maxPendingLogLines)
            pendingLines.pop_front();
    }

    wakeEvent.signal();
}

void DevLogWriter::setHeldForTesting (bool shouldHold)
{
    held = shouldHold;

    // A pass that began before the hold ends first.
    const juce::ScopedLock passLock (flushLock);
}

void DevLogWriter::run()
{
    while (! threadShouldExit())
    {
        wakeEvent.wait (1000);

        // The hold is looked at inside the pass, so that no pass starts once it is set.
        const juce::ScopedLock passLock (flushLock);

        // Lines taken for a write that ran out of memory are lost; the thread goes on.
        if (! held)
            tambo::runNotingFailure ("the log writer lost lines it was writing to the log file", [this] { flush(); });
    }
}

void DevLogWriter::flush()
{
    // One pass at a time, so that an explicit flush finishes after a pass the thread started
    // and lines keep their order in the file. Callers of enqueue never take this lock.
    const juce::ScopedLock passLock (flushLock);
    std::deque<juce::String> taken;

    {
        const juce::ScopedLock sl (pendingLock);
        taken.swap (pendingLines);
    }

    if (taken.empty())
        return;

    auto file = getTargetFile();
    file.getParentDirectory().createDirectory();

    // Carriage returns never reach the file: its lines end with "\n" only.
    juce::MemoryOutputStream text;

    for (auto& line : taken)
    {
        for (auto* p = line.toRawUTF8(); *p != 0; ++p)
            if (*p != '\r')
                text.writeByte (*p);

        text.writeByte ('\n');
    }

    appendToLogFile (file, text.getMemoryBlock());
}
