// The simulator's record of what it received: one entry per request with the payload fields
// decoded by name, and one per completed (or failed) update bundle. Kept in memory for tests
// in the same process and, when a file is named, written as JSON lines flushed one by one so
// that a test can read the file while the simulator runs. Connection threads add entries.
#pragma once
#include "gateway/wire/Requests.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pellmar {

using NamedFields = std::vector<std::pair<std::string, std::int64_t>>;

struct LoggedRequest {
    int connection = 0;    // 1 for the first connection accepted, and so on
    std::int64_t time = 0; // milliseconds since the simulator started
    std::uint16_t command = 0;
    std::int32_t requester = 0;
    NamedFields fields;     // payload fields by name ("camNumber", "id", "chunkSize"...)
    bool malformed = false; // verified, but not a request of the request table
    std::size_t payloadSize = 0;
};

struct ReceivedFile {
    std::string name; // UTF-8
    std::uint64_t size = 0;
};

struct ReceivedBundle {
    int connection = 0;
    std::vector<ReceivedFile> files;
    std::string error; // why the bundle could not be read; empty when it could
};

// The payload fields of a request of the request table, by name. Fields sent as zero appear
// only when they are not zero ("zero1".."zero3"). Chunks give their counts and sizes.
NamedFields RequestFields(const RequestView& request);

// JSON texts of the entries (one line each, no line end).
std::string ToJson(const LoggedRequest& request);
std::string ToJson(const ReceivedBundle& bundle);

// A JSON string literal of UTF-8 text; control characters escaped.
std::string JsonString(std::string_view utf8);

class RequestLog {
public:
    // Entries kept in memory; older ones are forgotten beyond this (the file keeps all).
    static constexpr std::size_t kMemoryLimit = 100000;

    // `path` empty: memory only. An existing file is replaced; one that cannot be created
    // throws std::runtime_error.
    explicit RequestLog(const std::string& path);

    void Add(const LoggedRequest& request);
    void Add(const ReceivedBundle& bundle);

    std::vector<LoggedRequest> Requests() const;
    std::vector<ReceivedBundle> Bundles() const;

private:
    void WriteLine(const std::string& line);

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::deque<LoggedRequest> requests_;
    std::vector<ReceivedBundle> bundles_;
};

} // namespace pellmar
