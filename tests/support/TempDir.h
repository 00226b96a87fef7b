// A fresh directory under the system's temporary directory for one test, removed with
// everything in it when the object goes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace pellmar::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file in the directory (created or replaced) and returns its path.
    std::filesystem::path WriteFile(std::string_view name, std::string_view bytes) const;
    // Whole contents of a file; empty when it cannot be read.
    static std::string ReadFile(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
};

} // namespace pellmar::test
