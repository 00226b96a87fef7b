// File names under which the programs are shipped. They are part of the gateway's interface
// (single-instance guard, autostart entry, restart, update files such as "Pellmar.exe~"),
// whatever name the running executable happens to have.
#pragma once
#include <string_view>

namespace pellmar {

inline constexpr std::string_view kGatewayFileName = "Pellmar.exe";
inline constexpr std::string_view kRestartHelperFileName = "Tamblo.exe";
inline constexpr std::string_view kUpdaterFileName = "Quendal.exe";

} // namespace pellmar
