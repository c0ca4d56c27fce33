#pragma once
// One console per user: a local socket named after the console's class.
//
// The running console listens on "TFrmRavelin-<user id>"; a second start connects,
// asks it to show itself and ends. Runs on the UI thread.

#include <QLocalServer>
#include <QObject>

namespace ravelin {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    static QString serverName();
    // True when another console answered; it has been asked to show itself.
    static bool askRunningToActivate(int timeout_ms = 1000);
    // Starts listening (removing a stale socket of a console that died).
    bool listen();

signals:
    void activateRequested();

private:
    QLocalServer server_;
};

} // namespace ravelin
