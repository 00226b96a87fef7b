/*
 * Runs the simulator's server side. Start validates the options and loads the optional live
 * picture. It then builds the single SimContext every connection is given, opens the listener, and
 * starts a listen thread, plus a fault thread when drops or silences are scheduled. The listen
 * thread polls the listener and an eventfd that Stop writes to. Each accepted socket becomes a
 * SimConnection with its own thread, kept in served_ under servedMutex_ until a later Accept or
 * Stop reaps it. The silent_ flag and stats_ are shared with the connections through the context;
 * the destructor calls Stop, so the threads end before these members are destroyed.
 */
#include "tools/veltor-sim/VeltorSim.h"

#include "gateway/media/JpegCodec.h"
#include "tools/veltor-sim/SimConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace pellmar {
namespace {

// Connections served at once; further ones are closed as soon as they are accepted.
constexpr std::size_t kMaxConnections = 256;
// This is the polling interval of WaitUntil.
constexpr auto kWaitStep = std::chrono::milliseconds(5);

// The check comes before the deadline test, so a condition that already holds returns true without
// sleeping, and a zero timeout still checks once.
template <class Done> bool WaitUntil(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

// The whole file, when it holds a JPEG picture the gateway can decode.
Bytes ReadPicture(const std::string& path) {
    // Decodes only to check the file; the raw JPEG bytes are what gets returned. in.bad() catches
    // read errors partway through the file.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("--picture: cannot read '" + path + "'");
    Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bitmap bitmap;
    if (in.bad() || !JpegCodec().Decode(jpeg, bitmap))
        throw UsageError("--picture: '" + path + "' is not a JPEG picture");
    return jpeg;
}

} // namespace

// silent_ starts from the options; afterwards SetSilent and the fault thread change it.
VeltorSim::VeltorSim(SimOptions options) : options_(std::move(options)), silent_(options_.silent) {}

VeltorSim::~VeltorSim() {
    Stop();
}

std::string VeltorSim::Address() const {
    return options_.bindAddress + ":" + std::to_string(port_);
}

// A listener of zero or above marks a started simulator. Picture bytes given directly take
// precedence over a picture path, and with neither the live picture stays empty.
void VeltorSim::Start() {
    if (listener_ >= 0)
        throw std::logic_error("VeltorSim already started");
    CheckSimOptions(options_);
    livePicture_ = !options_.pictureBytes.empty() ? options_.pictureBytes
                   : options_.picture.empty()     ? Bytes()
                                                  : ReadPicture(options_.picture);
    log_ = std::make_unique<RequestLog>(options_.requestsLog);
    // log_ must exist first because the context is given *log_.
    context_ = std::make_unique<SimContext>(SimContext{
        options_, clock_, std::chrono::steady_clock::now(), *log_, stats_, silent_, livePicture_});

    const std::string where = options_.bindAddress + ":" + std::to_string(options_.port);
    // errno is saved before close can change it. The listener is reset to -1 so that Stop does
    // nothing and Start may be tried again. A failed bind adds no prefix, so its message reads
    // "cannot listen on ADDR:PORT: <reason>".
    auto fail = [&](const char* what) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        throw std::runtime_error(std::string("cannot listen on ") + where + ": " + what + reason);
    };
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        fail("socket: ");
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    ::inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        fail("");
    if (::listen(listener_, SOMAXCONN) < 0)
        fail("listen: ");
    // Reads back the port the kernel picked when port 0 was asked for.
    socklen_t size = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) < 0)
        fail("getsockname: ");
    port_ = ntohs(address.sin_port);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        fail("eventfd: ");
    stopping_ = false;
    listenThread_ = std::thread([this] { Listen(); });
    if (options_.dropEvery.count() > 0 || options_.silenceEvery.count() > 0)
        faultThread_ = std::thread([this] { RunFaults(); });
}

// Unused schedules are set to a year ahead so std::min ignores them. An ended silence is handled
// before a new one starts, because the reverse order would cancel a silence that begins at the
// same moment. Times advance from their schedule rather than from now, so every 10 s for 2 s stays
// silent from 10-12 s, 20-22 s and so on.
void VeltorSim::RunFaults() {
    using Time = std::chrono::steady_clock::time_point;
    const Time start = std::chrono::steady_clock::now();
    const Time never = start + std::chrono::hours(24 * 365);
    const auto dropEvery = options_.dropEvery;
    const auto silenceEvery = options_.silenceEvery;
    Time nextDrop = dropEvery.count() > 0 ? start + dropEvery : never;
    Time nextSilence = silenceEvery.count() > 0 ? start + silenceEvery : never;
    Time silenceEnds = never;
    // wait_until releases the lock while sleeping. Stop notifies under this mutex, so a wake-up
    // cannot slip in between the stopping_ check and the wait.
    std::unique_lock lock(faultMutex_);
    while (!stopping_) {
        const Time next = std::min({nextDrop, nextSilence, silenceEnds});
        if (faultWake_.wait_until(lock, next, [this] { return stopping_.load(); }))
            break;
        const Time now = std::chrono::steady_clock::now();
        if (now >= silenceEnds) {
            silent_ = false;
            silenceEnds = never;
            std::cerr << "veltor-sim: answering again" << std::endl;
        }
        if (now >= nextSilence) {
            silent_ = true;
            silenceEnds = nextSilence + options_.silenceFor;
            nextSilence += silenceEvery;
            stats_.Update([](SimCounters& c) { ++c.silences; });
            std::cerr << "veltor-sim: silent for " << options_.silenceFor.count() << " ms"
                      << std::endl;
        }
        if (now >= nextDrop) {
            nextDrop += dropEvery;
            DropConnections();
            stats_.Update([](SimCounters& c) { ++c.drops; });
            std::cerr << "veltor-sim: dropped every connection" << std::endl;
        }
    }
}

