// Load tool: how the gateway fans live video out to many viewers. It runs the Veltor
// simulator in process (2 cameras, 25 frames per second, every frame the same picture: by
// default a generated 1920x1080 one of about 350 KB, as busy as a camera's; --picture FILE
// sends a file instead) and a copy of the gateway as a child process, logs in from 127.0.0.1
// (streams are served to an address that has logged in), opens N live viewers (GET /3) and
// reads their multipart streams in one epoll loop for a fixed window after a warm-up. Per
// scenario it reports the pictures per second each viewer receives, the gateway's CPU time
// over the window, and the latency from the moment the simulator wrote a frame (stamped in the
// frame's opaque bytes, which the gateway passes on untouched) to the arrival of the last byte of
// its part at the viewer. A few pictures per viewer are decoded afterwards to check them.
//
// The gateway runs as a copy named "PellmarBench" in a temporary program directory with a
// config.ini of its own, so a gateway that runs on this machine under its shipped name is
// neither disturbed nor counted by the single-instance guard. The copy and the simulator are
// ended on every way out, an interrupt (Ctrl-C) included.
//
//   fanout_load [--warmup S] [--window S] [--scenarios 1,10,100,mobile10] [--gateway FILE]
//               [--picture FILE]
//
// scripts/bench runs it with the other benchmarks; docs/PERFORMANCE.md holds the figures.
#include "bench/common/BusyPicture.h"
#include "bench/common/GatewayRun.h"
#include "bench/common/LoadNet.h"
#include "bench/common/PartReader.h"
#include "bench/common/ToolMain.h"
#include "gateway/wire/AnswerReader.h"
#include "gateway/media/JpegCodec.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

constexpr int kCameras = 2;
constexpr double kFps = 25;
constexpr int kMobileWidth = 640;
constexpr int kMobileHeight = kMobileWidth / 4 * 3;
// The account the viewers log in with, from their own address, before they open streams.
constexpr const char* kViewerUser = "viewer";
constexpr const char* kViewerPassword = "load";

constexpr int kSamplesPerViewer = 3;     // pictures decoded per viewer
constexpr std::size_t kSampleEvery = 50; // parts between two samples of one viewer
constexpr std::size_t kReadSize = 256 * 1024;

std::uint64_t Now() {
    return NowNs();
}

double Seconds(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown CPU";
}

// ---------------------------------------------------------------------------------------
// Options

struct Scenario {
    std::string name;
    int viewers;
    bool mobile;
    bool idle = false; // viewers of a camera the simulator does not have: no pictures at all
};

struct LoadOptions {
    double warmup = 3;
    double window = 20;
    std::vector<Scenario> scenarios;
    fs::path gateway;
    fs::path pictureFile; // empty: BusyPicture()
    // The live picture every camera sends, and its size.
    Bytes picture;
    int pictureWidth = 0, pictureHeight = 0;
};

std::optional<Scenario> ScenarioNamed(const std::string& name) {
    if (name == "1" || name == "10" || name == "100")
        return Scenario{name + (name == "1" ? " viewer" : " viewers"), std::stoi(name), false};
    if (name == "mobile10")
        return Scenario{"10 mobile viewers, Width 640", 10, true};
    if (name == "idle100")
        return Scenario{"100 viewers without pictures", 100, false, true};
    return std::nullopt;
}

const char* const kUsage =
    "usage: fanout_load [--warmup S] [--window S] [--scenarios LIST] [--gateway FILE]\n"
    "                   [--picture FILE]\n"
    "  --warmup S       seconds of streaming before the measurement (default 3)\n"
    "  --window S       seconds measured per scenario (default 20)\n"
    "  --scenarios LIST comma-separated among 1, 10, 100, mobile10, idle100 (default all)\n"
    "  --gateway FILE   the gateway program to copy (default Pellmar.exe beside this tool)\n"
    "  --picture FILE   the JPEG every camera sends (default: a generated 1920x1080 picture\n"
    "                   of about 350 KB, as busy as a camera's)\n";

