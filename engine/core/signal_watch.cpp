/*
 * Polls the port's picture count and newest-picture time, and turns them into changes between
 * present and lost. arm() records the count as a baseline, check() stays quiet until the count
 * moves off it, then compares the picture's age with the limit.
 */
#include "engine/core/signal_watch.h"

#include <QTimer>

#include "engine/core/source_port.h"

namespace ravelin::engine {

SignalWatch::SignalWatch(std::shared_ptr<SourcePort> port, ChangeCallback on_change, QObject* parent,
                         int no_signal_ms)
    : QObject(parent), port_(std::move(port)), on_change_(std::move(on_change)), timer_(new QTimer(this)),
      no_signal_ms_(no_signal_ms) {
    timer_->setInterval(kCheckIntervalMs);
    connect(timer_, &QTimer::timeout, this, &SignalWatch::check);
}

void SignalWatch::arm() {
    armed_count_ = port_->videoCount();
    has_signal_ = true;
    timer_->start();
}

void SignalWatch::disarm() {
    timer_->stop();
    has_signal_ = true;
}

void SignalWatch::check() {
    if (!timer_->isActive() || port_->videoCount() == armed_count_) return;
    // With a limit of 1000, an age of 999 ms is still present and 1000 is lost.
    const bool present = steadyClockMs() - port_->lastVideoMs() < no_signal_ms_;
    if (present == has_signal_) return;
    // Stored before the call, so a callback that reads hasSignal() or calls disarm() works on the
    // new state.
    has_signal_ = present;
    if (on_change_) on_change_(present);
}

} // namespace ravelin::engine
