// Lock annotations that clang checks at compile time (-Wthread-safety), and that expand to
// nothing for other compilers. Prefixed, since the bare names (GUARDED_BY, ACQUIRE, ...) are
// defined by other headers too.
//
// A lock type is a FARM_CAPABILITY; its guard a FARM_SCOPED_CAPABILITY. A field marked
// FARM_GUARDED_BY(lock) may only be read or written while lock is held, and clang reports every
// access that it cannot see to be under the lock. Only a lock whose own type is annotated can be
// named: libstdc++'s std::mutex is not, so the fields guarded by one (in the POSIX event, and in
// the tests) keep a "guarded by" comment instead.
#pragma once

#if defined(__clang__)
#define FARM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FARM_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks; name says what kind, in clang's reports.
#define FARM_CAPABILITY(name) FARM_THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock from construction to destruction.
#define FARM_SCOPED_CAPABILITY FARM_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only while the lock is held.
#define FARM_GUARDED_BY(lock) FARM_THREAD_ANNOTATION(guarded_by(lock))
// On a function: takes the lock (this object when no lock is named) and returns holding it.
#define FARM_ACQUIRE(...) FARM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: releases the lock (this object when no lock is named), held on entry.
#define FARM_RELEASE(...) FARM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: runs only while its caller holds the lock, and leaves it held.
#define FARM_REQUIRES(...) FARM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