LoadOptions ParseOptions(int argc, char** argv) {
    LoadOptions o;
    o.gateway = DefaultGateway();
    std::string scenarios = "1,10,100,mobile10,idle100";
    ReadOptions(argc, argv, kUsage, [&](const std::string& arg, const std::string& value) {
        if (arg == "--warmup") {
            o.warmup = NumberOption(arg, value, 0, 3600);
        } else if (arg == "--window") {
            o.window = NumberOption(arg, value, 1, 3600);
        } else if (arg == "--scenarios") {
            scenarios = value;
        } else if (arg == "--gateway") {
            o.gateway = value;
        } else if (arg == "--picture") {
            o.pictureFile = value;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    });
    std::stringstream list(scenarios);
    for (std::string name; std::getline(list, name, ',');) {
        const auto scenario = ScenarioNamed(name);
        if (!scenario)
            throw std::invalid_argument("unknown scenario " + name);
        o.scenarios.push_back(*scenario);
    }
    if (o.scenarios.empty())
        throw std::invalid_argument("no scenario given");
    o.picture = o.pictureFile.empty() ? BusyPicture() : ReadPictureFile(o.pictureFile);
    Bitmap decoded;
    JpegCodec().Decode(o.picture, decoded);
    o.pictureWidth = decoded.width;
    o.pictureHeight = decoded.height;
    return o;
}

// ---------------------------------------------------------------------------------------
// One viewer's stream

// What one viewer received within the window.
struct ViewerStats {
    std::uint64_t parts = 0;
    std::uint64_t bytes = 0;
    std::uint64_t idleMarks = 0;  // the "1" written while nothing was to send
    std::uint64_t skipped = 0;    // frames of its camera that it did not receive
    std::uint64_t outOfOrder = 0; // parts older than (or the same as) one received before
    std::string firstOutOfOrder;
    std::uint64_t wrongCamera = 0;
    std::uint64_t unstamped = 0;
    std::vector<std::uint64_t> latencies; // ns from the simulator's write to the last byte
    std::vector<Bytes> samples;           // whole records to decode afterwards
};

class Viewer {
public:
    Viewer(std::uint16_t webPort, std::uint32_t camera, bool mobile)
        : camera_(camera), mobile_(mobile), socket_(Connect(webPort)) {
        if (!socket_.Valid())
            throw std::runtime_error("cannot connect a viewer to the gateway");
        std::string request =
            "GET /3 HTTP/1.1\r\nHost: 127.0.0.1\r\nNumber: " + std::to_string(camera) + "\r\n";
        if (mobile)
            // Height is not used for the size, but without it the viewer is not mobile.
            request += "Mobile: True\r\nWidth: " + std::to_string(kMobileWidth) +
                       "\r\nHeight: " + std::to_string(kMobileHeight) + "\r\n";
        if (!SendAll(socket_.Fd(), request + "\r\n"))
            throw std::runtime_error("the gateway closed a viewer's connection at once");
        const int flags = ::fcntl(socket_.Fd(), F_GETFL);
        ::fcntl(socket_.Fd(), F_SETFL, flags | O_NONBLOCK);
    }

    int Fd() const { return socket_.Fd(); }
    std::uint32_t Camera() const { return camera_; }
    bool Mobile() const { return mobile_; }
    const ViewerStats& Stats() const { return stats_; }
    const std::string& Error() const { return error_; }
    bool Open() const { return error_.empty(); }

    // Reads what is there; `measuring` tells whether parts completed now count.
    void Read(char* buffer, std::size_t size, bool measuring) {
        for (;;) {
            const ssize_t got = ::recv(socket_.Fd(), buffer, size, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got <= 0) {
                error_ = got == 0 ? "the gateway closed the stream"
                                  : std::string("receive: ") + std::strerror(errno);
                return;
            }
            const std::uint64_t arrived = Now();
            if (measuring && stats_.samples.size() < kSamplesPerViewer &&
                stats_.parts >= nextSample_)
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
                stats_.idleMarks += reader_.Fillers() - marks;
            for (PartReader::Part& part : done_)
                Count(part, arrived, measuring);
            if (static_cast<std::size_t>(got) < size)
                return;
        }
    }

private:
    void Count(PartReader::Part& part, std::uint64_t arrived, bool measuring) {
        const auto stamp = ReadLiveFrameStamp(part.record);
        const bool ours = part.record.size() >= 10 && GetU32(part.record, 6) == camera_;
        // Frames of the camera count from 1 without gaps as the simulator writes them.
        if (stamp && ours && newestFrame_ && measuring) {
            if (stamp->frameNumber > *newestFrame_)
                stats_.skipped += stamp->frameNumber - *newestFrame_ - 1;
            else if (++stats_.outOfOrder == 1)
                stats_.firstOutOfOrder = "frame " + std::to_string(stamp->frameNumber) + " after " +
                                         std::to_string(*newestFrame_);
        }
        if (stamp && ours && (!newestFrame_ || stamp->frameNumber > *newestFrame_))
            newestFrame_ = stamp->frameNumber;
        if (!measuring)
            return;
        ++stats_.parts;
        stats_.bytes += part.size;
        if (!ours)
            ++stats_.wrongCamera;
        if (!stamp || stamp->sentNanoseconds == 0 || stamp->sentNanoseconds > arrived)
            ++stats_.unstamped;
        else
            stats_.latencies.push_back(arrived - stamp->sentNanoseconds);
        if (part.whole) {
            stats_.samples.push_back(std::move(part.record));
            nextSample_ = stats_.parts + kSampleEvery;
        }
    }

    std::uint32_t camera_;
    bool mobile_;
    Socket socket_;
    PartReader reader_;
    std::vector<PartReader::Part> done_;
    std::optional<std::uint32_t> newestFrame_;
    std::uint64_t nextSample_ = 0;
    ViewerStats stats_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------
// One scenario

struct Percentiles {
    double median = 0, p99 = 0, max = 0; // milliseconds
};

Percentiles LatencyOf(std::vector<std::uint64_t> values) {
    Percentiles p;
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank =
            static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return static_cast<double>(values[std::clamp<std::size_t>(rank, 1, values.size()) - 1]) /
               1e6;
    };
    p.median = at(0.5);
    p.p99 = at(0.99);
    p.max = static_cast<double>(values.back()) / 1e6;
    return p;
}

struct ScenarioResult {
    Scenario scenario;
    double window = 0;              // seconds actually measured
    double offeredFps = 0;          // frames per second and camera that the simulator wrote
    double meanPps = 0, minPps = 0; // pictures per second and viewer
    double skippedShare = 0;        // frames of the camera a viewer did not receive
    double gatewayCpu = 0;          // % of one core
    double simCpu = 0;              // simulator threads, % of one core
    double viewersCpu = 0;          // the viewers' loop, % of one core
    double gatewayMiB = 0;
    double mbPerSecond = 0; // bytes delivered to all viewers, MB/s
    double idleMarks = 0;   // "1" characters per second and viewer
    Percentiles latency;
    std::uint64_t parts = 0;
    std::uint64_t samples = 0, samplesGood = 0;
    std::vector<std::string> problems;
};

std::uint64_t ThreadCpuNs() {
    return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

std::uint64_t ProcessCpuNs() {
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

struct Sample {
    bool mobile;
    Bytes record;
};

// Decodes the sampled pictures: each must decode, at the camera's size or, for a mobile
// viewer, at the size it asked for.
void CheckSamples(const std::vector<Sample>& samples, const LoadOptions& options,
                  ScenarioResult& result) {
    JpegCodec codec;
    for (const Sample& sample : samples) {
        ++result.samples;
        const RecordRead read = ReadAnswerRecord(sample.record, 0, sample.record.size());
        Bitmap picture;
        if (!read.record || read.record->command != kSimLiveFrame ||
            read.record->size != sample.record.size() ||
            !codec.Decode(std::string_view(sample.record)
                              .substr(read.record->pictureSizeOffset + 4, read.record->pictureSize),
                          picture)) {
            result.problems.push_back("a sampled picture does not decode");
            continue;
        }
        const int wantWidth = sample.mobile ? kMobileWidth : options.pictureWidth;
        const int wantHeight = sample.mobile ? kMobileHeight : options.pictureHeight;
        if (picture.width != wantWidth || picture.height != wantHeight) {
            result.problems.push_back("a sampled picture is " + std::to_string(picture.width) +
                                      "x" + std::to_string(picture.height));
            continue;
        }
        ++result.samplesGood;
    }
}

// Readings of the counters at the start and at the end of the window.
struct Meters {
    std::uint64_t at = 0;           // CLOCK_MONOTONIC ns
    std::uint64_t gatewayTicks = 0; // the gateway's utime + stime
    std::uint64_t simFrames = 0;    // live frames the simulator wrote
    std::uint64_t processCpu = 0;   // this process: the simulator and the viewers' loop
    std::uint64_t loopCpu = 0;      // the viewers' loop (this thread)
};

Meters TakeMeters(const GatewayProcess& gateway, const VeltorSim& sim) {
    return {Now(), gateway.CpuTicks(), sim.Counters().liveFrames, ProcessCpuNs(), ThreadCpuNs()};
}

// Reads every viewer's stream in one epoll loop until `windowEnd` (or until no stream is left);
// parts count from `windowStart` on, when the first readings are taken.
std::pair<Meters, Meters> Stream(std::vector<std::unique_ptr<Viewer>>& viewers,
                                 GatewayProcess& gateway, const VeltorSim& sim,
                                 std::uint64_t windowStart, std::uint64_t windowEnd) {
    const Socket epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (epoll.Fd() < 0)
        throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        if (::epoll_ctl(epoll.Fd(), EPOLL_CTL_ADD, viewers[i]->Fd(), &event) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    std::optional<Meters> first;
    std::vector<char> buffer(kReadSize);
    std::vector<epoll_event> events(viewers.size());
    std::size_t open = viewers.size();
    for (std::uint64_t now = Now(); now < windowEnd && open > 0; now = Now()) {
        ThrowIfInterrupted();
        if (!first && now >= windowStart)
            first = TakeMeters(gateway, sim);
        const std::uint64_t next = first ? windowEnd : windowStart;
        const int timeout =
            static_cast<int>(std::min<std::uint64_t>((next - now) / 1'000'000 + 1, 100));
        const int ready =
            ::epoll_wait(epoll.Fd(), events.data(), static_cast<int>(events.size()), timeout);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < ready; ++i) {
            Viewer& viewer = *viewers[events[static_cast<std::size_t>(i)].data.u64];
            if (!viewer.Open())
                continue;
            viewer.Read(buffer.data(), buffer.size(), first.has_value());
            if (!viewer.Open()) {
                ::epoll_ctl(epoll.Fd(), EPOLL_CTL_DEL, viewer.Fd(), nullptr);
                --open;
            }
        }
        if (!gateway.Running())
            throw std::runtime_error("the gateway ended while streaming (" + gateway.EndedHow() +
                                     "):\n" + gateway.OutputTail());
    }
    if (!first)
        throw std::runtime_error("every viewer's stream ended before the window: " +
                                 viewers.front()->Error());
    return {*first, TakeMeters(gateway, sim)};
}

// What the viewers received, and the problems they met.
void Summarize(const std::vector<std::unique_ptr<Viewer>>& viewers, ScenarioResult& result) {
    std::vector<std::uint64_t> latencies;
    double sumPps = 0, minPps = 1e9;
    std::uint64_t bytes = 0, received = 0, skipped = 0, idleMarks = 0;
    for (const auto& viewer : viewers) {
        const ViewerStats& s = viewer->Stats();
        const double pps = static_cast<double>(s.parts) / result.window;
        sumPps += pps;
        minPps = std::min(minPps, pps);
        bytes += s.bytes;
        idleMarks += s.idleMarks;
        result.parts += s.parts;
        received += s.parts - s.wrongCamera;
        skipped += s.skipped;
        latencies.insert(latencies.end(), s.latencies.begin(), s.latencies.end());
        const std::string who = "viewer of camera " + std::to_string(viewer->Camera()) + ": ";
        if (!viewer->Open())
            result.problems.push_back(who + viewer->Error());
        if (s.outOfOrder)
            result.problems.push_back(who + std::to_string(s.outOfOrder) +
                                      " pictures out of order, first " + s.firstOutOfOrder);
        if (s.wrongCamera)
            result.problems.push_back(who + std::to_string(s.wrongCamera) +
                                      " pictures of another camera");
        if (s.unstamped)
            result.problems.push_back(who + std::to_string(s.unstamped) +
                                      " pictures without a sent moment");
    }
    result.meanPps = sumPps / static_cast<double>(viewers.size());
    result.minPps = minPps;
    result.skippedShare =
        received + skipped ? static_cast<double>(skipped) / static_cast<double>(received + skipped)
                           : 0;
    result.mbPerSecond = static_cast<double>(bytes) / result.window / 1e6;
    result.idleMarks =
        static_cast<double>(idleMarks) / result.window / static_cast<double>(viewers.size());
    result.latency = LatencyOf(std::move(latencies));
    if (result.parts == 0 && !result.scenario.idle)
        result.problems.push_back("no picture arrived in the window");
    if (result.parts > 0 && result.scenario.idle)
        result.problems.push_back("pictures arrived for a camera the simulator does not have");
}

ScenarioResult RunScenario(const LoadOptions& options, const Scenario& scenario) {
    SimOptions simOptions;
    simOptions.port = 0;
    simOptions.cameras = kCameras;
    simOptions.fps = kFps;
    simOptions.pictureBytes = options.picture;
    VeltorSim sim(simOptions);
    sim.Start();

    const std::uint16_t webPort = FreePort();
    ProgramCopy copy(options.gateway, "fanout", webPort, sim.Port());
    copy.AddAccount(kViewerUser, kViewerPassword);
    GatewayProcess gateway(copy, "fanout_load");
    gateway.WaitLinkUp(webPort);
    // Streams are served to an address that has logged in.
    if (!LogIn(webPort, kViewerUser, kViewerPassword))
        throw std::runtime_error("the viewers' login was refused");
    // Declared after the simulator and the gateway: the viewers go first on every way out.
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < scenario.viewers; ++i) {
        const int camera = scenario.idle ? kCameras + 1 : i % kCameras + 1;
        viewers.push_back(
            std::make_unique<Viewer>(webPort, static_cast<std::uint32_t>(camera), scenario.mobile));
    }

    const std::uint64_t windowStart = Now() + static_cast<std::uint64_t>(options.warmup * 1e9);
    const std::uint64_t windowEnd = windowStart + static_cast<std::uint64_t>(options.window * 1e9);
    const auto [from, to] = Stream(viewers, gateway, sim, windowStart, windowEnd);

    ScenarioResult result;
    result.scenario = scenario;
    result.window = Seconds(to.at - from.at);
    const double clockTicks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    result.gatewayCpu =
        static_cast<double>(to.gatewayTicks - from.gatewayTicks) / clockTicks / result.window * 100;
    result.gatewayMiB = gateway.ResidentMiB();
    result.viewersCpu = Seconds(to.loopCpu - from.loopCpu) / result.window * 100;
    result.simCpu = Seconds((to.processCpu - from.processCpu) - (to.loopCpu - from.loopCpu)) /
                    result.window * 100;
    const int watched = scenario.idle ? 0 : std::min(scenario.viewers, kCameras);
    if (watched > 0)
        result.offeredFps =
            static_cast<double>(to.simFrames - from.simFrames) / result.window / watched;
    Summarize(viewers, result);

    // The viewers go away before the pictures are decoded and the gateway is ended.
    std::vector<Sample> samples;
    for (const auto& viewer : viewers)
        for (const Bytes& record : viewer->Stats().samples)
            samples.push_back({viewer->Mobile(), record});
    viewers.clear();
    CheckSamples(samples, options, result);
    return result;
}

// ---------------------------------------------------------------------------------------
// Report

void PrintResults(const std::vector<ScenarioResult>& results) {
    std::cout << "\n| scenario | frames/s per camera written | pictures/s per viewer, mean (min) "
                 "| frames skipped | latency median / p99 / max, ms | gateway CPU, % of a core "
                 "| gateway RSS, MiB | delivered MB/s | \"1\" marks/s per viewer "
                 "| simulator CPU % | viewers CPU % | pictures checked |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const ScenarioResult& r : results) {
        const bool pictures = r.parts > 0;
        std::cout << "| " << r.scenario.name << " | "
                  << (r.scenario.idle ? "-" : Fixed(r.offeredFps, 1)) << " | "
                  << Fixed(r.meanPps, 1) << " (" << Fixed(r.minPps, 1) << ") | "
                  << (pictures ? Fixed(r.skippedShare * 100, 1) + " %" : "-") << " | "
                  << (pictures ? Fixed(r.latency.median, 1) + " / " + Fixed(r.latency.p99, 1) +
                                     " / " + Fixed(r.latency.max, 1)
                               : "-")
                  << " | " << Fixed(r.gatewayCpu, 0) << " | " << Fixed(r.gatewayMiB, 0) << " | "
                  << Fixed(r.mbPerSecond, 1) << " | " << Fixed(r.idleMarks, 0) << " | "
                  << Fixed(r.simCpu, 0) << " | " << Fixed(r.viewersCpu, 0) << " | " << r.samplesGood
                  << "/" << r.samples << " |\n";
    }
}

int Main(int argc, char** argv) {
    const LoadOptions options = ParseOptions(argc, argv);
    InstallInterruptHandlers();

    std::cout << "fan-out of live video: " << kCameras << " cameras, " << kFps << " fps, "
              << options.pictureWidth << "x" << options.pictureHeight << " pictures of "
              << options.picture.size() / 1000 << " KB ("
              << (options.pictureFile.empty() ? std::string("generated")
                                              : options.pictureFile.string())
              << "); warm-up " << options.warmup << " s, window " << options.window << " s\n"
              << "gateway: " << options.gateway.string() << "\n"
              << "machine: " << CpuModel() << ", " << std::thread::hardware_concurrency()
              << " cores\nload average before: " << LoadAverage() << std::endl;

    std::vector<ScenarioResult> results;
    bool clean = true;
    for (const Scenario& scenario : options.scenarios) {
        std::cout << "== " << scenario.name << std::endl;
        ScenarioResult result = RunScenario(options, scenario);
        for (const std::string& problem : result.problems) {
            std::cout << "   problem: " << problem << "\n";
            clean = false;
        }
        std::cout << "   " << result.parts << " pictures in " << Fixed(result.window, 1)
                  << " s, load average now " << LoadAverage() << std::endl;
        results.push_back(std::move(result));
    }
    PrintResults(results);
    std::cout << "\nload average after: " << LoadAverage() << std::endl;
    return clean ? 0 : 1;
}

} // namespace
} // namespace pellmar

int main(int argc, char** argv) {
    return pellmar::bench::RunTool("fanout_load", pellmar::Main, argc, argv);
}
