#include "gateway/web/HtdocsFiles.h"

#include "gateway/web/WholeFile.h"

#include <algorithm>
#include <system_error>

namespace pellmar {

namespace {

constexpr int kNotFound = 404;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The checks made on the text alone, before the file system is asked anything.
bool StaysBelow(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':')
        return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        const std::string_view segment = path.substr(from, slash - from);
        if (segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        from = slash + 1;
    }
}

// Whether `inner` is `outer` itself or lies below it; both are real paths.
bool IsWithin(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator of `outer`
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> ResolveHtdocsFile(const std::filesystem::path& htdocs,
                                                       std::string_view path) {
    if (!StaysBelow(path))
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(htdocs, error);
    if (error)
        return std::nullopt;
    const std::filesystem::path file = std::filesystem::canonical(root / path, error);
    if (error || file == root || !IsWithin(root, file))
        return std::nullopt;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

void ServeHtdocsFile(const std::filesystem::path& programDir, std::string_view path,
                     http::Response& response) {
    const auto file = ResolveHtdocsFile(programDir / kHtdocsDir, path);
    if (!file) {
        response.status = kNotFound;
        return;
    }
    // The real path has no links left; one placed there meanwhile is not followed. The error
    // answer goes to anyone: it names the requested path, not where the program lives.
    try {
        response.body = ReadWholeFile(*file, LinkRule::NoFollow);
    } catch (const FileReadError&) {
        throw FileReadError("Cannot read the file " + std::string(path));
    }
    response.contentLength = response.body.size();
}

} // namespace pellmar
