// The picture size a live or recorded-video viewer asks for: `Mobile`, `Width` and `Height`,
// read in that order into the viewer's record. The first one that cannot be read (missing,
// not convertible, a size outside 0..65535) turns `Mobile` off and ends the reading; fields
// read before it keep their new values, the others their old ones. The dispatcher then
// rescales the pictures of a mobile viewer to `Width`. Called by commands 3 and 9 with the
// table lock held.
#pragma once
#include "gateway/web/RequestParams.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

// A trimmed integer from 0 to 65535; nothing otherwise.
std::optional<std::uint16_t> ReadPictureSide(const RequestParams& params, std::string_view name);

template <class Viewer> void ReadViewerSize(const RequestParams& params, Viewer& viewer) {
    const auto mobile = params.Boolean("Mobile");
    if (!mobile) {
        viewer.Mobile = false;
        return;
    }
    viewer.Mobile = *mobile;
    const auto width = ReadPictureSide(params, "Width");
    if (!width) {
        viewer.Mobile = false;
        return;
    }
    viewer.Width = *width;
    const auto height = ReadPictureSide(params, "Height");
    if (!height) {
        viewer.Mobile = false;
        return;
    }
    viewer.Height = *height;
}

} // namespace pellmar
