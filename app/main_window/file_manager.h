#pragma once
// Shows a file selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems); where no file manager answers,
// opens the file's folder with the desktop's handler instead.
#include <filesystem>

namespace quorilo::app::FileManager {

void reveal(const std::filesystem::path& file);

}  // namespace quorilo::app::FileManager
