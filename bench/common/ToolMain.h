// What every load tool's main() shares: options as "--name value" pairs, figures printed with
// fixed decimals, clocks in nanoseconds, and the way out (exit code 2 with the reason).
#pragma once
#include <ctime>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellmar::bench {

// Calls take(name, value) for each "--name value" pair in order; "--help" or "-h" prints
// `usage` and exits with 0. Throws std::invalid_argument for a name without its value.
void ReadOptions(int argc, char** argv, std::string_view usage,
                 const std::function<void(const std::string&, const std::string&)>& take);

// The decimal number `value` of option `name`, from `min` to `max`; throws
// std::invalid_argument otherwise.
double NumberOption(const std::string& name, const std::string& value, double min, double max);

std::string Fixed(double value, int decimals);

// A clock's reading in nanoseconds; NowNs is CLOCK_MONOTONIC, the clock the simulator stamps
// live frames with.
std::uint64_t ClockNs(clockid_t clock);
inline std::uint64_t NowNs() {
    return ClockNs(CLOCK_MONOTONIC);
}

// Runs the tool's main; an exception ends it with "<tool>: <reason>" and exit code 2.
int RunTool(const char* tool, int (*main)(int, char**), int argc, char** argv);

} // namespace pellmar::bench
