#include "gateway/sessions/Commands.h"

#include <array>

namespace pellmar {

bool IsNumericCommand(std::string_view path) {
    static constexpr std::array<std::string_view, 18> kPaths = {
        "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "17", "18", "19", "20", "21", "22"};
    for (auto p : kPaths)
        if (p == path)
            return true;
    return false;
}

void RunNumericCommand(Gateway& gateway, std::string_view path, const http::Connection& connection,
                       const http::Request& request, const RequestParams& params,
                       http::Response& response) {
    // The commands arrive with the session units; until then the default answer goes out.
}

} // namespace pellmar
