#pragma once
// Locks the house clock takes, with priority inheritance.
//
// The clock's thread runs in the real-time class; the threads it shares data with
// (a player's decoder, a camera's capture thread, a preview, the console) run in
// the ordinary class below the encoders. With an ordinary mutex, a clock that
// finds one of them holding the lock waits for it to be given the processor again,
// which on a busy station can take tens of milliseconds: a tick missed. A
// priority-inheriting mutex lends the waiting clock's priority to the holder for
// as long as it holds the lock, so the wait lasts only the holder's few
// microseconds of work. PiCondition is the condition variable to wait on one.
// Both meet the standard Lockable requirements (std::lock_guard, std::unique_lock).

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

namespace ravelin::engine {

class PiMutex {
public:
    PiMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() {
        if (const int e = pthread_mutex_lock(&mutex_)) throw std::system_error(e, std::generic_category());
    }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t* native_handle() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

class PiCondition {
public:
    PiCondition() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC); // the steady clock's
        pthread_cond_init(&cond_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~PiCondition() { pthread_cond_destroy(&cond_); }
    PiCondition(const PiCondition&) = delete;
    PiCondition& operator=(const PiCondition&) = delete;

    void notify_one() { pthread_cond_signal(&cond_); }
    void notify_all() { pthread_cond_broadcast(&cond_); }

    void wait(std::unique_lock<PiMutex>& lock) { pthread_cond_wait(&cond_, lock.mutex()->native_handle()); }
    template <typename Predicate> void wait(std::unique_lock<PiMutex>& lock, Predicate done) {
        while (!done())
            wait(lock);
    }
    // False when the time came first.
    template <typename Duration>
    bool waitUntil(std::unique_lock<PiMutex>& lock,
                   const std::chrono::time_point<std::chrono::steady_clock, Duration>& when) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        if (ts.tv_nsec < 0) {
            ts.tv_nsec += 1000000000;
            --ts.tv_sec;
        }
        return pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &ts) != ETIMEDOUT;
    }
    template <typename Duration, typename Predicate>
    bool wait_until(std::unique_lock<PiMutex>& lock,
                    const std::chrono::time_point<std::chrono::steady_clock, Duration>& when,
                    Predicate done) {
        while (!done())
            if (!waitUntil(lock, when)) return done();
        return true;
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::unique_lock<PiMutex>& lock, const std::chrono::duration<Rep, Period>& time,
                  Predicate done) {
        return wait_until(lock, std::chrono::steady_clock::now() + time, std::move(done));
    }
    template <typename Rep, typename Period>
    void wait_for(std::unique_lock<PiMutex>& lock, const std::chrono::duration<Rep, Period>& time) {
        waitUntil(lock, std::chrono::steady_clock::now() + time);
    }

private:
    pthread_cond_t cond_;
};

} // namespace ravelin::engine
