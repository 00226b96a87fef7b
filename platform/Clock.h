// The local calendar date and time of day, behind a small interface so that every unit whose
// behaviour depends on the date (log file names and retention, session identifiers, timers)
// can be driven by a fixed clock in tests. The gateway passes one SystemClock to them all.
#pragma once
#include "platform/Sync.h"

namespace pellmar {

// A local date and time of day as the calendar shows it (month and day from 1, 24-hour clock).
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date and time. Callable from any thread.
    virtual LocalDateTime Now() const = 0;
};

// The machine's local time (time zone and daylight saving as the system has them).
class SystemClock : public Clock {
public:
    LocalDateTime Now() const override;
};

// A clock that shows whatever it was last set to; for tests and tools. Thread-safe.
class ManualClock : public Clock {
public:
    explicit ManualClock(LocalDateTime now = {}) : now_(now) {}
    LocalDateTime Now() const override {
        MutexLock lock(mutex_);
        return now_;
    }
    void Set(LocalDateTime now) {
        MutexLock lock(mutex_);
        now_ = now;
    }

private:
    mutable Mutex mutex_;
    LocalDateTime now_ GUARDED_BY(mutex_);
};

} // namespace pellmar
