#include "engine/core/engine_core.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ravelin::engine {

EngineCore::EngineCore(std::shared_ptr<GeneratedDevices> generated_devices, QObject* parent)
    : QObject(parent), registry_(std::make_shared<ObjectRegistry>()),
      generated_devices_(std::move(generated_devices)) {
    gst_init(nullptr, nullptr);
    clock_thread_ = std::thread([this] { clockLoop(); });
}

EngineCore::~EngineCore() {
    {
        std::lock_guard lock(clock_mutex_);
        stop_ = true;
    }
    clock_cv_.notify_all();
    if (clock_thread_.joinable()) clock_thread_.join();
}

void EngineCore::registerObject(const std::shared_ptr<MediaObject>& object) {
    if (!object) return;
    ObjectRegistry::Entry entry;
    entry.object = object.get();
    entry.weak = object;
    entry.tickable = dynamic_cast<Tickable*>(object.get());
    entry.name = object->name();
    std::lock_guard lock(registry_->mutex);
    registry_->entries.push_back(std::move(entry));
}

void EngineCore::renameObject(MediaObject* object, const QString& name) {
    std::lock_guard lock(registry_->mutex);
    for (auto& e : registry_->entries)
        if (e.object == object) e.name = name;
}

void ObjectRegistry::forget(MediaObject* object) {
    std::lock_guard lock(mutex);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.object == object; }),
        entries.end());
}

std::shared_ptr<MediaObject> EngineCore::findObject(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    std::lock_guard lock(registry_->mutex);
    // The newest object of a name wins, so a recreated input replaces the old one.
    for (auto it = registry_->entries.rbegin(); it != registry_->entries.rend(); ++it)
        if (it->name == name)
            if (auto strong = it->weak.lock()) return strong;
    return nullptr;
}

std::shared_ptr<SourcePort> EngineCore::resolveSource(const QString& reference) const {
    if (!reference.startsWith(QLatin1String("mp://"), Qt::CaseInsensitive)) return nullptr;
    auto object = findObject(reference.mid(5));
    return object ? object->output() : nullptr;
}

void EngineCore::setClockRate(int fps_num, int fps_den) {
    if (fps_num <= 0 || fps_den <= 0) return;
    fps_num_ = fps_num;
    fps_den_ = fps_den;
    clock_cv_.notify_all();
}

double EngineCore::clockFps() const {
    return static_cast<double>(fps_num_.load()) / fps_den_.load();
}

bool EngineCore::waitTicks(int ticks, int timeout_ms) {
    const int64_t target = tick_count_.load() + ticks;
    std::unique_lock lock(clock_mutex_);
    return clock_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return tick_count_.load() >= target || stop_.load();
    }) && !stop_.load();
}

void EngineCore::raiseClockThread() {
    // The house clock must not queue behind encoders, the UI or whatever else the
    // station runs: a woken thread of the ordinary class can wait for the processor
    // for several milliseconds on a busy machine, longer than the slack of a tick.
    // Its work is a few milliseconds a tick at most, so it runs in the real-time
    // class at a low priority; threads it starts (a preview's, a sound monitor's)
    // go back to the ordinary class. Where the station does not allow that, it asks
    // for more of the processor than the encoders get, or, failing that, runs as it is.
    static_assert(LoadShedding::kAwaitedRealtimePriority < kClockRealtimePriority,
                  "a frame being decoded must not hold up the tick that shows it");
    sched_param param{};
    param.sched_priority = kClockRealtimePriority;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
}

void EngineCore::clockLoop() {
    raiseClockThread();
    pthread_setname_np(pthread_self(), "house-clock"); // for top, perf and debuggers
    markHouseClockThread();                            // what it publishes is in step with the clock
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    int num = fps_num_, den = fps_den_;
    int64_t index = 0;
    std::vector<std::pair<std::shared_ptr<MediaObject>, Tickable*>> tickables;
    auto waitUntil = [&](clock::time_point when) {
        std::unique_lock lock(clock_mutex_);
        clock_cv_.wait_until(lock, when, [&] { return stop_.load(); });
    };
    while (!stop_) {
        if (num != fps_num_ || den != fps_den_) {
            num = fps_num_;
            den = fps_den_;
        }
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * den / num));
        next += period;
        // Players tick a little ahead of the mixers, so a player that waits a moment
        // for a frame being decoded never delays the program picture.
        waitUntil(next - kPlayerLead);
        if (stop_) break;
        const auto started = clock::now();
        auto wake_late = started - (next - kPlayerLead);
        const bool began_late = started - next > period / 2;
        // After a stall (debugger, overloaded machine) the clock does not race to catch up.
        if (started - next > 4 * period) next = started;

        tickables.clear();
        {
            std::lock_guard lock(registry_->mutex);
            for (const auto& e : registry_->entries)
                if (e.tickable)
                    if (auto strong = e.weak.lock()) tickables.emplace_back(std::move(strong), e.tickable);
        }
        std::stable_sort(tickables.begin(), tickables.end(), [](const auto& a, const auto& b) {
            return a.second->tickOrder() < b.second->tickOrder();
        });
        TickInfo info;
        info.index = index;
        info.fps = static_cast<double>(num) / den;
        info.time_seconds = index / info.fps;
        info.due_ms = std::chrono::duration<double, std::milli>(next.time_since_epoch()).count();
        bool mixers_waited = false;
        // The tick's work: the players' and then the mixers' time, without the wait between.
        clock::duration work{0};
        auto work_from = started;
        for (auto& [object, tickable] : tickables) {
            if (tickable->tickOrder() > 0 && !mixers_waited) {
                work += clock::now() - work_from;
                waitUntil(next);
                mixers_waited = true;
                work_from = clock::now();
                wake_late = std::max(wake_late, work_from - next);
                for (auto& [player, early] : tickables)
                    if (early->tickOrder() == 0) early->onMixersDue(info);
            }
            tickable->onTick(info);
        }
        tickables.clear(); // objects released here, not held until the next tick
        const auto finished = clock::now();
        work += finished - work_from;
        if (began_late || finished - next > period / 2) late_ticks_.fetch_add(1);
        recordTickStats(std::chrono::duration<double, std::milli>(work).count(),
                        std::chrono::duration<double, std::milli>(wake_late).count());
        ++index;
        tick_count_.fetch_add(1);
        clock_cv_.notify_all();
    }
}

void EngineCore::recordTickStats(double work_ms, double wake_late_ms) {
    std::lock_guard lock(tick_stats_mutex_);
    max_tick_work_ms_ = std::max(max_tick_work_ms_, work_ms);
    max_wake_late_ms_ = std::max(max_wake_late_ms_, wake_late_ms);
}

double EngineCore::takeMaxTickWorkMs() {
    std::lock_guard lock(tick_stats_mutex_);
    return std::exchange(max_tick_work_ms_, 0.0);
}

double EngineCore::takeMaxWakeLateMs() {
    std::lock_guard lock(tick_stats_mutex_);
    return std::exchange(max_wake_late_ms_, 0.0);
}

} // namespace ravelin::engine
