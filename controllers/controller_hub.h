#pragma once
// ControllerHub: the console's hardware controllers, found, read, and turned into
// commands of the console's command table.
//
// Looks for controllers when started and then twice a second: input event devices
// by their stable paths (/dev/input/by-id, all but mice) and raw MIDI devices
// (/dev/snd/midiC*D*). A controller plugged in is read from the next look on; one
// unplugged is let go as its read fails, without waiting on anything, and read
// again when it comes back, even on the same node within one look (a node is known
// by its inode and change time). A device the operator's account may not read is
// listed with the reason. Each control's movement goes through the device's mapping
// (its own file, or the generic layout of its protocol) to the command runner, from
// the event loop (never inside the device's own read). A mapping file that cannot be
// read leaves its device unmapped and says so, rather than giving it the generic
// layout. Keyboards ("-event-kbd") are left alone, unless the operator is learning a
// control (a keypad) or the keyboard has a mapping file of its own. In learn mode the
// next control moved or pressed is reported instead, for the set-up to give it a
// command. UI thread only.

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "controllers/controller_device.h"
#include "controllers/controller_mapping.h"

namespace ravelin::controllers {

class ControllerHub : public QObject {
    Q_OBJECT
public:
    using Runner = std::function<void(const QJsonObject& command)>;
    explicit ControllerHub(Runner run, QObject* parent = nullptr);
    ~ControllerHub() override;

    static constexpr int kScanIntervalMs = 500;
    // Where controllers are looked for (tests point these at folders of their own).
    void setFolders(const QString& input_folder, const QString& midi_folder);
    // Looks now, then every kScanIntervalMs.
    void start();
    // Stops looking and lets every device go.
    void stop();
    void scan();
    // Reads a device (a scan's, or a descriptor a test hands over).
    void attach(std::unique_ptr<ControllerDevice> device);

    struct DeviceInfo {
        QString path;
        QString name;
        QString key; // its mapping file's name
        bool reading = false;
        bool own_mapping = false; // false: the generic layout
        QString message;          // why it is not read
    };
    std::vector<DeviceInfo> devices() const;
    // The last value of each control of a device seen since it was found.
    std::map<QString, double> values(const QString& path) const;
    const ControllerMapping* mapping(const QString& path) const;

    // Learn mode: the next control moved (an axis by a tenth of its travel) or pressed
    // is signalled as learned, and runs nothing.
    void setLearning(bool on);
    bool learning() const { return learning_; }
    // Gives `control` of the device at `path` the command `settings` and saves the
    // device's mapping file; false and the reason when it cannot.
    bool assign(const QString& path, const QString& control, const QJsonObject& settings,
                QString* error = nullptr);

signals:
    void devicesChanged();
    void controlMoved(const QString& path, const QString& control, double value);
    void learned(const QString& path, const QString& control);
    // A device that cannot be read, said once each time it is found so.
    void problem(const QString& text);

private:
    struct Attached {
        std::unique_ptr<ControllerDevice> device;
        ControllerMapping mapping;
        bool own_mapping = false;
        bool scanned = false; // found in the folders (not handed over)
        QString problem;      // why it runs nothing (a mapping file that cannot be read)
        std::map<QString, double> values;
    };
    static bool isKeyboard(const QString& path);
    void onControl(const QString& path, const ControlEvent& event);
    void letGo(const QString& path);
    QStringList candidates() const;

    Runner run_;
    QString input_folder_ = QStringLiteral("/dev/input/by-id");
    QString midi_folder_ = QStringLiteral("/dev/snd");
    QTimer timer_;
    std::map<QString, Attached> attached_;
    std::map<QString, QString> refused_; // path -> reason
    std::map<QString, QString> lost_;    // path -> the node it led to when its device went
    std::map<QString, QString> passed_;  // keyboards left alone: path -> their node
    bool learning_ = false;
    std::map<QString, double> learn_from_; // "path|control" -> an axis's value when learning began
};

} // namespace ravelin::controllers
