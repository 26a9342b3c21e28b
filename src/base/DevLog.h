#pragma once

#include "base/TamboJuce.h"

#include <deque>

// The program's one plain-text log. devLog is safe from any thread but the audio thread
// (it allocates and takes locks); lines go to the debugger output, to a ring of the last
// 300 lines and, through the writer thread, to the log file. Line breaks and other control
// characters in the text are written as escapes (tambo::oneLine), so one call is one line.
void devLog (const juce::String& text);

// The ring's lines joined with "\n" (no trailing new line). Any thread.
juce::String getRecentLogText();

// The ring and its lock, for views that copy the ring themselves. Any thread.
juce::StringArray& recentLogLines();
juce::CriticalSection& recentLogLock();

// "tambourwhirl.log" in the per-user folder. Any thread.
juce::File getLogFile();

// Appends the bytes to the file, creating it when missing. The file is opened for appending, so
// each write lands at its end at that moment even while another process appends too. Any thread.
void appendToLogFile (const juce::File& file, const juce::MemoryBlock& bytes);

constexpr int maxRecentLogLines = 300;
constexpr int maxPendingLogLines = 4096;

// Appends queued lines to the log file on its own low-priority thread, so that callers never
// wait for the disk.
class DevLogWriter final : private juce::Thread
{
public:
    // Creates the writer and starts its thread on the first call; from then on a write past a
    // file-size limit only fails (SIGXFSZ is ignored). Any thread.
    static DevLogWriter* getInstance();

    // Queues one line (the oldest dropped beyond 4096) and wakes the thread. Any thread.
    void enqueue (const juce::String& line);

    // Writes every queued line now, on the calling thread.
    void flush();

    // Stops the thread and writes what is still queued; called once after the last line at
    // shut-down so that it reaches the file. Message thread.
    void stopAndFlush();

    // Test hook: while held, the thread takes nothing from the queue; once a hold has been set,
    // no pass of the thread is under way any more.
    void setHeldForTesting (bool shouldHold);

    // The file the writer appends to; tests may point it elsewhere before logging.
    void setLogFile (const juce::File& file);
    juce::File getTargetFile() const;

    ~DevLogWriter() override;

private:
    DevLogWriter();
    void run() override;

    juce::CriticalSection pendingLock;
    std::deque<juce::String> pendingLines;
    juce::WaitableEvent wakeEvent;
    std::atomic<bool> held { false };

    juce::CriticalSection flushLock;
    juce::CriticalSection fileLock;
    juce::File logFile;
};
