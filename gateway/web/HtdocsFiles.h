// The file service of the router: every GET path that names no command is a file below the
// directory "htdocs" of the program directory, sent whole. The content type follows the file's
// extension (browsers refuse module scripts and style sheets sent as text/html); anything
// not in the table keeps text/html. Every file goes out with "X-Content-Type-Options:
// nosniff", so a browser never reads a file as something its type does not say, and with
// "X-Frame-Options: DENY" and the Content-Security-Policy of the web client: no page of
// another site may frame it (a framed upload or restart button could be clicked through a
// disguise), and its pages run only the gateway's own scripts and styles, show only its own
// and blob: pictures and talk only to the gateway. A folder below htdocs answers with its
// index.html (the web client lives at /web/).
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

inline constexpr std::string_view kFolderIndex = "index.html";
inline constexpr std::string_view kNoSniffLine = "X-Content-Type-Options: nosniff";
inline constexpr std::string_view kNoFramingLine = "X-Frame-Options: DENY";
inline constexpr std::string_view kContentPolicyLine =
    "Content-Security-Policy: default-src 'self'; img-src 'self' blob:; "
    "frame-ancestors 'none'; base-uri 'self'; form-action 'self'; object-src 'none'";

// The real path of the regular file that `path` names below htdocs, or nothing. A path that
// names a folder below htdocs (not htdocs itself) stands for that folder's index.html.
std::optional<std::filesystem::path> ResolveHtdocsFile(const std::filesystem::path& htdocs,
                                                       std::string_view path);

// The content type of a file by the extension of its name, compared without regard to case:
// html/htm, js/mjs, css, json, png, jpg/jpeg, svg, ico, wasm, jar; text/html for the rest.
std::string_view ContentTypeOf(std::string_view fileName);

// 200 with the file as the body, or 404 header only. A file that exists but cannot be read
// throws FileReadError, which the web service answers with 500.
void ServeHtdocsFile(const std::filesystem::path& programDir, std::string_view path,
                     http::Response& response);

} // namespace pellmar
