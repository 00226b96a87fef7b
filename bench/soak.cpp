// Soak run, by hand (not in CI): the gateway against the Veltor simulator for a long while with
// a realistic crowd, the link dropping and going silent on a schedule. It shows whether the
// gateway keeps serving, leaks memory, threads or descriptors, and how fast every viewer is
// back at full rate after the link returns.
//
// The crowd: 20 live viewers (two cameras), 4 mobile viewers (Width 320), 2 recorded-video
// sessions, 2 listeners, all logged in from 127.0.0.1 first; a journal reader (a command 22
// every 5 s, read until its parts are in); a login every 3 s; an administrator on 127.0.0.2
// reading the user list, the log list and the log settings every 4 s. The simulator (in
// process, 2 cameras at 25 frames per second) drops the link every 30 s and goes silent for
// 10 s every 3 minutes.
//
// Every minute it prints the gateway's resident memory, threads (/proc/PID/status) and open
// descriptors (/proc/PID/fd), pictures per second per viewer, parts of the other streams,
// order faults (a live part sent before the one received ahead of it) and errors. At the end
// the crowd leaves and it checks that threads and descriptors come back to their idle count,
// then prints, for every drop and silence, how long each viewer took to receive 25 pictures
// within a second again.
//
//   soak [--minutes M] [--gateway FILE] [--picture FILE] [--drop-every S]
//        [--silence-every S] [--silence-for S]
//
// Exit code 0 when nothing went wrong, 1 when a problem was seen, 2 when it could not run.
#include "bench/common/BusyPicture.h"
#include "bench/common/GatewayRun.h"
#include "bench/common/LoadNet.h"
#include "bench/common/PartReader.h"
#include "bench/common/ToolMain.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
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

// Both picture streams are spread over these cameras by i % kCameras + 1, so the 20 live viewers
// give 10 per camera and the 4 mobile viewers give 2 per camera.
constexpr int kCameras = 2;
constexpr double kFps = 25;
constexpr int kLiveViewers = 20;
constexpr int kMobileViewers = 4;
constexpr int kRecordedSessions = 2;
constexpr int kListeners = 2;
// Mobile requests ask for this width and a height of 320 * 3 / 4 = 240.
constexpr int kMobileWidth = 320;
constexpr const char* kViewerUser = "viewer";
constexpr const char* kViewerPassword = "load";
constexpr const char* kAdminUser = "administrator";
constexpr const char* kAdminPassword = "admin";
// These intervals are the pauses between rounds of the three chore threads; a round's own time is
// added to them, so real rounds come a little less often.
constexpr auto kLoginEvery = 3s;
constexpr auto kAdminEvery = 4s;
constexpr auto kJournalEvery = 5s;
// The longest a journal read waits for its five parts before it is counted as short.
constexpr auto kJournalWait = 10s;
// One minute in nanoseconds: both the spacing of report lines and the divisor that turns elapsed
// time into a minute number.
constexpr std::uint64_t kMinuteNs = 60'000'000'000u;
// Back at full rate: 25 pictures within this span.
constexpr std::uint64_t kFullRateSpanNs = 1'040'000'000u;
// At 25 pictures per second, the first and the 25th picture are 24 intervals of 40 ms apart, which
// is 0.96 s, so the span above leaves 80 ms for jitter.
constexpr std::size_t kFullRatePictures = 25;
// Any viewer that takes longer than this to be back after an event makes the run end with exit
// code 1.
constexpr double kRecoveryLimitSeconds = 3;
// After the crowd leaves, thread and descriptor counts are polled for at most this long before
// they are judged.
constexpr auto kIdleWait = 30s;

// Defaults match the usage text; the three schedule durations are held in milliseconds and passed
// unchanged to the simulator.
struct SoakOptions {
    double minutes = 10;
    fs::path gateway;
    fs::path pictureFile;
    std::chrono::milliseconds dropEvery = 30s;
    std::chrono::milliseconds silenceEvery = 180s;
    std::chrono::milliseconds silenceFor = 10s;
};

const char* const kUsage =
    "usage: soak [--minutes M] [--gateway FILE] [--picture FILE] [--drop-every S]\n"
    "            [--silence-every S] [--silence-for S]\n"
    "  --minutes M        how long the crowd stays (default 10; 60 for the figures)\n"
    "  --gateway FILE     the gateway program to copy (default Pellmar.exe beside this tool)\n"
    "  --picture FILE     the JPEG every camera sends (default: a generated busy 640x480 one)\n"
    "  --drop-every S     the simulator drops the link every S seconds (default 30)\n"
    "  --silence-every S  the simulator goes silent every S seconds (default 180) ...\n"
    "  --silence-for S    ... for S seconds (default 10)\n";

