// Reassembles the update bundle that a connection sends in chunk requests: command 13 starts
// a bundle and carries the chunk count, 14 continues it, 15 (or the count reached) ends it.
// The connection feeds every chunk request and logs what comes out. One per connection.
#pragma once
#include "gateway/wire/Requests.h"
#include "tools/veltor-sim/RequestLog.h"

#include <cstdint>
#include <vector>

namespace pellmar {

class BundleCollector {
public:
    // Largest bundle collected; a bundle that grows beyond it is given up.
    static constexpr std::size_t kMaxBundle = 256u * 1024 * 1024;

    // Takes one chunk request (13, 14 or 15, as ParseRequest gave it). Returns the outcome
    // of every bundle that ends with it: its files, or an error (a 14 or 15 without a 13
    // before it, a 13 that cuts off an open bundle, a bundle that cannot be read or is too
    // large). Empty while a bundle is still open.
    std::vector<ReceivedBundle> Add(const RequestView& chunk);

private:
    bool open_ = false;
    std::uint32_t chunkCount_ = 0;
    std::uint32_t chunksSeen_ = 0;
    Bytes bundle_;
};

} // namespace pellmar
