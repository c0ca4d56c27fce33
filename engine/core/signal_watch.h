#pragma once
// SignalWatch: notices when a live source stops delivering pictures.
//
// Watches a SourcePort's newest-picture time on a slow timer of the thread that
// owns it (the UI thread for engine objects) and reads only atomics, so it never
// waits on the source's threads. Once armed and after the first picture, a source
// that sends nothing for `no_signal_ms` has lost its signal; the next picture
// brings it back. Each change is reported once through the callback, on the
// owner's thread.

#include <QObject>
#include <functional>
#include <memory>

class QTimer;

namespace ravelin::engine {

class SourcePort;

class SignalWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoSignalMs = 1000;
    static constexpr int kCheckIntervalMs = 200;

    using ChangeCallback = std::function<void(bool has_signal)>;
    SignalWatch(std::shared_ptr<SourcePort> port, ChangeCallback on_change, QObject* parent = nullptr,
                int no_signal_ms = kNoSignalMs);

    // Starts watching from now; the signal counts as present until a first picture
    // has come and then stopped (connecting is not a loss of signal).
    void arm();
    // Stops watching; the signal counts as present again, without a report.
    void disarm();
    bool hasSignal() const { return has_signal_; }
    // Runs one check now (the timer does this every kCheckIntervalMs).
    void check();

private:
    std::shared_ptr<SourcePort> port_;
    ChangeCallback on_change_;
    QTimer* timer_ = nullptr;
    int no_signal_ms_;
    uint64_t armed_count_ = 0; // the port's picture count when armed
    bool has_signal_ = true;
};

} // namespace ravelin::engine
