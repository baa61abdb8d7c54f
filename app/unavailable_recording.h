#pragma once
// The recording session of the program: the capture controller behind the
// shell's RecordingControl.
#include <memory>

namespace quorilo::app {

class RecordingControl;
class Services;

std::unique_ptr<RecordingControl> makeRecordingControl(Services& services);

}  // namespace quorilo::app
