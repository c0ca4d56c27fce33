#pragma once
// The engine's core: the object registry and the house clock.
//
// EngineCore is what every engine object sees of its engine: it finds objects by
// name for "mp://NAME" references, lists the objects the factory (Engine, on top of
// the rooms) adopts, and runs the house clock: one thread that ticks at the
// program frame rate, first every player, then every mixer, the way a plant runs
// on house sync. Lookups are made on the UI thread and are also safe from media
// threads; the clock runs on its own thread. It emits nothing itself.

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/formats.h"
#include "engine/core/load_shedding.h"
#include "engine/core/media_object.h"
#include "engine/core/pi_mutex.h"

namespace ravelin::engine {

class GeneratedDevices;

struct TickInfo {
    int64_t index = 0;         // tick counter since the clock started
    double fps = 30.0;         // program frame rate
    double time_seconds = 0.0; // index / fps
    double due_ms = 0.0;       // when the mixers' moment of this tick is due (steadyClockMsExact's base)
};

// Something the house clock ticks. Players tick before mixers (order 0, then 1).
class Tickable {
public:
    virtual ~Tickable() = default;
    virtual int tickOrder() const = 0;
    // Runs on the clock thread; must return well within one frame.
    virtual void onTick(const TickInfo& tick) = 0;
    // A player's second look, on the clock thread at the mixers' moment and just
    // before them: a frame still being decoded at the player's own tick that is
    // ready now goes to the mixers on this tick rather than the next.
    virtual void onMixersDue(const TickInfo&) {}
};

// The engine's table of live objects. Objects keep a weak reference to it, so one
// deleted after its engine (a deferred delete) leaves nothing dangling.
struct ObjectRegistry {
    struct Entry {
        MediaObject* object = nullptr;
        std::weak_ptr<MediaObject> weak;
        Tickable* tickable = nullptr;
        QString name;
    };
    PiMutex mutex; // the house clock takes it on every tick
    std::vector<Entry> entries;
    void forget(MediaObject* object);
};

class EngineCore : public QObject {
    Q_OBJECT
public:
    // `generated_devices` are the test devices' plugs (the factory makes them).
    EngineCore(std::shared_ptr<GeneratedDevices> generated_devices, QObject* parent);
    ~EngineCore() override;

    std::shared_ptr<MediaObject> findObject(const QString& name) const;
    // "mp://NAME" -> that object's output; nullptr for anything else or an unknown name.
    std::shared_ptr<SourcePort> resolveSource(const QString& reference) const;

    // Lists an object just made, owned through the returned pointer: the house clock
    // ticks it when it is Tickable, and "mp://NAME" finds it once named.
    template <typename T> std::shared_ptr<T> adopt(T* object);

    // House clock.
    void setClockRate(int fps_num, int fps_den);
    double clockFps() const;
    int64_t tickCount() const { return tick_count_.load(); }
    // Ticks that ran late: begun more than half a period after their time, or whose
    // mixers finished more than half a period after it.
    int64_t lateTicks() const { return late_ticks_.load(); }
    // The longest a tick's work (players, then mixers, not the wait between them)
    // took since the last call, in ms.
    double takeMaxTickWorkMs();
    // The longest the clock woke after a moment it slept until (the players' or the
    // mixers' moment) since the last call, in ms: a late tick's part that is the
    // machine's, not the tick's work.
    double takeMaxWakeLateMs();
    // Players tick this far ahead of the mixers' moment.
    static constexpr std::chrono::milliseconds kPlayerLead{6};
    // Blocks the caller until `ticks` more ticks have run (tests and benchmarks).
    bool waitTicks(int ticks, int timeout_ms = 2000);

    // What gives way when the CPU is short: writers report, previews look. Any thread.
    LoadShedding& loadShedding() { return load_shedding_; }

    // The generated test devices' plugs: a test unplugs "Test Pattern N" to see a
    // capture device go away and come back. Any thread.
    GeneratedDevices& generatedDevices() { return *generated_devices_; }
    std::shared_ptr<const GeneratedDevices> generatedDevicesShared() const { return generated_devices_; }

    // Lists an object made outside the engine's factories (a benchmark's or a
    // test's own source), so that "mp://NAME" finds it once named.
    void registerObject(const std::shared_ptr<MediaObject>& object);

    // Used by MediaObject.
    void renameObject(MediaObject* object, const QString& name);
    std::weak_ptr<ObjectRegistry> registry() const { return registry_; }

    // The house clock's real-time priority: low among real-time priorities, above
    // every thread of the ordinary class.
    static constexpr int kClockRealtimePriority = 10;

private:
    void clockLoop();
    static void raiseClockThread();
    void recordTickStats(double work_ms, double wake_late_ms);

    std::shared_ptr<ObjectRegistry> registry_;
    LoadShedding load_shedding_;
    std::shared_ptr<GeneratedDevices> generated_devices_;

    PiMutex clock_mutex_;
    PiCondition clock_cv_;
    std::atomic<bool> stop_{false};
    std::atomic<int> fps_num_{30};
    std::atomic<int> fps_den_{1};
    std::atomic<int64_t> tick_count_{0};
    std::atomic<int64_t> late_ticks_{0};
    std::thread clock_thread_;
    PiMutex tick_stats_mutex_;
    double max_tick_work_ms_ = 0.0;
    double max_wake_late_ms_ = 0.0;
};

template <typename T> std::shared_ptr<T> EngineCore::adopt(T* object) {
    // An object may lose its last reference on a media thread (the clock holds one
    // during a tick); it is then deleted on its own thread, never on the media thread.
    std::shared_ptr<T> owned(object, [](T* o) {
        if (QThread::currentThread() == o->thread())
            delete o;
        else
            o->deleteLater();
    });
    ObjectRegistry::Entry entry;
    entry.object = object;
    entry.weak = owned;
    entry.tickable = dynamic_cast<Tickable*>(static_cast<MediaObject*>(object));
    std::lock_guard lock(registry_->mutex);
    registry_->entries.push_back(std::move(entry));
    return owned;
}

} // namespace ravelin::engine
