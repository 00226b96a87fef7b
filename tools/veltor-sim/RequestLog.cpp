/*
 * Turns received requests and bundles into named fields and JSON lines, and keeps them in a log
 * shared by the connection threads. RequestFields reads one u32 from the payload for each name
 * FieldNames gives the command. ToJson builds one line per entry, with JsonString escaping the
 * texts. RequestLog::Add formats outside the mutex, then stores the entry and writes the line
 * under it. Lines from different threads therefore never interleave, and the file's order matches
 * the order in memory.
 */
#include "tools/veltor-sim/RequestLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pellmar {
namespace {

// Names of the 4-byte payload fields of each request, in order; "" marks a field sent as 0.
std::vector<const char*> FieldNames(std::uint16_t command) {
    // Commands with no case here, known or not, get no names, so their requests log no fields.
    switch (command) {
    case 3:
        return {"camNumber"};
    case 5:
    case 6:
    case 8:
        return {"number", "action", "rights"};
    case 9:
        // Unnamed slots are numbered by position, so the three unnamed fields of command 9 log as
        // zero1, zero2 and zero3 when they are not zero.
        return {"id",     "camNumber", "speed", "year",   "month",  "day", "hour",
                "minute", "second",    "",      "action", "system", "",    ""};
    case 12:
        return {"number"};
    case 13:
        return {"chunkCount", "chunkSize"};
    case 14:
    case 15:
        return {"chunkSize"};
    case 20:
        return {"micNumber"};
    case 22:
        return {"id", "year", "month", "day", "commandCode", "system", "", "", ""};
    default:
        return {};
    }
}

} // namespace

NamedFields RequestFields(const RequestView& request) {
    NamedFields fields;
    int zero = 0;
    std::size_t offset = 0;
    for (const char* name : FieldNames(request.command)) {
        // A payload shorter than the name list ends the walk, so a short request logs only the
        // fields it holds: 6 bytes for command 3 give camNumber, 2 bytes give nothing.
        if (offset + 4 > request.payload.size())
            break;
        std::uint32_t raw = GetU32(request.payload, offset);
        offset += 4;
        // The rights value is signed; every other field is a plain unsigned number.
        const std::int64_t value = std::string_view(name) == "rights"
                                       ? static_cast<std::int64_t>(static_cast<std::int32_t>(raw))
                                       : static_cast<std::int64_t>(raw);
        if (*name) {
            fields.emplace_back(name, value);
        } else {
            // zero counts every unnamed slot seen, logged or not, so a nonzero third slot is still
            // called zero3 when the first two were zero.
            ++zero;
            if (value != 0)
                fields.emplace_back("zero" + std::to_string(zero), value);
        }
    }
    return fields;
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash get a backslash in front; bytes of 0x80 and above pass through
        // unchanged, so valid UTF-8 stays valid.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ToJson(const LoggedRequest& r) {
    std::string out = "{\"command\":" + std::to_string(r.command) +
                      ",\"requester\":" + std::to_string(r.requester);
    for (const auto& [name, value] : r.fields)
        out += "," + JsonString(name) + ":" + std::to_string(value);
    // payloadSize is written only for malformed requests, where it is the only detail of the
    // payload.
    if (r.malformed)
        out += ",\"malformed\":true,\"payloadSize\":" + std::to_string(r.payloadSize);
    out +=
        ",\"connection\":" + std::to_string(r.connection) + ",\"time\":" + std::to_string(r.time);
    return out + "}";
}

std::string ToJson(const ReceivedBundle& b) {
    std::string out = "{\"bundle\":[";
    for (std::size_t i = 0; i < b.files.size(); ++i) {
        if (i)
            out += ",";
        out += "{\"name\":" + JsonString(b.files[i].name) +
               ",\"size\":" + std::to_string(b.files[i].size) + "}";
    }
    out += "]";
    if (!b.error.empty())
        out += ",\"error\":" + JsonString(b.error);
    return out + ",\"connection\":" + std::to_string(b.connection) + "}";
}

RequestLog::RequestLog(const std::string& path) {
    if (path.empty())
        return;
    // Mode "w" truncates an existing file, so each run starts an empty log.
    file_.reset(std::fopen(path.c_str(), "w"));
    if (!file_)
        throw std::runtime_error("cannot create the request log " + path + ": " +
                                 std::strerror(errno));
}

void RequestLog::WriteLine(const std::string& line) {
    if (!file_)
        return;
    std::fputs(line.c_str(), file_.get());
    std::fputc('\n', file_.get());
    // Flushing after each line lets a reader see every entry as soon as it is added.
    std::fflush(file_.get());
}

void RequestLog::Add(const LoggedRequest& request) {
    const std::string line = ToJson(request);
    std::lock_guard lock(mutex_);
    // Only the requests in memory are capped: at kMemoryLimit the oldest is dropped while the file
    // still gets every line. Bundles have no cap.
    if (requests_.size() >= kMemoryLimit)
        requests_.pop_front();
    requests_.push_back(request);
    WriteLine(line);
}

void RequestLog::Add(const ReceivedBundle& bundle) {
    const std::string line = ToJson(bundle);
    std::lock_guard lock(mutex_);
    bundles_.push_back(bundle);
    WriteLine(line);
}

std::vector<LoggedRequest> RequestLog::Requests() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller gets a consistent snapshot it can read
    // without holding the mutex.
    return {requests_.begin(), requests_.end()};
}

std::vector<ReceivedBundle> RequestLog::Bundles() const {
    std::lock_guard lock(mutex_);
    return bundles_;
}

} // namespace pellmar
