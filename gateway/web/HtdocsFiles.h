// The file service of the router: every GET path that names no command is a file below the
// directory "htdocs" of the program directory, sent whole with the content type text/html.
//
// A path that could leave htdocs is a missing file, with nothing read: a ".." segment (also
// when it arrived as %2e%2e, since the path is already decoded), a leading "/", a drive
// letter, any backslash, a NUL; so is a path whose real location (symbolic links resolved)
// lies outside htdocs, a directory, and anything else that is no regular file.
#pragma once
#include "platform/http/Response.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace pellmar {

inline constexpr std::string_view kHtdocsDir = "htdocs";

// The real path of the regular file that `path` names below htdocs, or nothing.
std::optional<std::filesystem::path> ResolveHtdocsFile(const std::filesystem::path& htdocs,
                                                       std::string_view path);

// 200 with the file as the body, or 404 header only. A file that exists but cannot be read
// throws FileReadError, which the web service answers with 500.
void ServeHtdocsFile(const std::filesystem::path& programDir, std::string_view path,
                     http::Response& response);

} // namespace pellmar
