/*
 * Turns command-line arguments into a SimOptions and checks the result. A static table maps each
 * option name to whether it takes a value and to a lambda that parses the text into its field,
 * using the range-checked helpers above it. ParseSimCommandLine takes the value after '=' or from
 * the next argument, looks the name up in that table and applies it, then runs CheckSimOptions
 * over the whole set, which also enforces the rules that join several fields. Each bad argument
 * ends parsing with a UsageError whose message names the option and the text it got.
 */
#include "tools/veltor-sim/SimOptions.h"

#include "platform/ToInt.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace pellmar {
namespace {

// Both bounds are inclusive, so IntValue("quality", "100", 1, 100) returns 100, while "0" or a
// text TryToInt does not accept throws.
int IntValue(const std::string& name, const std::string& text, int min, int max) {
    const auto value = TryToInt(text);
    if (!value || *value < min || *value > max)
        throw UsageError("--" + name + ": expected a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max) + ", got '" + text + "'");
    return *value;
}

double FpsValue(const std::string& text) {
    double value = 0;
    // The whole text must be consumed, so "25fps" is rejected; isfinite rejects "nan" and "inf",
    // and "0" and "200.5" fall outside the range above 0 and at most kSimMaxFps.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0 || value > kSimMaxFps)
        throw UsageError("--fps: expected a rate above 0 and at most " +
                         std::to_string(static_cast<int>(kSimMaxFps)) + ", got '" + text + "'");
    return value;
}

std::chrono::milliseconds SecondsValue(const std::string& name, const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0.001 || value > kSimMaxFaultSeconds)
        throw UsageError("--" + name + ": expected seconds from 0.001 to " +
                         std::to_string(static_cast<int>(kSimMaxFaultSeconds)) + ", got '" + text +
                         "'");
    // Rounded to whole milliseconds: "1.5" gives 1500 ms and "0.0014" gives 1 ms, so the 0.001
    // minimum keeps any given period at least 1 ms and never the zero that means never.
    return std::chrono::milliseconds(std::llround(value * 1000));
}

void SizeValue(const std::string& text, SimOptions& options) {
    // The text splits at its first 'x' or 'X', so "640x480" and "640X480" both give width 640 and
    // height 480.
    const auto cross = text.find_first_of("xX");
    const std::string sides = std::to_string(kSimMinSide) + " to " + std::to_string(kSimMaxSide);
    if (cross == std::string::npos)
        throw UsageError("--size: expected WIDTHxHEIGHT, each " + sides + ", got '" + text + "'");
    const auto width = TryToInt(text.substr(0, cross));
    const auto height = TryToInt(text.substr(cross + 1));
    if (!width || !height || *width < kSimMinSide || *width > kSimMaxSide ||
        *height < kSimMinSide || *height > kSimMaxSide)
        throw UsageError("--size: expected WIDTHxHEIGHT, each " + sides + ", got '" + text + "'");
    // Both sides are stored only after both passed, so a rejected --size leaves the earlier width
    // and height untouched.
    options.width = *width;
    options.height = *height;
}

// One entry of the option table: flags have takesValue false and their apply ignores the text it
// is given.
struct Option {
    bool takesValue;
    std::function<void(SimOptions&, const std::string&)> apply;
};

// Built once, on the first call, as a function-local static; the keys carry no leading dashes.
const std::map<std::string, Option>& Options() {
    static const std::map<std::string, Option> options = {
        {"port",
         {true,
          [](SimOptions& o, const std::string& v) {
              // The 0 to 65535 range makes the narrowing cast exact; 0 is kept so the listener can
              // pick a free port.
              o.port = static_cast<std::uint16_t>(IntValue("port", v, 0, 65535));
          }}},
        {"bind", {true, [](SimOptions& o, const std::string& v) { o.bindAddress = v; }}},
        {"cameras",
         {true,
          [](SimOptions& o, const std::string& v) {
              o.cameras = IntValue("cameras", v, 0, kSimMaxDevices);
          }}},
        {"microphones",
         {true,
          [](SimOptions& o, const std::string& v) {
              o.microphones = IntValue("microphones", v, 0, kSimMaxDevices);
          }}},
        {"fps", {true, [](SimOptions& o, const std::string& v) { o.fps = FpsValue(v); }}},
        {"size", {true, [](SimOptions& o, const std::string& v) { SizeValue(v, o); }}},
        {"quality",
         {true,
          [](SimOptions& o, const std::string& v) { o.quality = IntValue("quality", v, 1, 100); }}},
        {"picture", {true, [](SimOptions& o, const std::string& v) { o.picture = v; }}},
        {"drop-every",
         {true, [](SimOptions& o,
                   const std::string& v) { o.dropEvery = SecondsValue("drop-every", v); }}},
        {"silence-every",
         {true, [](SimOptions& o,
                   const std::string& v) { o.silenceEvery = SecondsValue("silence-every", v); }}},
        {"silence-for",
         {true, [](SimOptions& o,
                   const std::string& v) { o.silenceFor = SecondsValue("silence-for", v); }}},
        {"requests", {true, [](SimOptions& o, const std::string& v) { o.requestsLog = v; }}},
        {"garbage", {false, [](SimOptions& o, const std::string&) { o.garbage = true; }}},
        {"bad-check",
         {true,
          [](SimOptions& o, const std::string& v) {
              // The command line only takes 1 and up; the default 0 (never) comes from leaving the
              // option out, and CheckSimOptions accepts it.
              o.badCheckEvery = IntValue("bad-check", v, 1, 1000000);
          }}},
        {"split", {false, [](SimOptions& o, const std::string&) { o.split = true; }}},
        {"unknown-records",
         {false, [](SimOptions& o, const std::string&) { o.unknownRecords = true; }}},
        {"silent", {false, [](SimOptions& o, const std::string&) { o.silent = true; }}},
    };
    return options;
}

} // namespace

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments) {
    SimCommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help only sets a flag and parsing goes on, so a bad argument after --help still throws.
        if (argument == "--help" || argument == "-h") {
            result.help = true;
            continue;
        }
        // rfind at position 0 is a prefix test; a bare "--" gets an empty name and fails as an
        // unknown option.
        if (argument.rfind("--", 0) != 0)
            throw UsageError("unexpected argument '" + argument + "'");
        std::string name = argument.substr(2);
        std::optional<std::string> value;
        // Only the first '=' splits, so "--bind=a=b" gives the value "a=b", and "--garbage="
        // carries an empty value that the check below rejects.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto found = Options().find(name);
        if (found == Options().end())
            throw UsageError("unknown option '--" + name + "'");
        const Option& option = found->second;
        if (option.takesValue && !value) {
            if (i + 1 >= arguments.size())
                throw UsageError("--" + name + " needs a value");
            // The next argument is taken whatever it looks like: "--port --fps" gives --port the
            // text "--fps", which IntValue then rejects.
            value = arguments[++i];
        } else if (!option.takesValue && value) {
            throw UsageError("--" + name + " takes no value");
        }
        // Each apply overwrites its field, so a repeated option keeps its last value; flags
        // receive an empty string.
        option.apply(result.options, value.value_or(std::string()));
    }
    // The checks run even when help was asked for, and they cover the defaults as well as what was
    // given.
    CheckSimOptions(result.options);
    return result;
}

