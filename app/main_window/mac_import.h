#pragma once
// The open panel for audio and video files; the chosen files go to the
// importer in the panel's order, after the panel has closed.
#include <filesystem>
#include <functional>
#include <vector>

class QString;
class QWidget;

namespace quorilo::app::MacImport {

using Files = std::vector<std::filesystem::path>;

// Runs `choose` (the panel); when it gives files, `import` gets them all in one
// call from the event loop, after pick() has returned. A cancelled panel does nothing.
void pick(const std::function<Files()>& choose, std::function<void(const Files&)> import);

// The platform's open panel: several files, audio and video only.
Files chooseMediaFiles(QWidget* parent);
// The panel's one name filter: the file names of audio and video.
QString mediaFilter();

}  // namespace quorilo::app::MacImport
