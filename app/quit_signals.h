#pragma once
// QuitSignals: SIGTERM, SIGINT and SIGHUP (the session ending, systemd, Ctrl+C in a
// terminal) close the console as its "Sair" menu does, so the mixer's state is
// saved and every engine object closed, instead of the process dying mid-write.
//
// The signal handler only writes one byte to a socket pair; the UI thread reads it
// and emits quitRequested. A signal the process was started with ignored (nohup, a
// script's background job) stays ignored; the object's end gives each signal back
// the action it had. One instance at a time, made on the UI thread.

#include <QObject>
#include <csignal>
#include <cstddef>

class QSocketNotifier;

namespace ravelin {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    // False when the signals could not be taken (they then keep their default action).
    bool installed() const { return notifier_ != nullptr; }
    // This signal closes the console (false for one the process ignores).
    bool takes(int signal_number) const;

signals:
    void quitRequested(int signal_number);

private:
    QSocketNotifier* notifier_ = nullptr;

public:
    static constexpr size_t kSignalCount = 3; // SIGTERM, SIGINT, SIGHUP

private:
    struct sigaction previous_[kSignalCount] = {}; // each signal's action as it was
    bool taken_[kSignalCount] = {};
};

} // namespace ravelin
