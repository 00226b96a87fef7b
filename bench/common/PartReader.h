// Reading the gateway's multipart streams (live video, sound, recorded video, journal, the
// camera wall), as a browser's reader does: the response head, then parts ("--myboundary",
// part header lines, an empty line, Content-Length bytes of record or picture) with single "1"
// characters between them.
#pragma once
#include "platform/Bytes.h"
#include "tools/veltor-sim/AnswerRecords.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::bench {

inline constexpr std::size_t kMaxPartHead = 1024; // a longer part head is a broken stream
inline constexpr std::size_t kMaxResponseHead = 16384;
inline constexpr std::size_t kMaxRecord = 64u << 20;

// Keeps the first `keep` bytes of every record (for a live frame: its camera, sent moment and
// frame number) and, when asked before the part begins, the whole record.
class PartReader {
public:
    struct Part {
        Bytes record; // the beginning, or all of it when kept whole
        std::size_t size = 0;
        bool whole = false;
        std::int64_t camera = -1; // a camera wall's part: its "Camera: N" line
    };

    // Asks for the next part that begins to be kept whole.
    void KeepNextWhole() { keepWhole_ = true; }

    explicit PartReader(std::size_t keep = kLiveFrameStampEnd) : keep_(keep) {}

    // Feeds received bytes; appends the parts completed by them. Throws std::runtime_error
    // when the stream is not what a live viewer must receive.
    void Feed(std::string_view data, std::vector<Part>& done) {
        while (!data.empty()) {
            switch (state_) {
            case State::ResponseHead:
                data = TakeLine(data, kMaxResponseHead, [this] { CheckResponseHead(); });
                break;
            case State::Between:
                if (data.front() == '1') {
                    ++fillers_;
                    data.remove_prefix(1);
                } else if (data.front() == '-') {
                    state_ = State::PartHead;
                } else {
                    throw std::runtime_error("unexpected byte between parts");
                }
                break;
            case State::PartHead:
                data = TakeLine(data, kMaxPartHead, [this] { BeginPart(); });
                break;
            case State::Body: {
                const std::size_t take = std::min(data.size(), left_);
                const std::size_t keep =
                    part_.whole ? take
                                : std::min(take, keep_ - std::min(keep_, part_.record.size()));
                part_.record.append(data.substr(0, keep));
                data.remove_prefix(take);
                left_ -= take;
                if (left_ == 0) {
                    done.push_back(std::move(part_));
                    part_ = Part();
                    state_ = State::Between;
                }
                break;
            }
            }
        }
    }

    std::uint64_t Fillers() const { return fillers_; }
    // Whether the response head has been read (and was a 200 multipart answer).
    bool Started() const { return state_ != State::ResponseHead; }

private:
    enum class State { ResponseHead, Between, PartHead, Body };

    // Collects head bytes up to the empty line that ends them, then calls `complete`.
    template <class Complete>
    std::string_view TakeLine(std::string_view data, std::size_t limit, Complete complete) {
        // The empty line lies within limit + 4 bytes of the head's start, if at all.
        const std::size_t before = head_.size();
        head_.append(data.substr(0, limit + 4 - std::min(limit + 4, before)));
        const auto end = head_.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (head_.size() > limit)
                throw std::runtime_error("head too long");
            return {};
        }
        const std::size_t used = end + 4 - before;
        head_.resize(end + 4);
        complete();
        head_.clear();
        return data.substr(used);
    }

    void CheckResponseHead() {
        if (head_.rfind("HTTP/1.1 200", 0) != 0)
            throw std::runtime_error("answer is not 200: " + head_.substr(0, head_.find('\r')));
        if (head_.find("multipart/x-mixed-replace") == std::string::npos)
            throw std::runtime_error("answer is not a multipart stream");
        state_ = State::Between;
    }

    void BeginPart() {
        if (head_.rfind("--myboundary\r\n", 0) != 0)
            throw std::runtime_error("part without its boundary line");
        const auto at = head_.find("Content-Length: ");
        if (at == std::string::npos)
            throw std::runtime_error("part without Content-Length");
        const char* digits = head_.c_str() + at + 16;
        char* end = nullptr;
        const unsigned long long length = std::strtoull(digits, &end, 10);
        if (end == digits || *end != '\r' || length == 0 || length > kMaxRecord)
            throw std::runtime_error("part with a bad Content-Length");
        left_ = static_cast<std::size_t>(length);
        part_.size = left_;
        if (const auto camera = head_.find("\r\nCamera: "); camera != std::string::npos)
            part_.camera = std::strtoll(head_.c_str() + camera + 10, nullptr, 10);
        part_.whole = std::exchange(keepWhole_, false);
        if (part_.whole)
            part_.record.reserve(left_);
        state_ = State::Body;
    }

    std::size_t keep_;
    State state_ = State::ResponseHead;
    std::string head_;
    Part part_;
    std::size_t left_ = 0;
    bool keepWhole_ = false;
    std::uint64_t fillers_ = 0;
};

} // namespace pellmar::bench
