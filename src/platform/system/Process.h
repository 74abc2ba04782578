// What each backend does to the process before the program's body runs. Internal to the
// platform layer.
#pragma once

namespace farm::platform {

// Called once on the main thread before any other thread exists.
void PrepareProcess();

}  // namespace farm::platform
