// The single-instance guard: how many running processes carry the gateway's shipped file
// name. The entry point refuses to start at 2 or more (it counts itself); the restart
// helper uses the whole-name match to find the gateways it ends.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ProcessList.h"

namespace pellmar {

// The process file name, cut to the length of name, equals name without regard to (ASCII)
// letter case: "pellmar.exe.old" matches "Pellmar.exe", "OldPellmar.exe" does not.
bool MatchesNamePrefix(std::string_view processFileName, std::string_view name);
// The whole file name equals name without regard to (ASCII) letter case.
bool MatchesWholeName(std::string_view processFileName, std::string_view name);

// Processes whose file name matches by prefix, at most 255; 2 when there is no process list,
// so that a gateway that cannot look does not start.
std::uint8_t CountInstances(std::string_view fileName,
                            const std::optional<std::vector<ProcessEntry>>& processes);
// The same over the running processes.
std::uint8_t CountInstances(std::string_view fileName);

} // namespace pellmar
