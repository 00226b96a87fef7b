// Built into ThreadSanitizer builds only. std::timed_mutex::try_lock_for (TimedLock, the lock
// of every session table and of the client registry) calls pthread_mutex_clocklock, which the
// ThreadSanitizer runtime of this toolchain does not intercept: every lock taken with a time
// limit would be invisible to it, and each access it guards a reported race. This definition
// takes the call's place and routes it to pthread_mutex_timedlock, which the runtime knows.
#include <cerrno>
#include <ctime>
#include <pthread.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) {
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, deadline);
    // The same time left, measured on the real-time clock that timedlock waits on.
    timespec now{}, realNow{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &realNow);
    long long left =
        (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
    if (left < 0)
        left = 0;
    const long long until = realNow.tv_sec * 1000000000LL + realNow.tv_nsec + left;
    const timespec realDeadline{static_cast<time_t>(until / 1000000000LL),
                                static_cast<long>(until % 1000000000LL)};
    return pthread_mutex_timedlock(mutex, &realDeadline);
}
