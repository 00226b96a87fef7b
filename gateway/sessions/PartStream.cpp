/*
 * Keeps a stream's bytes as an ordered list of shared, immutable parts with a running byte total.
 * Appending, assigning or swapping streams moves pointers rather than bytes; only Joined copies
 * them into one buffer.
 */
#include "gateway/sessions/PartStream.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace pellmar {

SharedPart MakePart(Bytes bytes) {
    return std::make_shared<const Bytes>(std::move(bytes));
}

// Skipping null and empty parts means every held part is non-null and non-empty, so the other
// methods dereference parts without checking.
void PartStream::append(SharedPart part) {
    if (!part || part->empty())
        return;
    bytes_ += part->size();
    parts_.push_back(std::move(part));
}

void PartStream::append(const PartStream& other) {
    parts_.insert(parts_.end(), other.parts_.begin(), other.parts_.end());
    bytes_ += other.bytes_;
}

void PartStream::assign(SharedPart part) {
    clear();
    append(std::move(part));
}

void PartStream::clear() {
    parts_.clear(); // the vector keeps its room for the next parts
    bytes_ = 0;
}

void PartStream::DropFront(std::size_t count) {
    // The count is capped at the number of parts: DropFront(5) on three parts empties the stream
    // and brings the total to 0.
    count = std::min(count, parts_.size());
    for (std::size_t i = 0; i < count; ++i)
        bytes_ -= parts_[i]->size();
    parts_.erase(parts_.begin(), parts_.begin() + static_cast<std::ptrdiff_t>(count));
}

void PartStream::swap(PartStream& other) noexcept {
    parts_.swap(other.parts_);
    std::swap(bytes_, other.bytes_);
}

Bytes PartStream::Joined() const {
    Bytes joined;
    joined.reserve(bytes_);
    for (const auto& part : parts_)
        joined.append(*part);
    return joined;
}

bool PartStream::operator==(std::string_view bytes) const {
    // Checking the total first means each part can be matched against the front of what remains.
    // For parts "ab" and "c" against "abc", "ab" matches, then "c" matches the rest.
    if (bytes.size() != bytes_)
        return false;
    for (const auto& part : parts_) {
        if (bytes.substr(0, part->size()) != *part)
            return false;
        bytes.remove_prefix(part->size());
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const PartStream& stream) {
    return out << stream.Joined();
}

} // namespace pellmar
