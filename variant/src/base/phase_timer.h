#pragma once
// Named, process-wide accumulators of calls and of user, system and wall time.
//
// Call sites look a timer up once and keep the pointer:
//   static PhaseTimer* timer = PhaseTimer::get("fetch_ref");
//   PhaseTimer::Scope scope(timer);
// A measurement takes no lock: the scope adds its deltas with atomic additions.

#include <atomic>
#include <cstdint>
#include <ostream>

namespace talvoren {

struct PhaseTimer {
    std::atomic<uint64_t> user{0};     // microseconds of user CPU time of timed calls
    std::atomic<uint64_t> sys{0};      // microseconds of system CPU time of timed calls
    std::atomic<uint64_t> wall{0};     // microseconds of wall-clock time of timed calls
    std::atomic<uint32_t> calls{0};    // timed calls
    std::atomic<uint32_t> counted{0};  // calls counted without being timed

    // A reading of the calling thread's CPU times and of the wall clock, in microseconds.
    struct Stamp {
        uint64_t user = 0, sys = 0, wall = 0;
        void take();
    };

    // A measurement in progress; adds to the timer when stopped or destroyed.
    class Scope {
    public:
        explicit Scope(PhaseTimer* timer);
        // A scope that only counts the call (no time is taken).
        static Scope count_only(PhaseTimer* timer);
        ~Scope() { stop(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope(Scope&& other) noexcept;
        void stop();

    private:
        Scope() = default;
        PhaseTimer* timer_ = nullptr;
        Stamp start_;
        bool active_ = false;
        bool count_only_ = false;
        Stamp end_;
    };

    // The timer of that name, created zeroed on first use. The record never moves.
    static PhaseTimer* get(const char* name);
    // Erases the timer of that name; pointers to it become invalid.
    static void remove(const char* name);
    // Writes one line per timer (byte-wise name order) and the overall line.
    static void report(std::ostream& out, bool reset);
    // Makes CPU times count from the start of the process and wall time from now.
    static void resetOverall();
};

}  // namespace talvoren
