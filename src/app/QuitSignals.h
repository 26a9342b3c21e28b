#pragma once

#include "base/TamboJuce.h"

#include <functional>

// SIGINT and SIGTERM ask the program to quit the way the window's close button does. The
// signal handler only writes one byte into a pipe; the message thread reads it and calls the
// handler, so nothing else happens inside the signal.
namespace tambo::quitSignals
{
// Message thread, once the message loop exists. A second call replaces the handler.
void install (std::function<void()> onQuitRequested);

// Message thread: the signals get their default action back and the pipe is closed.
void remove();
} // namespace tambo::quitSignals
