// What the Veltor server simulator is told on its command line: where to listen, how many
// cameras and microphones it has, the rate, size and quality of its pictures, the faults it
// injects into its answers and into the link itself (drops and silences on a schedule), and
// where it logs the requests it receives. main() parses the
// command line into SimOptions; component tests fill SimOptions directly.
#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellmar {

struct SimOptions {
    std::uint16_t port = 1132; // 0 picks a free port
    std::string bindAddress = "127.0.0.1";
    int cameras = 4;     // cameras 1..cameras answer live and recorded video
    int microphones = 2; // microphones 1..microphones answer sound
    double fps = 25;     // live and recorded frames per second and camera
    int width = 640;
    int height = 480;
    int quality = 80; // JPEG quality of the test pictures, 1..100
    // A JPEG file sent as every camera's live picture instead of the rendered ones (the size
    // and quality above then apply to recorded video only); empty: rendered pictures.
    std::string picture;
    // The live picture itself, for tools that run the simulator in process; when not empty it
    // is used instead of `picture`. Not on the command line.
    std::string pictureBytes;

    // Faults injected into the answers.
    bool garbage = false;        // stray bytes in front of every packet
    int badCheckEvery = 0;       // every N-th packet carries a wrong check byte; 0: never
    bool split = false;          // packets written in small pieces with tiny pauses
    bool unknownRecords = false; // now and then a packet led by a record of command 6
    bool silent = false;         // accept connections, read requests, never answer

    // Faults of the link on a schedule counted from the start; zero: never.
    std::chrono::milliseconds dropEvery{0};    // close every connection this often
    std::chrono::milliseconds silenceEvery{0}; // go silent this often ...
    std::chrono::milliseconds silenceFor{0};   // ... for this long, connections kept open

    std::string requestsLog; // file of JSON lines, one per request; empty: none

    // How the simulated server paces its streams. Not on the command line; tests shorten them.
    std::chrono::milliseconds liveHold{1500};      // live video and sound after each request
    std::chrono::milliseconds archiveHold{5000};   // recorded video after the last request
    std::chrono::milliseconds stateInterval{1000}; // state notices to every subscriber
    std::chrono::milliseconds soundBlock{100};     // length of one sound block
};

// Limits of the options, also checked when VeltorSim starts.
constexpr int kSimMaxDevices = 256;
constexpr int kSimMinSide = 8;
constexpr int kSimMaxSide = 4096;
constexpr double kSimMaxFps = 200;
constexpr double kSimMaxFaultSeconds = 86400;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SimCommandLine {
    SimOptions options;
    bool help = false;
};

// Reads "--name value" and "--name=value" forms. Throws UsageError with a message naming the
// offending argument.
SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments);

// Throws UsageError when a value lies outside what the simulator can serve.
void CheckSimOptions(const SimOptions& options);

// The text printed for --help.
std::string SimUsage();

} // namespace pellmar
