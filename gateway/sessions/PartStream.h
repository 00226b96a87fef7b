// The bytes a hand-over slot holds for its connection, as a sequence of whole multipart parts
// held by reference. The dispatcher builds each part once (a live frame once per frame, not
// once per viewer); every slot and backlog it enters shares the same immutable bytes, and the
// connection thread writes them from there with one gathering write. The byte stream a slot
// stands for is its parts joined in order.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

namespace pellmar {

using SharedPart = std::shared_ptr<const Bytes>;

// A part built once and shared from here on.
SharedPart MakePart(Bytes bytes);

class PartStream {
public:
    bool empty() const { return parts_.empty(); }
    // Bytes held, all parts together.
    std::size_t size() const { return bytes_; }
    std::size_t PartCount() const { return parts_.size(); }
    // Size of the oldest part (0 when empty).
    std::size_t FrontSize() const { return parts_.empty() ? 0 : parts_.front()->size(); }

    // Empty parts (and null) add nothing.
    void append(SharedPart part);
    void append(const PartStream& other);
    void assign(SharedPart part);
    void clear();
    // Drops the `count` oldest parts.
    void DropFront(std::size_t count);
    void swap(PartStream& other) noexcept;

    const std::vector<SharedPart>& Parts() const { return parts_; }
    // The parts joined into one buffer: for an answer written as one body, and for tests.
    Bytes Joined() const;

    // Whether the joined parts are these bytes.
    bool operator==(std::string_view bytes) const;

private:
    std::vector<SharedPart> parts_;
    std::size_t bytes_ = 0;
};

// The joined bytes, for test messages.
std::ostream& operator<<(std::ostream& out, const PartStream& stream);

} // namespace pellmar
