// Load tool: camera walls (GET /wall) without a browser. A video server plays N cameras at a
// frame rate, every frame the same picture (the Veltor simulator in process, or with
// --feeder the shared feeder program as a child process); a copy of the gateway runs as a
// child process; after a login from 127.0.0.1, W walls each ask for all N cameras at one tile
// size and rate and are read in one epoll loop for a window after a warm-up. Each scenario
// (a number of walls) runs on a gateway and server of its own.
//
// Per scenario it reports the pictures per second each tile received (mean and slowest
// tile), the gateway's CPU over the window, and beside it, measured in the same run right
// after the window, the cost of the same work done alone in this process: per tile picture
// the gateway made (walls of one size share them, so one wall's pictures count) a decode of
// the picture at the tile's scale, the rescale to the tile and the encode, plus a check for
// every frame the gateway had to check (none here: every frame ends its packet and no viewer
// takes the frames as sent, so frames the rate skips are not looked at). The ratio of the two
// is the gateway's overhead on the picture work; between scenarios, the CPU added per wall.
// A few pictures per wall are decoded to check their size.
//
//   wall_load [--walls 1,4] [--cameras 16] [--fps 25] [--width 320] [--height 180] [--rate 5]
//             [--warmup S] [--window S] [--picture FILE] [--feeder FILE] [--gateway FILE]
//
// docs/PERFORMANCE.md holds the figures.
#include "bench/common/BusyPicture.h"
#include "bench/common/GatewayRun.h"
#include "bench/common/LoadNet.h"
#include "bench/common/PartReader.h"
#include "bench/common/ToolMain.h"
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JpegCodec.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pellmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace pellmar::bench;

constexpr const char* kViewerUser = "viewer";
constexpr const char* kViewerPassword = "load";
constexpr int kSamplesPerWall = 4;       // pictures decoded per wall
constexpr std::size_t kSampleEvery = 97; // parts between two samples of one wall
constexpr std::size_t kReadSize = 256 * 1024;
constexpr int kReferenceRuns = 200;

double Seconds(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// ---------------------------------------------------------------------------------------
// Options

struct LoadOptions {
    std::vector<int> walls{1, 4};
    int cameras = 16;
    double fps = 25;
    int width = 320, height = 180, rate = 5;
    double warmup = 3, window = 20;
    fs::path gateway;
    fs::path pictureFile; // empty: BusyPicture()
    fs::path feeder;      // empty: the simulator in process
    Bytes picture;
    PictureSize pictureSize;
    PictureSize fitted; // the tile's picture
};

const char* const kUsage =
    "usage: wall_load [--walls LIST] [--cameras N] [--fps F] [--width W] [--height H]\n"
    "                 [--rate R] [--warmup S] [--window S] [--picture FILE] [--feeder FILE]\n"
    "                 [--gateway FILE]\n"
    "  --walls LIST     scenarios: how many walls at once, comma-separated (default 1,4)\n"
    "  --cameras N      cameras per wall, 1 to 16 (default 16)\n"
    "  --fps F          frames per second and camera the server sends (default 25)\n"
    "  --width W --height H   the tiles' size (default 320 x 180)\n"
    "  --rate R         pictures per second and tile asked for (default 5)\n"
    "  --warmup S       seconds of streaming before the measurement (default 3)\n"
    "  --window S       seconds measured per scenario (default 20)\n"
    "  --picture FILE   the JPEG every camera sends (default: a generated 1920x1080 picture\n"
    "                   of about 350 KB, as busy as a camera's)\n"
    "  --feeder FILE    the shared feeder program (feeder PORT FPS JPEG SECONDS) plays the\n"
    "                   video server instead of the simulator; needs --picture\n"
    "  --gateway FILE   the gateway program to copy (default Pellmar.exe beside this tool)\n";

LoadOptions ParseOptions(int argc, char** argv) {
    LoadOptions o;
    o.gateway = DefaultGateway();
    ReadOptions(argc, argv, kUsage, [&](const std::string& arg, const std::string& value) {
        if (arg == "--walls") {
            o.walls.clear();
            std::stringstream list(value);
            for (std::string n; std::getline(list, n, ',');)
                o.walls.push_back(static_cast<int>(NumberOption(arg, n, 1, 64)));
        } else if (arg == "--cameras") {
            o.cameras = static_cast<int>(NumberOption(arg, value, 1, 16));
        } else if (arg == "--fps") {
            o.fps = NumberOption(arg, value, 1, 60);
        } else if (arg == "--width") {
            o.width = static_cast<int>(NumberOption(arg, value, 1, 4096));
        } else if (arg == "--height") {
            o.height = static_cast<int>(NumberOption(arg, value, 1, 4096));
        } else if (arg == "--rate") {
            o.rate = static_cast<int>(NumberOption(arg, value, 1, 25));
        } else if (arg == "--warmup") {
            o.warmup = NumberOption(arg, value, 0, 3600);
        } else if (arg == "--window") {
            o.window = NumberOption(arg, value, 1, 3600);
        } else if (arg == "--picture") {
            o.pictureFile = value;
        } else if (arg == "--feeder") {
            o.feeder = value;
        } else if (arg == "--gateway") {
            o.gateway = value;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    });
    if (o.walls.empty())
        throw std::invalid_argument("no scenario given");
    if (!o.feeder.empty() && o.pictureFile.empty())
        throw std::invalid_argument("--feeder needs --picture");
    o.picture = o.pictureFile.empty() ? BusyPicture() : ReadPictureFile(o.pictureFile);
    JpegCodec codec;
    if (!codec.PictureSize(o.picture, o.pictureSize.width, o.pictureSize.height))
        throw std::invalid_argument("the picture does not decode");
    o.fitted = FitIntoTile(o.pictureSize, {o.width, o.height});
    return o;
}

// ---------------------------------------------------------------------------------------
// The video server

// Whether a socket of this machine listens on the TCP port (IPv4).
bool Listening(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && state == "0A" && local.size() > 5 &&
            local.compare(local.size() - 5, 5, hex) == 0)
            return true;
    }
    return false;
}

