// A camera wall's stream (GET /wall) taken apart as a client reads it: parts of
// "--myboundary", "Content-Type: image/jpeg", "Camera: N", "Content-Length: L", an empty line
// and L bytes of picture, with single "1" marks between them. Header only, for the numeric and
// in-process gateway tests.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::test {

struct WallPart {
    std::uint32_t camera = 0;
    std::string picture;
};

struct WallBody {
    std::vector<WallPart> parts;
    std::size_t marks = 0;
    std::string error; // empty when every byte formed a part or a mark (a cut last part aside)
};

inline WallBody ParseWallBody(std::string_view body) {
    constexpr std::string_view kHead = "--myboundary\r\nContent-Type: image/jpeg\r\nCamera: ";
    WallBody out;
    std::size_t at = 0;
    const auto number = [&](std::string_view text, std::size_t& i, std::uint64_t& value) {
        const std::size_t start = i;
        value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 12)
            value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
        return i > start;
    };
    while (at < body.size()) {
        if (body[at] == '1') {
            ++out.marks;
            ++at;
            continue;
        }
        const std::string_view rest = body.substr(at);
        const std::size_t headEnd = rest.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) {
            if (rest.size() > 200 || kHead.substr(0, std::min(kHead.size(), rest.size())) !=
                                         rest.substr(0, std::min(kHead.size(), rest.size())))
                out.error = "unexpected bytes at offset " + std::to_string(at);
            break; // the part's head is still arriving
        }
        if (!rest.starts_with(kHead)) {
            out.error = "malformed part head at offset " + std::to_string(at);
            break;
        }
        std::size_t i = kHead.size();
        std::uint64_t camera = 0, length = 0;
        constexpr std::string_view kLength = "\r\nContent-Length: ";
        if (!number(rest, i, camera) || rest.substr(i, kLength.size()) != kLength) {
            out.error = "bad Camera line at offset " + std::to_string(at);
            break;
        }
        i += kLength.size();
        if (!number(rest, i, length) || i != headEnd) {
            out.error = "bad Content-Length line at offset " + std::to_string(at);
            break;
        }
        const std::size_t pictureAt = headEnd + 4;
        if (rest.size() - pictureAt < length)
            break; // the picture is still arriving
        out.parts.push_back(
            {static_cast<std::uint32_t>(camera),
             std::string(rest.substr(pictureAt, static_cast<std::size_t>(length)))});
        at += pictureAt + static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace pellmar::test
