#pragma once
// ControllerMapping: what each control of one controller does, as a command of the
// console's command table, kept in a mapping file per device.
//
// The file (JSON, in the settings folder's "controllers" folder, named by the
// device's vendor and product, or its name) reads:
//   { "device": {"name": "...", "vendor": "0b33", "product": "0030"},
//     "controls": [
//       {"control": "rel:7",     "command": "jog"},
//       {"control": "rel:8",     "command": "shuttle", "range": 7},
//       {"control": "abs:2",     "command": "lever", "invert": false},
//       {"control": "cc:1:16",   "command": "jog", "encoding": "twos"},
//       {"control": "cc:1:7",    "command": "lever"},
//       {"control": "note:1:36", "command": "play_pause"},
//       {"control": "key:259",   "command": "speed", "value": 1} ] }
// "jog" takes a relative control's count (a MIDI encoder's byte in its "encoding":
// "twos", "signbit" or "offset"; "counter": true for a dial that reports a wrapping
// 0 .. 255 position) or, on a button, "frames" per press. "shuttle" takes a ring's
// position out of "range" either way (or a centred absolute axis) and plays at a
// speed that doubles with each notch, up to the player's fastest. "lever" takes an
// absolute control's position. Any other command runs on a button's press with the
// entry's other fields as its own. Without a file of its own a device takes the
// generic layout of its protocol.

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "controllers/control_event.h"
#include "controllers/controller_device.h"

namespace ravelin::controllers {

class ControllerMapping {
public:
    struct Entry {
        QString control;
        QJsonObject settings; // "command" and the entry's options and fields
    };

    // The generic layouts: a jog/shuttle (dial, ring, a row of buttons, an axis as
    // lever) and a MIDI controller (a fader, an endless encoder, pads as buttons).
    static ControllerMapping genericJogShuttle();
    static ControllerMapping genericMidi();
    static ControllerMapping genericFor(Protocol protocol);

    // The folder of the mapping files; `folder` empty: the settings folder's "controllers".
    static QString folder();
    static QString filePath(const DeviceIdentity& device);
    // The device's own file, or nothing when it has none (or it cannot be read).
    static std::optional<ControllerMapping> load(const DeviceIdentity& device, QString* error = nullptr);
    // Writes the device's file; false and the reason when it cannot.
    bool save(const DeviceIdentity& device, QString* error = nullptr) const;

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry* find(const QString& control) const;
    // Sets what `control` does (replacing what it did).
    void assign(const QString& control, const QJsonObject& settings);

    // The command a control's movement asks for; nothing when the control is not
    // mapped or this movement does nothing (a button's release, a ring at rest that
    // was at rest). Keeps what it needs between events (a counter dial's last position).
    std::optional<QJsonObject> commandFor(const ControlEvent& event);

    // The rate of a shuttle ring at `position` (-1 .. 1 of its travel).
    static double shuttleRate(double position, int notches);

private:
    std::vector<Entry> entries_;
    std::map<QString, int> counters_;    // last position of a counter dial
    std::map<QString, double> shuttles_; // last rate a ring asked for
};

} // namespace ravelin::controllers