// The number of seconds from NumberOption is multiplied by 1000 and rounded, so "2.5" gives 2500
// ms.
std::chrono::milliseconds Seconds(const std::string& name, const std::string& value) {
    return std::chrono::milliseconds(std::llround(NumberOption(name, value, 0.001, 86400) * 1000));
}

// Starts from the defaults and lets ReadOptions hand each option and its value to the lambda; an
// unknown option throws invalid_argument, which leaves Main before anything starts.
SoakOptions ParseOptions(int argc, char** argv) {
    SoakOptions o;
    o.gateway = DefaultGateway();
    ReadOptions(argc, argv, kUsage, [&](const std::string& arg, const std::string& value) {
        if (arg == "--minutes") {
            // Bounds of 0.1 and 24 * 60 = 1440 minutes.
            o.minutes = NumberOption(arg, value, 0.1, 24 * 60);
        } else if (arg == "--gateway") {
            o.gateway = value;
        } else if (arg == "--picture") {
            o.pictureFile = value;
        } else if (arg == "--drop-every") {
            o.dropEvery = Seconds(arg, value);
        } else if (arg == "--silence-every") {
            o.silenceEvery = Seconds(arg, value);
        } else if (arg == "--silence-for") {
            o.silenceFor = Seconds(arg, value);
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    });
    return o;
}

// ---------------------------------------------------------------------------------------
// Problems, counted by kind and kept with their first text

class Problems {
public:
    // Called from the main loop and from the three chore threads, so each step runs under the
    // mutex; total_ counts every call across all kinds.
    void Add(const std::string& kind, const std::string& text) {
        std::lock_guard lock(mutex_);
        auto& entry = byKind_[kind];
        // The post-increment compares the old count, so only the first report of a kind keeps its
        // text; later texts are dropped and only counted.
        if (entry.count++ == 0)
            entry.first = text;
        ++total_;
    }
    std::uint64_t Total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    // std::map iterates in key order, so kinds are printed alphabetically, not in the order they
    // were first seen.
    void Print(std::ostream& out) const {
        std::lock_guard lock(mutex_);
        for (const auto& [kind, entry] : byKind_)
            out << "   " << kind << ": " << entry.count << " (first: " << entry.first << ")\n";
    }

private:
    struct Entry {
        std::uint64_t count = 0;
        std::string first;
    };
    // mutable so that the const Total and Print can still lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Entry> byKind_;
    std::uint64_t total_ = 0;
};

// ---------------------------------------------------------------------------------------
// The streaming clients

enum class Kind { Live, Mobile, Recorded, Sound };

// These names begin the problem kinds and texts, so problems are grouped by the kind of client
// they came from.
const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::Live:
        return "live viewer";
    case Kind::Mobile:
        return "mobile viewer";
    case Kind::Recorded:
        return "recorded video";
    case Kind::Sound:
        return "listener";
    }
    return "?";
}

// One streaming connection of the crowd. The main loop waits on Fd with epoll, calls Read when
// data is ready, and on failure calls Close and Connect again. The counters, arrival times and
// lastSent_ survive such reconnections, so a client's figures cover the whole run.
class StreamClient {
public:
    StreamClient(Kind kind, std::uint32_t number) : kind_(kind), number_(number) {}

    Kind Type() const { return kind_; }
    std::uint32_t Number() const { return number_; }
    int Fd() const { return socket_.Fd(); }
    bool Open() const { return socket_.Valid(); }
    // Only live and mobile streams carry stamped pictures; only they get arrival times, order
    // checks and a place in the recovery table.
    bool Pictures() const { return kind_ == Kind::Live || kind_ == Kind::Mobile; }

