// What each backend does to the process before the program's body runs, and what it knows of the
// console the process runs in. Internal to the platform layer.
#pragma once

namespace farm::platform {

// Called once on the main thread before any other thread exists.
void PrepareProcess();

// Whether this process is the only one attached to its console: the system made the console for
// it alone (the program was double-clicked, or started in a window of its own), so the window
// closes as soon as the process ends. False in a shell, with no console at all, and on systems
// without consoles of that kind (POSIX). Any thread may call it.
bool IsConsoleOwnedAlone();

}  // namespace farm::platform