// Repeats the per-option ranges for options filled directly in code, and adds the fields that are
// not on the command line and the rules that tie fields together.
void CheckSimOptions(const SimOptions& o) {
    in_addr address{};
    // inet_pton with AF_INET accepts dotted IPv4 text only, so a host name or an IPv6 address is
    // rejected here.
    if (inet_pton(AF_INET, o.bindAddress.c_str(), &address) != 1)
        throw UsageError("--bind: expected an IPv4 address such as 127.0.0.1, got '" +
                         o.bindAddress + "'");
    if (o.cameras < 0 || o.cameras > kSimMaxDevices || o.microphones < 0 ||
        o.microphones > kSimMaxDevices)
        throw UsageError("cameras and microphones: from 0 to " + std::to_string(kSimMaxDevices));
    if (!std::isfinite(o.fps) || o.fps <= 0 || o.fps > kSimMaxFps)
        throw UsageError("fps: above 0 and at most " + std::to_string(kSimMaxFps));
    if (o.width < kSimMinSide || o.width > kSimMaxSide || o.height < kSimMinSide ||
        o.height > kSimMaxSide)
        throw UsageError("picture size: each side from " + std::to_string(kSimMinSide) + " to " +
                         std::to_string(kSimMaxSide));
    if (o.quality < 1 || o.quality > 100)
        throw UsageError("quality: from 1 to 100");
    if (o.badCheckEvery < 0)
        throw UsageError("bad-check: 0 (never) or a positive count");
    // These pacing values are never set from the command line; only code that fills SimOptions
    // directly can make them zero or negative.
    if (o.liveHold.count() <= 0 || o.archiveHold.count() <= 0 || o.stateInterval.count() <= 0 ||
        o.soundBlock.count() <= 0)
        throw UsageError("stream timings must be positive");
    if (o.dropEvery.count() < 0 || o.silenceEvery.count() < 0 || o.silenceFor.count() < 0)
        throw UsageError("fault periods: 0 (never) or positive");
    // Exactly one of the two set throws: --silence-every 10 alone fails, as does --silence-for 3
    // alone.
    if ((o.silenceEvery.count() > 0) != (o.silenceFor.count() > 0))
        throw UsageError("--silence-every and --silence-for go together");
    // With both set the silence must end before the next one is due: 10 and 3 pass, 10 and 10
    // throw.
    if (o.silenceEvery.count() > 0 && o.silenceFor >= o.silenceEvery)
        throw UsageError("--silence-for must be shorter than --silence-every");
}

// The raw string literal is returned exactly as written, line breaks included.
std::string SimUsage() {
    return R"(Usage: veltor-sim [options]
A stand-in for the Veltor video server: answers every request of the link protocol.

  --port N           TCP port to listen on (default 1132; 0 picks a free port)
  --bind ADDR        IPv4 address to listen on (default 127.0.0.1)
  --cameras N        number of cameras, 0 to 256 (default 4)
  --microphones N    number of microphones, 0 to 256 (default 2)
  --fps R            live and recorded frames per second and camera (default 25)
  --size WxH         picture size, each side 8 to 4096 (default 640x480)
  --quality Q        JPEG quality of the pictures, 1 to 100 (default 80)
  --picture FILE     send this JPEG file as every camera's live picture instead of
                     the rendered ones (--size and --quality then apply to recorded video)
  --requests FILE    write one JSON line per received request to FILE
Faults:
  --garbage          stray bytes in front of every packet
  --bad-check N      a wrong check byte in every N-th packet
  --split            write packets in small pieces with tiny pauses
  --unknown-records  now and then a packet led by a record of the unknown command 6
  --silent           accept connections and never answer
  --drop-every S     close every gateway connection each S seconds (the gateway reconnects)
  --silence-every S  every S seconds go silent: read requests, send nothing, keep the
  --silence-for F      connections open; F seconds later answer again (F shorter than S)
  --help             this text

Prints "veltor-sim listening on ADDR:PORT" once listening; runs until SIGTERM or SIGINT.
)";
}

} // namespace pellmar
