#pragma once
// Work that runs on a thread of ours (the main queue, the worker) must not end
// that thread, and with it the host, by throwing.

#include <functional>

// Runs the task; an exception is reported on stderr with `what` (such as
// "main-queue task") and dropped.
void QuorvelRunGuarded(const char* what, const std::function<void()>& task);
