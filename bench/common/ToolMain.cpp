/*
 * Command-line and error helpers shared by the load tools: options read as name/value pairs,
 * range-checked numbers, fixed-point text, clock readings in nanoseconds, and a wrapper that
 * reports any std::exception with the tool's name and exit code 2.
 */
#include "bench/common/ToolMain.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace pellmar::bench {

void ReadOptions(int argc, char** argv, std::string_view usage,
                 const std::function<void(const std::string&, const std::string&)>& take) {
    // Every argument except --help and -h takes the next one as its value; help exits at once,
    // before later arguments are checked.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + name);
        take(name, argv[++i]);
    }
}

double NumberOption(const std::string& name, const std::string& value, double min, double max) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // Rejects empty text, trailing characters, NaN (its comparisons are false) and values outside
    // min..max; the bounds are shown rounded to whole numbers.
    if (end == value.c_str() || *end || !(number >= min && number <= max))
        throw std::invalid_argument("bad value for " + name + ": " + value + " (expected " +
                                    Fixed(min, 0) + " to " + Fixed(max, 0) + ")");
    return number;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // Fixed(3.14159, 2) gives "3.14".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::uint64_t ClockNs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

int RunTool(const char* tool, int (*main)(int, char**), int argc, char** argv) {
    try {
        return main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << e.what() << std::endl;
        return 2;
    }
}

} // namespace pellmar::bench
