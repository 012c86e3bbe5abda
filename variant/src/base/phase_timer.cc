/*
 * Keeps named PhaseTimer records in a registry that lives until exit and turns Scope measurements
 * into atomic additions on them. A Scope takes a Stamp on construction and another on stop, adding
 * the differences and one timed call; a count-only scope adds only to counted. report walks the
 * registry under its lock, printing each timer with its times scaled to all calls, then the
 * process totals since the last resetOverall.
 */
#include "base/phase_timer.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace talvoren {

namespace {

struct Registry {
    std::mutex mutex;
    // Pointers returned by get therefore stay valid until remove erases that name.
    std::map<std::string, PhaseTimer> timers;  // map nodes never move
};

Registry& registry() {
    static Registry* r = new Registry;  // lives until exit, for timers used by exit handlers
    return *r;
}

struct Overall {
    uint64_t user = 0, sys = 0, wall = 0;
};
Overall overall;

uint64_t micros(const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t now_micros() {
    timeval tv;
    return gettimeofday(&tv, nullptr) == 0 ? micros(tv) : 0;
}

// Runs during static initialisation, creating the registry and taking the wall-clock start; the
// overall CPU fields stay 0, so printed CPU times cover the whole process.
const bool overall_initialised = [] {
    registry();
    PhaseTimer::resetOverall();
    return true;
}();

void print_timer(std::ostream& out, const std::string& name, const PhaseTimer& t) {
    uint32_t calls = t.calls.load();
    if (calls == 0) return;
    uint32_t n = calls + t.counted.load();
    // The average of the timed calls stands for all n calls.
    double scale = n * 1e-6 / calls;
    char buf[1024];
    snprintf(buf, sizeof buf, "%s: %u calls %.3f user %.3f sys %.3f real\n", name.c_str(), n,
             static_cast<double>(t.user.load()) * scale,
             static_cast<double>(t.sys.load()) * scale,
             static_cast<double>(t.wall.load()) * scale);
    out << buf;
}

void print_overall(std::ostream& out) {
    uint64_t mem = 0, u = 0, s = 0, r = 0;
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        // ru_maxrss is taken as KiB and shifted to bytes; if getrusage fails, memory and CPU print
        // as 0.
        mem = static_cast<uint64_t>(ru.ru_maxrss) << 10;
        u = micros(ru.ru_utime) - overall.user;
        s = micros(ru.ru_stime) - overall.sys;
    }
    timeval tv;
    if (gettimeofday(&tv, nullptr) == 0) r = micros(tv) - overall.wall;
    char buf[1024];
    // Microseconds print as seconds and milliseconds: 1234567 becomes 1.234.
    snprintf(buf, sizeof buf, "overall: %lu mem %lu.%03lu user %lu.%03lu sys %lu.%03lu real\n",
             static_cast<unsigned long>(mem), static_cast<unsigned long>(u / 1000000),
             static_cast<unsigned long>(u % 1000000 / 1000),
             static_cast<unsigned long>(s / 1000000),
             static_cast<unsigned long>(s % 1000000 / 1000),
             static_cast<unsigned long>(r / 1000000),
             static_cast<unsigned long>(r % 1000000 / 1000));
    out << buf;
}

}  // namespace

void PhaseTimer::Stamp::take() {
    rusage ru;
    // RUSAGE_THREAD reads only the calling thread, so a scope must start and stop on one thread
    // for the differences to be its time; on failure both CPU fields read 0.
    if (getrusage(RUSAGE_THREAD, &ru) == 0) {
        user = micros(ru.ru_utime);
        sys = micros(ru.ru_stime);
    } else {
        user = sys = 0;
    }
    wall = now_micros();
}

PhaseTimer::Scope::Scope(PhaseTimer* timer) : timer_(timer) {
    if (timer_) {
        start_.take();
        active_ = true;
    }
}

PhaseTimer::Scope PhaseTimer::Scope::count_only(PhaseTimer* timer) {
    Scope s;
    s.timer_ = timer;
    s.active_ = timer != nullptr;
    s.count_only_ = true;
    return s;
}

PhaseTimer::Scope::Scope(Scope&& other) noexcept
    : timer_(other.timer_), start_(other.start_), active_(other.active_),
      count_only_(other.count_only_) {
    // Only the destination stays active, so a moved scope adds once; count_only relies on this
    // when returning by value.
    other.active_ = false;
}

void PhaseTimer::Scope::stop() {
    if (!active_ || !timer_) return;
    if (count_only_) {
        timer_->counted.fetch_add(1);
    } else {
        end_.take();
        timer_->user.fetch_add(end_.user - start_.user);
        timer_->sys.fetch_add(end_.sys - start_.sys);
        timer_->wall.fetch_add(end_.wall - start_.wall);
        timer_->calls.fetch_add(1);
    }
    // Clearing active_ makes stop and the destructor add at most once.
    active_ = false;
}

PhaseTimer* PhaseTimer::get(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return &r.timers[name];
}

void PhaseTimer::remove(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.timers.erase(name);
}

void PhaseTimer::report(std::ostream& out, bool reset) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [name, t] : r.timers) {
        print_timer(out, name, t);
        if (reset) {
            t.user = 0;
            t.sys = 0;
            t.wall = 0;
            t.calls = 0;
            t.counted = 0;
        }
    }
    print_overall(out);
    if (reset) resetOverall();
}

void PhaseTimer::resetOverall() {
    overall.user = 0;
    overall.sys = 0;
    overall.wall = now_micros();
}

}  // namespace talvoren
