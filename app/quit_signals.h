#pragma once
// QuitSignals: SIGTERM, SIGINT and SIGHUP (the session ending, systemd, Ctrl+C in a
// terminal) close the console as its "Sair" menu does, so the mixer's state is
// saved and every engine object closed, instead of the process dying mid-write.
//
// The signal handler only writes one byte to a socket pair; the UI thread reads it
// and emits quitRequested. One instance per process, made on the UI thread.

#include <QObject>

class QSocketNotifier;

namespace ravelin {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    // False when the signals could not be taken (they then keep their default action).
    bool installed() const { return notifier_ != nullptr; }

signals:
    void quitRequested(int signal_number);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ravelin
