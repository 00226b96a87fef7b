// Lock rules the compiler checks: clang's thread-safety analysis (-Wthread-safety, on in every
// clang build) proves that a field marked GUARDED_BY is touched only with its lock held and
// that a function marked REQUIRES is called only so. Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define PELLMAR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PELLMAR_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) PELLMAR_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY PELLMAR_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) PELLMAR_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) PELLMAR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PELLMAR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PELLMAR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELLMAR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PELLMAR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELLMAR_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) PELLMAR_THREAD_ATTRIBUTE(lock_returned(x))