    // Connects and sends the request; the answer is read by Read.
    void Connect(std::uint16_t port) {
        // The Number header carries the camera number, or the microphone number for a listener.
        std::vector<std::string> lines = {"Number: " + std::to_string(number_)};
        // Recorded sessions request path "9", listeners "20", and live and mobile viewers "3".
        std::string path = kind_ == Kind::Recorded ? "9" : kind_ == Kind::Sound ? "20" : "3";
        if (kind_ == Kind::Mobile)
            lines.insert(lines.end(), {"Mobile: True", "Width: " + std::to_string(kMobileWidth),
                                       "Height: " + std::to_string(kMobileWidth * 3 / 4)});
        // The new socket replaces the old one, and the reader is reset so that a part cut off on
        // the old connection is not joined with bytes from the new one.
        socket_ = bench::Connect(port);
        reader_ = PartReader();
        // A failed connect or send throws; in the main loop's reconnect this ends the whole run.
        if (!socket_.Valid() || !SendAll(socket_.Fd(), HttpRequest("GET", path, lines) + "\r\n"))
            throw std::runtime_error(std::string("cannot open a ") + NameOf(kind_));
        ::fcntl(socket_.Fd(), F_SETFL, ::fcntl(socket_.Fd(), F_GETFL) | O_NONBLOCK);
    }

    void Close() { socket_ = Socket(); }

    // Reads what is there. Returns false when the stream ended or broke (the reason in
    // `problems`).
    bool Read(std::vector<char>& buffer, Problems& problems) {
        // Reads repeatedly until the socket is empty (EAGAIN), a read comes back shorter than the
        // buffer, or the stream ends.
        for (;;) {
            const ssize_t got = ::recv(socket_.Fd(), buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            // Nothing more to read right now; the stream is still healthy.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            // 0 means the gateway closed the connection and a negative value means an error; both
            // are reported and the caller then reconnects.
            if (got <= 0) {
                problems.Add(std::string(NameOf(kind_)) + " stream ended",
                             got == 0 ? "the gateway closed it" : std::strerror(errno));
                return false;
            }
            // One timestamp serves every part completed by this chunk, so pictures that arrive in
            // the same recv share an arrival time.
            const std::uint64_t arrived = NowNs();
            // Cleared so that only the parts completed by this chunk are counted below.
            done_.clear();
            try {
                reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), done_);
            } catch (const std::exception& e) {
                problems.Add(std::string(NameOf(kind_)) + " stream broken", e.what());
                return false;
            }
            for (const PartReader::Part& part : done_)
                Count(part, arrived, problems);
            // A read that fills the whole buffer may leave more data waiting, so the loop reads
            // again; a shorter read means the socket has been drained.
            if (static_cast<std::size_t>(got) < buffer.size())
                return true;
        }
    }

    std::uint64_t Parts() const { return parts_; }
    std::uint64_t OrderFaults() const { return orderFaults_; }
    const std::vector<std::uint64_t>& Arrivals() const { return arrivals_; }

private:
    // Every part counts toward parts_, which gives the per-minute rates. For pictures, the arrival
    // time is kept, then the frame stamp and the camera number at bytes 6 to 9 of the record are
    // checked before the order test.
    void Count(const PartReader::Part& part, std::uint64_t arrived, Problems& problems) {
        ++parts_;
        if (!Pictures())
            return;
        arrivals_.push_back(arrived);
        const auto stamp = ReadLiveFrameStamp(part.record);
        // The size check ensures the four bytes read at offset 6 exist, which needs at least 10
        // bytes.
        if (!stamp || part.record.size() < 10 || GetU32(part.record, 6) != number_) {
            problems.Add("foreign or unstamped pictures",
                         std::string(NameOf(kind_)) + " of camera " + std::to_string(number_));
            return;
        }
        // Frame numbers start again with every link connection; the sent moment does not.
        if (stamp->sentNanoseconds <= lastSent_) {
            // A picture whose sent time is not strictly later than the newest one seen is a fault:
            // after 1000 a stamp of 990, or a repeated 1000, counts.
            ++orderFaults_;
            problems.Add("order faults", std::string(NameOf(kind_)) + " of camera " +
                                             std::to_string(number_) + ": frame " +
                                             std::to_string(stamp->frameNumber) +
                                             " sent before the one received ahead of it");
        }
        // Keeping the maximum means one late picture raises a single fault; the in-order picture
        // after it is not counted as a second one.
        lastSent_ = std::max(lastSent_, stamp->sentNanoseconds);
    }

    Kind kind_;
    std::uint32_t number_;
    Socket socket_;
    PartReader reader_;
    std::vector<PartReader::Part> done_;
    std::uint64_t parts_ = 0;
    std::uint64_t orderFaults_ = 0;
    // Connect does not reset this value, so the first pictures on a new connection must also be
    // newer than the last ones received on the old connection.
    std::uint64_t lastSent_ = 0;
    // RecoverySeconds searches this with lower_bound, which needs ascending values; entries are
    // appended in the order they were received.
    std::vector<std::uint64_t> arrivals_;
};