void VeltorSim::Listen() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // EINTR just loops again; any other poll error ends the listen thread.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (stopping_)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Under fd or memory exhaustion the pending socket stays queued, so this backs off 50
            // ms instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        Accept(fd);
    }
}

void VeltorSim::Accept(int fd) {
    // Reaping first frees the slots of finished connections before the limit check.
    ReapFinished();
    std::lock_guard lock(servedMutex_);
    if (served_.size() >= kMaxConnections) {
        ::close(fd);
        return;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
        // Numbers start at 1 and are used up by every accepted socket, including ones whose setup
        // then fails.
        auto connection = std::make_shared<SimConnection>(fd, ++connectionCount_, *context_);
        stats_.Update([](SimCounters& c) {
            ++c.connections;
            ++c.openConnections;
        });
        std::thread thread;
        // openConnections is counted up before the thread starts. It is counted down by the thread
        // when Run returns, or here when the thread cannot be created. The lambda holds the
        // shared_ptr, so the connection outlives its served_ entry.
        try {
            thread = std::thread([this, connection] {
                connection->Run();
                stats_.Update([](SimCounters& c) { --c.openConnections; });
            });
        } catch (...) {
            stats_.Update([](SimCounters& c) { --c.openConnections; });
            throw;
        }
        served_.push_back({std::move(connection), std::move(thread)});
    } catch (const std::exception& e) {
        // The socket is closed by the connection object (or was, when it could not be made).
        std::cerr << "veltor-sim: cannot serve a connection: " << e.what() << std::endl;
    }
}

// Entries are moved out under the lock and joined outside it, so a join never holds up Accept,
// Broadcast or DropConnections.
void VeltorSim::ReapFinished() {
    std::vector<Served> finished;
    {
        std::lock_guard lock(servedMutex_);
        for (auto it = served_.begin(); it != served_.end();) {
            if (it->connection->Finished()) {
                finished.push_back(std::move(*it));
                it = served_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Served& s : finished)
        s.thread.join();
}

// Order matters here. Joining the listen thread first means no Accept can add entries afterwards,
// and joining the fault thread means no DropConnections runs concurrently. Only then are the
// descriptors closed and the connections handled.
void VeltorSim::Stop() {
    if (listener_ < 0)
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    // Only a non-zero eventfd counter is needed to wake the poll, so the result is ignored.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    if (listenThread_.joinable())
        listenThread_.join();
    {
        std::lock_guard lock(faultMutex_);
        faultWake_.notify_all();
    }
    if (faultThread_.joinable())
        faultThread_.join();
    ::close(listener_);
    ::close(wake_);
    listener_ = -1;
    wake_ = -1;

    std::vector<Served> served;
    {
        std::lock_guard lock(servedMutex_);
        served.swap(served_);
    }
    // Every connection is stopped before any join, so they shut down in parallel.
    for (Served& s : served)
        s.connection->Stop();
    for (Served& s : served)
        s.thread.join();
}

// A command never received is absent from the map and counts as 0.
std::uint64_t VeltorSim::RequestCount(std::uint16_t command) const {
    const SimCounters counters = stats_.Snapshot();
    const auto found = counters.requests.find(command);
    return found == counters.requests.end() ? 0 : found->second;
}

bool VeltorSim::WaitForRequests(std::uint16_t command, std::uint64_t count,
                                std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return RequestCount(command) >= count; }, timeout);
}

bool VeltorSim::WaitForConnections(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return stats_.Snapshot().connections >= count; }, timeout);
}

void VeltorSim::Broadcast(Bytes raw) {
    std::lock_guard lock(servedMutex_);
    for (Served& s : served_)
        if (!s.connection->Finished())
            s.connection->Push(raw);
}

// Connections are only stopped here; their entries stay until the next Accept or Stop reaps them.
void VeltorSim::DropConnections() {
    std::lock_guard lock(servedMutex_);
    for (Served& s : served_)
        s.connection->Stop();
}

} // namespace pellmar
