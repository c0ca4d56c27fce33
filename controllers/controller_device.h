#pragma once
// ControllerDevice: one controller being read, a Linux input event device or a raw
// MIDI device, on the UI thread.
//
// The file is read without blocking whenever it has bytes (a socket notifier), and
// decoded with the decoder of its protocol; each control movement is signalled. A
// device that goes away (unplugged: the kernel ends the read with an error; a pipe:
// end of file) is signalled once as lost and its file closed, so nothing waits on it.
// The same reading code serves a device node (open) and any readable descriptor
// handed over (tests feed recorded kernel events and MIDI bytes through a pipe).

#include <QObject>
#include <QString>
#include <memory>

#include "controllers/control_event.h"
#include "controllers/evdev_decoder.h"
#include "controllers/midi_decoder.h"

class QSocketNotifier;

namespace ravelin::controllers {

enum class Protocol { Evdev, Midi };

struct DeviceIdentity {
    QString path; // the stable path it was opened by
    QString name; // the device's own name
    int vendor = 0;
    int product = 0;
    Protocol protocol = Protocol::Evdev;
    // The mapping file's name: vendor and product when known, else the name.
    QString key() const;
};

class ControllerDevice : public QObject {
    Q_OBJECT
public:
    // Reads `fd` (taken over, closed with the device).
    ControllerDevice(int fd, DeviceIdentity identity, QObject* parent = nullptr);
    ~ControllerDevice() override;

    // Opens a device node by its path; nullptr and the reason in the operator's words
    // when it cannot be read (no permission: which group, or the udev rule).
    static std::unique_ptr<ControllerDevice> open(const QString& path, Protocol protocol, QString* error);
    // The protocol a device path is read with: raw MIDI for /dev/snd/midiC*D*, else input events.
    static Protocol protocolOf(const QString& path);

    const DeviceIdentity& identity() const { return identity_; }
    bool isOpen() const { return fd_ >= 0; }
    EvdevDecoder& evdev() { return evdev_; }

signals:
    void control(const ravelin::controllers::ControlEvent& event);
    void lost(const QString& reason);

private:
    void readAvailable();
    void close();

    int fd_ = -1;
    DeviceIdentity identity_;
    QSocketNotifier* notifier_ = nullptr;
    EvdevDecoder evdev_;
    MidiDecoder midi_;
};

} // namespace ravelin::controllers