// ---------------------------------------------------------------------------------------
// Logins, administrator reads and the journal reader, each on a thread of its own

struct Activity {
    // Atomic because the chore threads increment these while the main thread reads them for the
    // minute lines.
    std::atomic<std::uint64_t> logins{0}, adminReads{0}, journalReads{0}, journalShort{0};
};

// Runs logins, administrator reads and journal reads on three threads, started by the constructor.
// The destructor sets stop_, wakes every Pause and joins the threads, so a running round finishes
// before the object is gone. The threads use only members that are initialised before the
// constructor body runs.
class Chores {
public:
    Chores(std::uint16_t port, Activity& activity, Problems& problems)
        : port_(port), activity_(activity), problems_(problems) {
        threads_.emplace_back([this] { Logins(); });
        threads_.emplace_back([this] { AdminReads(); });
        threads_.emplace_back([this] { Journal(); });
    }
    ~Chores() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

private:
    // Sleeps; false when the chores end.
    bool Pause(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        // The predicate overload returns true once stop_ is set, so chores end as soon as they are
        // woken, not after the rest of the interval.
        return !wake_.wait_for(lock, time, [this] { return stop_; });
    }

    void Logins() {
        // Each round makes one login that must succeed from the default client and one with a
        // wrong password, from the second client, that must be refused.
        while (Pause(kLoginEvery)) {
            if (LogIn(port_, kViewerUser, kViewerPassword))
                ++activity_.logins;
            else
                problems_.Add("logins refused", "viewer from 127.0.0.1");
            if (LogIn(port_, kViewerUser, "wrong", kSecondClient))
                problems_.Add("wrong passwords accepted", "viewer from 127.0.0.2");
        }
    }

    void AdminReads() {
        const std::vector<std::vector<std::string>> reads = {
            {"admin", "Users: Enum"},
            {"protocol", "Protocol: List"},
            {"protocol", "Protocol: Config", "Action: Get"},
        };
        // i cycles through the three reads in turn; an administrator login comes first when i is
        // 0, 10, 20 and so on, that is, every 40 s at the default interval.
        for (std::size_t i = 0; Pause(kAdminEvery); ++i) {
            if (i % 10 == 0 && !LogIn(port_, kAdminUser, kAdminPassword, kSecondClient))
                problems_.Add("administrator logins refused", "from 127.0.0.2");
            const auto& read = reads[i % reads.size()];
            // read[0] is the path and the rest of the entry are the request's header lines.
            const std::string answer =
                HttpGet(port_, read[0], std::vector<std::string>(read.begin() + 1, read.end()),
                        kSecondClient);
            if (StatusOf(answer) == 200)
                ++activity_.adminReads;
            else
                problems_.Add("administrator reads failed",
                              read[1] + ": " + answer.substr(0, answer.find('\r')));
        }
    }

    // One command 22 at a time; its parts are in when the simulator's five have arrived.
    void Journal() {
        // The ID grows with every attempt, including attempts whose connection failed.
        for (int id = 1; Pause(kJournalEvery); ++id) {
            Socket s = Connect(port_);
            if (!s.Valid() ||
                !SendAll(s.Fd(), HttpRequest("GET", "22",
                                             {"ID: " + std::to_string(id), "Time: 2026.12.16"}) +
                                     "\r\n")) {
                problems_.Add("journal reads failed", "cannot connect");
                continue;
            }
            // A one-second receive timeout makes recv return regularly even when nothing arrives,
            // so the loop can check the deadline.
            const timeval wait{1, 0};
            ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            PartReader reader(64);
            std::vector<PartReader::Part> parts;
            char buffer[16384];
            const auto until = std::chrono::steady_clock::now() + kJournalWait;
            std::string error;
            // Stops at five parts, at an error, or at kJournalWait after the request was sent.
            while (parts.size() < 5 && error.empty() && std::chrono::steady_clock::now() < until) {
                const ssize_t got = ::recv(s.Fd(), buffer, sizeof buffer, 0);
                // A timeout shows up as EAGAIN; like EINTR it only leads back to the deadline
                // check.
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // A closed connection and any other receive error are both recorded with the same
                // text.
                if (got <= 0) {
                    error = "the gateway closed it";
                    break;
                }
                try {
                    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), parts);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            // Short reads are not problems, since the link may have been down or silent; they are
            // only counted and printed.
            if (!error.empty())
                problems_.Add("journal reads failed", error);
            else if (parts.size() < 5)
                ++activity_.journalShort; // the link was down or silent; judged below
            else
                ++activity_.journalReads;
        }
    }

