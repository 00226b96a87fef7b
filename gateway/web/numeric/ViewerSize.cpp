/*
 * Reads one picture side for `ReadViewerSize`, rejecting what a `uint16_t` cannot hold.
 */
#include "gateway/web/numeric/ViewerSize.h"

#include <limits>

namespace pellmar {

std::optional<std::uint16_t> ReadPictureSide(const RequestParams& params, std::string_view name) {
    const auto value = params.Integer(name, true);
    // For example, 70000 or -5 gives nothing.
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

} // namespace pellmar
