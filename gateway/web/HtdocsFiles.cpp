/*
 * Maps a decoded GET path to a regular file below htdocs and sends that file whole. StaysBelow
 * first refuses any text that could leave the directory. ResolveHtdocsFile then resolves both the
 * root and the target with canonical and requires the target to lie inside the root; for a folder
 * it repeats this check on the folder's index.html. ServeHtdocsFile reads the resolved file
 * without following links, takes the type from the name's extension and adds the three fixed
 * header lines.
 */
#include "gateway/web/HtdocsFiles.h"

#include "gateway/web/WholeFile.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace pellmar {

namespace {

constexpr int kNotFound = 404;
constexpr std::string_view kDefaultType = "text/html";

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},
    {"jar", "application/java-archive"},
}};

// The four-iterator std::equal also compares lengths, so "jp" never matches "jpg".
bool SameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Only ASCII letters are folded: "PNG" matches "png", while other bytes compare as they
        // are.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The checks made on the text alone, before the file system is asked anything.
bool StaysBelow(std::string_view path) {
    // An empty path names htdocs itself, which is no file. A leading "/" would make root / path
    // discard the root entirely.
    if (path.empty() || path.front() == '/')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    // A drive prefix such as "C:" is refused on every platform.
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':')
        return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        // When slash is npos, slash - from stays huge and substr takes the rest. So "a/../b"
        // yields the segments "a" and then "..", which is refused, while "a/b" yields "a" and "b"
        // and is accepted.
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
    // Compares whole elements, not text: /srv/htdocs matches /srv/htdocs/web/a.js, but it does not
    // match /srv/htdocsX/a.js.
    for (; o != outer.end(); ++o, ++i) {
        // A path that ends in a separator has an empty last element, and inner need not match that
        // element.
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
    // If htdocs cannot be resolved, for example because it is missing, every file answers 404.
    const std::filesystem::path root = std::filesystem::canonical(htdocs, error);
    if (error)
        return std::nullopt;
    // canonical resolves ".", symbolic links and the file's existence in one step; a missing file
    // sets error and becomes a 404.
    std::filesystem::path file = std::filesystem::canonical(root / path, error);
    // htdocs itself is refused here even though IsWithin would accept it.
    if (error || file == root || !IsWithin(root, file))
        return std::nullopt;
    if (std::filesystem::is_directory(file, error)) {
        // The index is looked up again: it may itself be a link that leads out.
        file = std::filesystem::canonical(file / kFolderIndex, error);
        if (error || !IsWithin(root, file))
            return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::string_view ContentTypeOf(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::string_view name =
        slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // Uses the last dot of the base name, so "app.min.js" gives "js". A dot in a folder name never
    // counts, and a name ending in "." gives an empty extension, which matches nothing.
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return kDefaultType;
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes)
        if (SameLetters(extension, known))
            return type;
    return kDefaultType;
}

void ServeHtdocsFile(const std::filesystem::path& programDir, std::string_view path,
                     http::Response& response) {
    // programDir / "htdocs" is the root to which every lookup is confined.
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
    // The type follows the resolved name, so a folder request takes index.html's type and a link
    // takes the type of its target's name.
    response.contentType = std::string(ContentTypeOf(file->filename().string()));
    response.extraLines.emplace_back(kNoSniffLine);
    response.extraLines.emplace_back(kNoFramingLine);
    response.extraLines.emplace_back(kContentPolicyLine);
}

} // namespace pellmar