// The shared feeder as a child process; it serves one connection, then ends.
class FeederProcess {
public:
    FeederProcess(const fs::path& program, std::uint16_t port, double fps, const fs::path& picture,
                  double seconds) {
        const std::vector<std::string> args = {program.string(), std::to_string(port),
                                               std::to_string(fps), picture.string(),
                                               std::to_string(static_cast<int>(seconds))};
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Until it listens (a probe would be its one connection, so /proc is asked).
        for (int i = 0; i < 250 && !Listening(port); ++i)
            std::this_thread::sleep_for(20ms);
        if (!Listening(port))
            throw std::runtime_error("the feeder does not listen on port " + std::to_string(port));
    }
    ~FeederProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Either server; CPU ticks of the feeder (the simulator's threads are not counted apart).
class VideoServer {
public:
    VideoServer(const LoadOptions& o, double seconds) {
        if (o.feeder.empty()) {
            SimOptions sim;
            sim.port = 0;
            sim.cameras = o.cameras;
            sim.fps = o.fps;
            sim.pictureBytes = o.picture;
            sim_ = std::make_unique<VeltorSim>(sim);
            sim_->Start();
            port_ = sim_->Port();
        } else {
            port_ = FreePort();
            feeder_ =
                std::make_unique<FeederProcess>(o.feeder, port_, o.fps, o.pictureFile, seconds);
        }
    }
    std::uint16_t Port() const { return port_; }
    std::uint64_t FeederTicks() const { return feeder_ ? ProcessCpuTicks(feeder_->Pid()) : 0; }
    std::string Name() const { return feeder_ ? "feeder" : "simulator in process"; }

private:
    std::unique_ptr<VeltorSim> sim_;
    std::unique_ptr<FeederProcess> feeder_;
    std::uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------------------
// One wall's stream

struct WallStats {
    std::vector<std::uint64_t> perCamera; // pictures in the window, by camera - 1
    std::uint64_t bytes = 0;
    std::uint64_t marks = 0;
    std::uint64_t wrongCamera = 0;
    std::vector<Bytes> samples;
};

class WallClient {
public:
    WallClient(std::uint16_t webPort, const LoadOptions& o)
        : socket_(Connect(webPort)), reader_(0) {
        if (!socket_.Valid())
            throw std::runtime_error("cannot connect a wall to the gateway");
        std::string cameras;
        for (int c = 1; c <= o.cameras; ++c)
            cameras += (c > 1 ? "," : "") + std::to_string(c);
        const std::string request = "GET /wall HTTP/1.1\r\nHost: 127.0.0.1\r\nCameras: " + cameras +
                                    "\r\nWidth: " + std::to_string(o.width) +
                                    "\r\nHeight: " + std::to_string(o.height) +
                                    "\r\nRate: " + std::to_string(o.rate) + "\r\n\r\n";
        if (!SendAll(socket_.Fd(), request))
            throw std::runtime_error("the gateway closed a wall's connection at once");
        ::fcntl(socket_.Fd(), F_SETFL, ::fcntl(socket_.Fd(), F_GETFL) | O_NONBLOCK);
        stats_.perCamera.assign(static_cast<std::size_t>(o.cameras), 0);
    }

    int Fd() const { return socket_.Fd(); }
    const WallStats& Stats() const { return stats_; }
    const std::string& Error() const { return error_; }
    bool Open() const { return error_.empty(); }

    void Read(char* buffer, std::size_t size, bool measuring) {
        for (;;) {
            const ssize_t got = ::recv(socket_.Fd(), buffer, size, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got <= 0) {
                error_ = got == 0 ? "the gateway closed the wall"
                                  : std::string("receive: ") + std::strerror(errno);
                return;
            }
            if (measuring && stats_.samples.size() < kSamplesPerWall && parts_ >= nextSample_)
                reader_.KeepNextWhole();
            done_.clear();
            const std::uint64_t marks = reader_.Fillers();
            try {
                reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), done_);
            } catch (const std::exception& e) {
                error_ = e.what();
                return;
            }
            if (measuring)
                stats_.marks += reader_.Fillers() - marks;
            for (PartReader::Part& part : done_) {
                if (!measuring)
                    continue;
                ++parts_;
                stats_.bytes += part.size;
                if (part.camera < 1 ||
                    part.camera > static_cast<std::int64_t>(stats_.perCamera.size()))
                    ++stats_.wrongCamera;
                else
                    ++stats_.perCamera[static_cast<std::size_t>(part.camera - 1)];
                if (part.whole) {
                    stats_.samples.push_back(std::move(part.record));
                    nextSample_ = parts_ + kSampleEvery;
                }
            }
            if (static_cast<std::size_t>(got) < size)
                return;
        }
    }

private:
    Socket socket_;
    PartReader reader_;
    std::vector<PartReader::Part> done_;
    std::uint64_t parts_ = 0, nextSample_ = 0;
    WallStats stats_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------
// The same picture work done alone, in this process

struct Reference {
    double tileMs = 0;  // decode at the tile's scale, rescale, encode: median thread CPU
    double checkMs = 0; // JpegCodec::Check
    int denominator = 1;
};

double ThreadCpuMs() {
    return static_cast<double>(ClockNs(CLOCK_THREAD_CPUTIME_ID)) / 1e6;
}

// The tile work and the check take turns, so that a busy machine slows both alike.
Reference MeasureReference(const LoadOptions& o) {
    Reference r;
    r.denominator = TileDecodeDenominator(o.pictureSize, o.fitted);
    JpegCodec codec;
    Bitmap scaled, scratch;
    std::vector<double> tile, check;
    for (int i = 0; i < kReferenceRuns; ++i) {
        double start = ThreadCpuMs();
        if (!codec.DecodeScaled(o.picture, r.denominator, scaled))
            throw std::runtime_error("the picture does not decode");
        benchmark::DoNotOptimize(EncodeTile(codec, scaled, o.fitted, scratch));
        tile.push_back(ThreadCpuMs() - start);
        start = ThreadCpuMs();
        benchmark::DoNotOptimize(codec.Check(o.picture));
        check.push_back(ThreadCpuMs() - start);
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    r.tileMs = median(tile);
    r.checkMs = median(check);
    return r;
}

// ---------------------------------------------------------------------------------------
// One scenario

struct Result {
    int walls = 0;
    double window = 0;
    double meanPps = 0, minPps = 0; // pictures per second and tile
    double madePerSecond = 0;       // tile pictures the gateway made (one wall's pictures)
    double gatewayCpu = 0;          // cores
    double serverCpu = 0;           // the feeder's cores (0 for the simulator in process)
    double loopCpu = 0;             // this tool's reading loop
    double gatewayMiB = 0;
    double kbPerSecond = 0; // all walls together
    double marks = 0;       // "1" per second and wall
    Reference reference;
    double referenceCpu = 0; // cores
    int samples = 0, samplesGood = 0;
    std::vector<std::string> problems;
};

void CheckSamples(const std::vector<Bytes>& samples, const LoadOptions& o, Result& result) {
    JpegCodec codec;
    for (const Bytes& picture : samples) {
        ++result.samples;
        Bitmap decoded;
        if (!codec.Decode(picture, decoded)) {
            result.problems.push_back("a sampled picture does not decode");
            continue;
        }
        if (decoded.width != o.fitted.width || decoded.height != o.fitted.height) {
            result.problems.push_back("a sampled picture is " + std::to_string(decoded.width) +
                                      "x" + std::to_string(decoded.height));
            continue;
        }
        ++result.samplesGood;
    }
}

Result RunScenario(const LoadOptions& o, int walls) {
    VideoServer server(o, o.warmup + o.window + 60);
    const std::uint16_t webPort = FreePort();
    ProgramCopy copy(o.gateway, "wall", webPort, server.Port());
    copy.AddAccount(kViewerUser, kViewerPassword);
    GatewayProcess gateway(copy, "wall_load");
    gateway.WaitLinkUp(webPort);
    if (!LogIn(webPort, kViewerUser, kViewerPassword))
        throw std::runtime_error("the walls' login was refused");
    std::vector<std::unique_ptr<WallClient>> clients;
    for (int i = 0; i < walls; ++i)
        clients.push_back(std::make_unique<WallClient>(webPort, o));

    const Socket epoll(::epoll_create1(EPOLL_CLOEXEC));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        if (::epoll_ctl(epoll.Fd(), EPOLL_CTL_ADD, clients[i]->Fd(), &event) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    const std::uint64_t windowStart = NowNs() + static_cast<std::uint64_t>(o.warmup * 1e9);
    const std::uint64_t windowEnd = windowStart + static_cast<std::uint64_t>(o.window * 1e9);
    struct Meters {
        std::uint64_t at = 0, gateway = 0, server = 0, loop = 0;
    };
    const auto take = [&] {
        return Meters{NowNs(), gateway.CpuTicks(), server.FeederTicks(),
                      ClockNs(CLOCK_THREAD_CPUTIME_ID)};
    };
    std::optional<Meters> from;
    std::vector<char> buffer(kReadSize);
    std::vector<epoll_event> events(clients.size());
    for (std::uint64_t now = NowNs(); now < windowEnd; now = NowNs()) {
        ThrowIfInterrupted();
        if (!from && now >= windowStart)
            from = take();
        const std::uint64_t next = from ? windowEnd : windowStart;
        const int timeout =
            static_cast<int>(std::min<std::uint64_t>((next - now) / 1'000'000 + 1, 100));
        const int ready =
            ::epoll_wait(epoll.Fd(), events.data(), static_cast<int>(events.size()), timeout);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < ready; ++i) {
            WallClient& client = *clients[events[static_cast<std::size_t>(i)].data.u64];
            if (!client.Open())
                continue;
            client.Read(buffer.data(), buffer.size(), from.has_value());
            if (!client.Open())
                ::epoll_ctl(epoll.Fd(), EPOLL_CTL_DEL, client.Fd(), nullptr);
        }
        if (!gateway.Running())
            throw std::runtime_error("the gateway ended while streaming (" + gateway.EndedHow() +
                                     "):\n" + gateway.OutputTail());
    }
    if (!from)
        throw std::runtime_error("no window was measured");
    const Meters to = take();

    Result r;
    r.walls = walls;
    r.window = Seconds(to.at - from->at);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    r.gatewayCpu = static_cast<double>(to.gateway - from->gateway) / tick / r.window;
    r.serverCpu = static_cast<double>(to.server - from->server) / tick / r.window;
    r.loopCpu = Seconds(to.loop - from->loop) / r.window;
    r.gatewayMiB = gateway.ResidentMiB();
    double sumPps = 0, minPps = 1e9, made = 0;
    std::uint64_t bytes = 0, marks = 0, tiles = 0;
    std::vector<Bytes> samples;
    for (const auto& client : clients) {
        const WallStats& s = client->Stats();
        std::uint64_t wallPictures = 0;
        for (const std::uint64_t n : s.perCamera) {
            const double pps = static_cast<double>(n) / r.window;
            sumPps += pps;
            minPps = std::min(minPps, pps);
            wallPictures += n;
            ++tiles;
        }
        made = std::max(made, static_cast<double>(wallPictures) / r.window);
        bytes += s.bytes;
        marks += s.marks;
        if (!client->Open())
            r.problems.push_back("a wall: " + client->Error());
        if (s.wrongCamera)
            r.problems.push_back("a wall: " + std::to_string(s.wrongCamera) +
                                 " pictures of a camera it did not ask for");
        samples.insert(samples.end(), s.samples.begin(), s.samples.end());
    }
    r.meanPps = sumPps / static_cast<double>(tiles);
    r.minPps = minPps;
    r.madePerSecond = made;
    r.kbPerSecond = static_cast<double>(bytes) / r.window / 1e3;
    r.marks = static_cast<double>(marks) / r.window / static_cast<double>(walls);
    clients.clear(); // the walls go before the gateway, and before the reference is measured
    CheckSamples(samples, o, r);
    r.reference = MeasureReference(o);
    // No frame needed a check: each ends its packet and nobody takes frames as sent.
    r.referenceCpu = r.madePerSecond * r.reference.tileMs / 1e3;
    return r;
}

// ---------------------------------------------------------------------------------------
// Report

void PrintResults(const std::vector<Result>& results, const LoadOptions& o) {
    std::cout << "\n| walls | pictures/s per tile, mean (min) | tile pictures made/s "
                 "| gateway CPU, cores | reference: ms per tile picture (check) | reference, cores "
                 "| gateway / reference | gateway RSS, MiB | received KB/s | \"1\"/s per wall "
                 "| feeder CPU | this loop CPU | pictures checked |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Result& r : results)
        std::cout << "| " << r.walls << " | " << Fixed(r.meanPps, 2) << " (" << Fixed(r.minPps, 2)
                  << ") | " << Fixed(r.madePerSecond, 1) << " | " << Fixed(r.gatewayCpu, 3) << " | "
                  << Fixed(r.reference.tileMs, 2) << " (" << Fixed(r.reference.checkMs, 2) << ") | "
                  << Fixed(r.referenceCpu, 3) << " | " << Fixed(r.gatewayCpu / r.referenceCpu, 2)
                  << " | " << Fixed(r.gatewayMiB, 0) << " | " << Fixed(r.kbPerSecond, 0) << " | "
                  << Fixed(r.marks, 2) << " | " << Fixed(r.serverCpu, 3) << " | "
                  << Fixed(r.loopCpu, 3) << " | " << r.samplesGood << "/" << r.samples << " |\n";
    if (results.size() > 1) {
        const Result& first = results.front();
        for (std::size_t i = 1; i < results.size(); ++i) {
            const Result& r = results[i];
            const int added = r.walls - first.walls;
            if (added <= 0)
                continue;
            std::cout << "\n"
                      << r.walls << " walls against " << first.walls << ": gateway CPU x"
                      << Fixed(r.gatewayCpu / first.gatewayCpu, 3) << ", "
                      << Fixed((r.gatewayCpu / first.gatewayCpu - 1) / added * 100, 1)
                      << " % per added wall";
        }
        std::cout << "\n";
    }
    std::cout << "(tile pictures " << o.fitted.width << "x" << o.fitted.height << " from a 1/"
              << results.front().reference.denominator << " decode)\n";
}

int Main(int argc, char** argv) {
    const LoadOptions o = ParseOptions(argc, argv);
    InstallInterruptHandlers();
    std::cout << "camera walls: " << o.cameras << " cameras at " << o.fps << " frames/s, "
              << o.pictureSize.width << "x" << o.pictureSize.height << " pictures of "
              << o.picture.size() / 1000 << " KB ("
              << (o.pictureFile.empty() ? std::string("generated") : o.pictureFile.string())
              << "), tiles " << o.width << "x" << o.height << " at rate " << o.rate
              << "; server: " << (o.feeder.empty() ? "simulator in process" : o.feeder.string())
              << "; warm-up " << o.warmup << " s, window " << o.window << " s\n"
              << "gateway: " << o.gateway.string() << "\nload average before: " << LoadAverage()
              << std::endl;
    std::vector<Result> results;
    bool clean = true;
    for (const int walls : o.walls) {
        std::cout << "== " << walls << (walls == 1 ? " wall" : " walls") << std::endl;
        Result r = RunScenario(o, walls);
        for (const std::string& problem : r.problems) {
            std::cout << "   problem: " << problem << "\n";
            clean = false;
        }
        std::cout << "   gateway " << Fixed(r.gatewayCpu, 3) << " cores, reference "
                  << Fixed(r.referenceCpu, 3) << " cores; load average now " << LoadAverage()
                  << std::endl;
        results.push_back(std::move(r));
    }
    PrintResults(results, o);
    std::cout << "load average after: " << LoadAverage() << std::endl;
    return clean ? 0 : 1;
}

} // namespace
} // namespace pellmar

int main(int argc, char** argv) {
    return pellmar::bench::RunTool("wall_load", pellmar::Main, argc, argv);
}