    std::uint16_t port_;
    Activity& activity_;
    Problems& problems_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------
// Recovery after each drop and silence

struct LinkEvent {
    // For a silence this holds its estimated end: the moment it was noticed plus silenceFor.
    std::uint64_t at; // when the link was dropped, or when the silence ended
    std::string what;
    std::uint64_t silenceFrom = 0; // a silence: when it began
};

// Drops while the simulator is silent (or just about to be) are part of that silence: the
// viewers cannot be back before it ends. What is left is in the order of time.
std::vector<LinkEvent> Judged(std::vector<LinkEvent> events) {
    constexpr std::uint64_t kSkew = 1'000'000'000u;
    std::vector<LinkEvent> judged;
    for (const LinkEvent& e : events) {
        const bool inSilence =
            e.silenceFrom == 0 &&
            std::any_of(events.begin(), events.end(), [&](const LinkEvent& s) {
                return s.silenceFrom != 0 && e.at + kSkew >= s.silenceFrom && e.at <= s.at;
            });
        if (!inSilence)
            judged.push_back(e);
    }
    // Sorting is needed because a silence is stored with its end time, which is later than drops
    // recorded after it.
    std::sort(judged.begin(), judged.end(),
              [](const LinkEvent& a, const LinkEvent& b) { return a.at < b.at; });
    return judged;
}

// Seconds from `from` to the first picture that begins 25 pictures within ~1 s, looking at
// pictures before `until`; negative when there is no such run.
double RecoverySeconds(const std::vector<std::uint64_t>& arrivals, std::uint64_t from,
                       std::uint64_t until) {
    // The first arrival at or after the event.
    auto it = std::lower_bound(arrivals.begin(), arrivals.end(), from);
    // Slides a window of 25 consecutive arrivals, and its first picture must come before until.
    // With pictures every 40 ms starting 2.0 s after from, the first window spans 0.96 s, which is
    // within 1.04 s, so 2.0 is returned.
    for (; it + (kFullRatePictures - 1) < arrivals.end() && *it < until; ++it)
        if (*(it + (kFullRatePictures - 1)) - *it <= kFullRateSpanNs)
            return static_cast<double>(*it - from) / 1e9;
    return -1;
}

// ---------------------------------------------------------------------------------------
// The run

struct Reading {
    ProcessStatus status;
    double minute = 0;
};

// Builds the picture, starts the simulator and a gateway copy, and records the gateway's idle
// status. It then runs the crowd and the chores, printing a line each minute, and afterwards
// checks the return to idle, the RSS growth and the recovery times. Errors thrown here, such as
// the gateway ending or a failed reconnect, leave through RunTool.
int Main(int argc, char** argv) {
    const SoakOptions options = ParseOptions(argc, argv);
    InstallInterruptHandlers();
    const Bytes picture = options.pictureFile.empty() ? BusyPicture(640, 480, 60 * 1000)
                                                      : ReadPictureFile(options.pictureFile);

    SimOptions simOptions;
    // The simulator's actual port is read with sim.Port() after Start and written into the gateway
    // copy.
    simOptions.port = 0;
    simOptions.cameras = kCameras;
    // Two microphones, matching the listeners' numbers i % 2 + 1.
    simOptions.microphones = 2;
    simOptions.fps = kFps;
    simOptions.width = 640;
    simOptions.height = 480;
    simOptions.pictureBytes = picture;
    simOptions.dropEvery = options.dropEvery;
    simOptions.silenceEvery = options.silenceEvery;
    simOptions.silenceFor = options.silenceFor;
    VeltorSim sim(simOptions);

    const std::uint16_t webPort = FreePort();
    // The simulator's port is needed for config.ini: start it first, its fault schedule
    // counts from here.
    sim.Start();
    // The copy is given the web port and the simulator's port, and both accounts are added before
    // the gateway process starts.
    ProgramCopy copy(options.gateway, "soak", webPort, sim.Port());
    copy.AddAccount(kAdminUser, kAdminPassword);
    copy.AddAccount(kViewerUser, kViewerPassword);
    GatewayProcess gateway(copy, "soak");
    // The link must be up before the login check and before the idle status is taken.
    gateway.WaitLinkUp(webPort);
    if (!LogIn(webPort, kViewerUser, kViewerPassword))
        throw std::runtime_error("the viewers' login was refused");
    // A two-second pause before taking the idle status; this status is the baseline the gateway
    // must return to after the crowd leaves.
    std::this_thread::sleep_for(2s);
    const ProcessStatus idle = gateway.Status();

    std::cout << "soak: " << options.minutes << " min; " << kLiveViewers << " live viewers, "
              << kMobileViewers << " mobile, " << kRecordedSessions << " recorded-video, "
              << kListeners << " listeners, journal, logins and administrator reads\n"
              << "pictures: " << picture.size() / 1000 << " KB, " << kCameras << " cameras at "
              << kFps << " fps; the link drops every " << options.dropEvery.count() / 1000.0
              << " s, silent " << options.silenceFor.count() / 1000.0 << " s every "
              << options.silenceEvery.count() / 1000.0 << " s\n"
              << "gateway idle: " << Fixed(idle.rssMiB, 1) << " MiB, " << idle.threads
              << " threads, " << idle.fds << " descriptors\n"
              << "\n| minute | RSS MiB | threads | fds | live pictures/s per viewer, mean (min) "
                 "| mobile, mean (min) | recorded parts/s | sound parts/s | logins | admin reads "
                 "| journal reads (short) | drops | silences | order faults | problems |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n"
              << std::flush;

    Problems problems;
    Activity activity;
    // A client's index in this vector is the epoll data that identifies it, so the vector is never
    // reordered while the loop runs.
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < kLiveViewers; ++i)
        clients.push_back(std::make_unique<StreamClient>(Kind::Live, i % kCameras + 1));
    for (int i = 0; i < kMobileViewers; ++i)
        clients.push_back(std::make_unique<StreamClient>(Kind::Mobile, i % kCameras + 1));
    for (int i = 0; i < kRecordedSessions; ++i)
        clients.push_back(std::make_unique<StreamClient>(Kind::Recorded, i % kCameras + 1));
    for (int i = 0; i < kListeners; ++i)
        clients.push_back(std::make_unique<StreamClient>(Kind::Sound, i % 2 + 1));

