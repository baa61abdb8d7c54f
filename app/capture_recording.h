#pragma once
// The recording session of the program: the capture controller behind the
// shell's RecordingControl, reaching the rest of the program through the
// services (toasts, selection, the main window, the queue and the saved notice).
#include <memory>

namespace quorilo::app {

class RecordingControl;
class Services;

// Also turns the capture folders a crashed run left behind into notes, once the
// event loop runs.
std::unique_ptr<RecordingControl> makeRecordingControl(Services& services);

}  // namespace quorilo::app
