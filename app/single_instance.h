#pragma once
// One console per user: a local socket named after the console's class.
//
// A start first claims the instance: a lock file "TFrmRavelin-<user id>.lock" in
// the user's runtime folder (XDG_RUNTIME_DIR, owner-only, so no other account can
// hold it), held for the process's life (the operating system frees it when the
// process dies, and a lock left by a dead process is taken over). Only the holder
// goes on to create a console; it listens on the local socket
// "TFrmRavelin-<user id>" in the same folder, through which a second start asks it
// to show itself. A start that finds the claim taken (also while the first console
// is still being created) ends. Runs on the UI thread.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <memory>

namespace ravelin {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    // The user's own runtime folder; empty when there is none.
    static QString runtimeFolder();
    static QString serverName();
    // Takes the one-instance claim; false when another console holds it.
    bool claim();
    // True when another console answered; it has been asked to show itself.
    static bool askRunningToActivate(int timeout_ms = 1000);
    // Starts listening (removing a stale socket of a console that died).
    bool listen();

signals:
    void activateRequested();

private:
    QLocalServer server_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace ravelin
