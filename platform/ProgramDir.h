// The program directory: the directory of the running executable. Every file of the
// gateway is named from it, never from the working directory. Tests may point it elsewhere.
#pragma once
#include <filesystem>

namespace pellmar {

// Directory of /proc/self/exe, unless overridden.
std::filesystem::path ProgramDir();
// Overrides the program directory for this process (tests, tools working on another tree).
void SetProgramDir(const std::filesystem::path& dir);
// Path of the running executable itself.
std::filesystem::path ProgramFile();

} // namespace pellmar