    const Socket epoll(::epoll_create1(EPOLL_CLOEXEC));
    // Registers a client's current descriptor with its index; it is called again after each
    // reconnect, because the new socket has a new descriptor.
    auto watch = [&](std::size_t i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        if (::epoll_ctl(epoll.Fd(), EPOLL_CTL_ADD, clients[i]->Fd(), &event) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i]->Connect(webPort);
        watch(i);
    }

    std::vector<LinkEvent> events;
    std::vector<Reading> readings;
    // Counters taken as a baseline, so faults from before the crowd connected do not become
    // events.
    std::uint64_t seenDrops = sim.Counters().drops, seenSilences = sim.Counters().silences;
    const std::uint64_t start = NowNs();
    // For example, 10 minutes give an end 10 * 60e9 = 6e11 ns after start.
    const std::uint64_t end = start + static_cast<std::uint64_t>(options.minutes * 60e9);
    std::uint64_t nextReport = start + kMinuteNs;
    std::vector<std::uint64_t> partsAtMinute(clients.size(), 0);
    std::uint64_t orderFaultsBefore = 0;
    Activity lastActivity;
    // One buffer is shared by all clients, since every read happens on this thread.
    std::vector<char> buffer(256 * 1024);
    // Room for every client, so one wait can report all of them.
    std::vector<epoll_event> ready(clients.size());
    {
        // Chores lives only for this block; its destructor stops and joins the threads before the
        // crowd leaves.
        Chores chores(webPort, activity, problems);
        for (std::uint64_t now = NowNs(); now < end; now = NowNs()) {
            ThrowIfInterrupted();
            const int count =
                ::epoll_wait(epoll.Fd(), ready.data(), static_cast<int>(ready.size()), 100);
            if (count < 0 && errno != EINTR)
                throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
            for (int i = 0; i < count; ++i) {
                const std::size_t index = ready[static_cast<std::size_t>(i)].data.u64;
                StreamClient& client = *clients[index];
                // The old descriptor is removed from epoll before Close, then the client
                // reconnects and is registered again under the same index.
                if (!client.Read(buffer, problems)) {
                    // A stream the gateway ended is opened again, so that the load stays.
                    ::epoll_ctl(epoll.Fd(), EPOLL_CTL_DEL, client.Fd(), nullptr);
                    client.Close();
                    client.Connect(webPort);
                    watch(index);
                }
            }
            // A gateway that stopped ends the run with how it ended and the tail of its output.
            if (!gateway.Running())
                throw std::runtime_error("the gateway ended (" + gateway.EndedHow() + "):\n" +
                                         gateway.OutputTail());
            const SimCounters counters = sim.Counters();
            // If the counter rose by more than one between polls, only one event is recorded, with
            // the latest number; event times are off by up to one pass of the loop.
            if (counters.drops > seenDrops) {
                seenDrops = counters.drops;
                events.push_back({NowNs(), "drop " + std::to_string(seenDrops)});
            }
            if (counters.silences > seenSilences) {
                seenSilences = counters.silences;
                const std::uint64_t from = NowNs();
                // With silenceFor at 10 s, that is 10000 ms times 1e6, so at lies 1e10 ns after
                // the moment the silence was noticed.
                events.push_back(
                    {from + static_cast<std::uint64_t>(options.silenceFor.count()) * 1'000'000,
                     "end of silence " + std::to_string(seenSilences), from});
            }
            if (NowNs() < nextReport)
                continue;
            // One line a minute.
            const double minute = static_cast<double>(nextReport - start) / kMinuteNs;
            nextReport += kMinuteNs;
            Reading reading{gateway.Status(), minute};
            readings.push_back(reading);
            double liveSum = 0, liveMin = 1e9, mobileSum = 0, mobileMin = 1e9, recorded = 0,
                   sound = 0;
            std::uint64_t orderFaults = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                // Parts per second over the minute: 1500 parts give 25.0. A late report divides a
                // slightly longer span by 60.
                const double rate =
                    static_cast<double>(clients[i]->Parts() - partsAtMinute[i]) / 60.0;
                partsAtMinute[i] = clients[i]->Parts();
                orderFaults += clients[i]->OrderFaults();
                switch (clients[i]->Type()) {
                case Kind::Live:
                    liveSum += rate, liveMin = std::min(liveMin, rate);
                    break;
                case Kind::Mobile:
                    mobileSum += rate, mobileMin = std::min(mobileMin, rate);
                    break;
                case Kind::Recorded:
                    // Dividing each session's rate by the number of sessions makes the sum the
                    // mean per session.
                    recorded += rate / kRecordedSessions;
                    break;
                case Kind::Sound:
                    sound += rate / kListeners;
                    break;
                }
            }
            std::cout << "| " << Fixed(minute, 0) << " | " << Fixed(reading.status.rssMiB, 1)
                      << " | " << reading.status.threads << " | " << reading.status.fds << " | "
                      << Fixed(liveSum / kLiveViewers, 1) << " (" << Fixed(liveMin, 1) << ") | "
                      << Fixed(mobileSum / kMobileViewers, 1) << " (" << Fixed(mobileMin, 1)
                      << ") | " << Fixed(recorded, 1) << " | " << Fixed(sound, 1) << " | "
                      << activity.logins - lastActivity.logins << " | "
                      << activity.adminReads - lastActivity.adminReads << " | "
                      << activity.journalReads - lastActivity.journalReads << " ("
                      << activity.journalShort - lastActivity.journalShort << ") | "
                      << counters.drops << " | " << counters.silences << " | "
                      << orderFaults - orderFaultsBefore << " | " << problems.Total() << " |"
                      << std::endl;
            // These snapshots are the baselines for the next minute's changes.
            orderFaultsBefore = orderFaults;
            lastActivity.logins = activity.logins.load();
            lastActivity.adminReads = activity.adminReads.load();
            lastActivity.journalReads = activity.journalReads.load();
            lastActivity.journalShort = activity.journalShort.load();
        }
    }

    // The crowd leaves; the gateway must come back to its idle threads and descriptors.
    std::vector<std::vector<std::uint64_t>> arrivals;
    std::vector<std::string> viewerNames;
    for (const auto& client : clients)
        if (client->Pictures()) {
            arrivals.push_back(client->Arrivals());
            viewerNames.push_back(std::string(NameOf(client->Type())) + " of camera " +
                                  std::to_string(client->Number()));
        }
    // Taken before the clients are destroyed; it closes the window for the last event.
    const std::uint64_t runEnd = NowNs();
    // Destroys every StreamClient and, with it, its Socket.
    clients.clear();
    ProcessStatus after = gateway.Status();
    const auto idleUntil = std::chrono::steady_clock::now() + kIdleWait;
    // Polls every 500 ms until both counts are at or below idle, or until kIdleWait has passed.
    while ((after.threads > idle.threads || after.fds > idle.fds) &&
           std::chrono::steady_clock::now() < idleUntil) {
        std::this_thread::sleep_for(500ms);
        after = gateway.Status();
    }

    std::cout << "\nafter the crowd left: " << after.threads << " threads (idle " << idle.threads
              << "), " << after.fds << " descriptors (idle " << idle.fds << "), "
              << Fixed(after.rssMiB, 1) << " MiB (peak " << Fixed(after.peakMiB, 1) << ")\n";
    // Any recorded problem already makes the exit code 1.
    bool clean = problems.Total() == 0;
    if (after.threads > idle.threads || after.fds > idle.fds) {
        std::cout << "   problem: threads or descriptors did not come back to the idle count\n";
        clean = false;
    }
    // Needs at least two minute lines; for example, 50.0 MiB at minute 1 and 52.5 MiB at the last
    // minute print +5.0 %.
    if (readings.size() >= 2) {
        const double first = readings.front().status.rssMiB, last = readings.back().status.rssMiB;
        std::cout << "RSS minute " << Fixed(readings.front().minute, 0) << " " << Fixed(first, 1)
                  << " MiB, minute " << Fixed(readings.back().minute, 0) << " " << Fixed(last, 1)
                  << " MiB: " << (last >= first ? "+" : "") << Fixed((last / first - 1) * 100, 1)
                  << " %\n";
    }

    // Recovery: every viewer after every event, judged up to the next event.
    std::cout << "\nback to 25 pictures/s after each drop and silence (seconds, over "
              << arrivals.size() << " viewers):\n| event | median | max | not back |\n"
              << "|---|---|---|---|\n";
    events = Judged(std::move(events));
    std::vector<double> all;
    std::size_t notBack = 0, over = 0;
    // An event too close to the end (a silence that ends after the crowd left) is not judged.
    while (!events.empty() && events.back().at + 3 * kFullRateSpanNs > runEnd)
        events.pop_back();
    for (std::size_t e = 0; e < events.size(); ++e) {
        // Each event is judged only until the next one, or until the crowd left for the last
        // event.
        const std::uint64_t until = e + 1 < events.size() ? events[e + 1].at : runEnd;
        std::vector<double> times;
        std::size_t missing = 0;
        for (const auto& viewer : arrivals) {
            const double seconds = RecoverySeconds(viewer, events[e].at, until);
            // A negative result means no full-rate run began before until, so this viewer counts
            // as not back.
            if (seconds < 0)
                ++missing;
            else
                times.push_back(seconds);
        }
        std::sort(times.begin(), times.end());
        all.insert(all.end(), times.begin(), times.end());
        notBack += missing;
        over += static_cast<std::size_t>(std::count_if(
            times.begin(), times.end(), [](double s) { return s > kRecoveryLimitSeconds; }));
        std::cout << "| " << events[e].what << " | "
                  << (times.empty() ? "-" : Fixed(times[times.size() / 2], 2)) << " | "
                  << (times.empty() ? "-" : Fixed(times.back(), 2)) << " | " << missing << " |\n";
    }
    std::sort(all.begin(), all.end());
    if (!all.empty())
        std::cout << "all events: median " << Fixed(all[all.size() / 2], 2) << " s, max "
                  << Fixed(all.back(), 2) << " s; " << over << " over " << kRecoveryLimitSeconds
                  << " s, " << notBack << " never back before the next event\n";
    // Either a slow recovery or a missing one makes the exit code 1.
    if (over > 0 || notBack > 0)
        clean = false;
    std::cout << "journal reads complete " << activity.journalReads
              << ", short (link down or silent) " << activity.journalShort << "\n";
    if (problems.Total() > 0) {
        std::cout << "problems:\n";
        problems.Print(std::cout);
    }
    return clean ? 0 : 1;
}

} // namespace
} // namespace pellmar

// Passes the tool's name and Main to RunTool, which gives the process exit code.
int main(int argc, char** argv) {
    return pellmar::bench::RunTool("soak", pellmar::Main, argc, argv);
}
