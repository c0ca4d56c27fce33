#pragma once
// BackgroundMessageStrip: the console's line of background messages (`MessageStrip`).
//
// Failures nobody asked about at that moment (a camera, the storage, an output,
// the database, the remote control) arrive through reportInBackground() and are
// listed here, the newest first, each as its time, the channel or output it
// concerns and the reason. A message stays until the operator acknowledges it:
// a click on it, or Esc (the action `AckMessage`, enabled only while a message
// waits) for the newest. The strip never takes the keyboard focus, so the
// console's keys keep working while messages wait. UI thread only.

#include <QListWidget>

#include "base/messages.h"

class QAction;

namespace ravelin {

class BackgroundMessageStrip : public QListWidget {
    Q_OBJECT
public:
    explicit BackgroundMessageStrip(QWidget* parent = nullptr);

    // `acknowledge` is the console's action that acknowledges the newest message.
    void setAcknowledgeAction(QAction* acknowledge);
    void add(const BackgroundMessage& message);
    // The newest message waiting goes; false when none waits.
    bool acknowledgeNewest();
    int waiting() const { return count(); }
    // The line shown for a message: time, source, reason on one line.
    static QString lineOf(const BackgroundMessage& message);

signals:
    void acknowledged(const QString& text);

private:
    void acknowledgeRow(int row);
    void updateAction();

    QAction* acknowledge_ = nullptr;
};

} // namespace ravelin
