// Checks on the gateway's locks (platform/Sync.h) that keep clang's lock analysis whole.
#pragma once
#include "platform/Sync.h"

namespace pellmar::test {

// Whether nobody holds the lock at this moment: it is taken and given back at once.
inline bool LockIsFree(TimedLock& lock) {
    if (!lock.try_lock())
        return false;
    lock.unlock();
    return true;
}

} // namespace pellmar::test
