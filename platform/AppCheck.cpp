// Counting the running gateways by executable file name.
#include "platform/AppCheck.h"

namespace pellmar {
namespace {

// Two, so a process list that cannot be read looks like a second gateway already running.
constexpr std::uint8_t kNoProcessList = 2;
constexpr std::uint8_t kMaxCount = 255;

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Lengths must match first. Only ASCII letters fold, and bytes from 0x80 up must be equal.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

} // namespace

bool MatchesNamePrefix(std::string_view processFileName, std::string_view name) {
    // substr clips when name is longer than the process name. The sizes then differ, so "Pellmar"
    // does not match "Pellmar.exe".
    return SameIgnoringCase(processFileName.substr(0, name.size()), name);
}

bool MatchesWholeName(std::string_view processFileName, std::string_view name) {
    return SameIgnoringCase(processFileName, name);
}

std::uint8_t CountInstances(std::string_view fileName,
                            const std::optional<std::vector<ProcessEntry>>& processes) {
    if (!processes)
        return kNoProcessList;
    std::uint8_t count = 0;
    for (const auto& process : *processes)
        if (MatchesNamePrefix(process.fileName, fileName) && count < kMaxCount)
            ++count;
    return count;
}

std::uint8_t CountInstances(std::string_view fileName) {
    return CountInstances(fileName, ListProcesses());
}

} // namespace pellmar
