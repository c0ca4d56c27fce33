#include "controllers/controller_hub.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace ravelin::controllers {

namespace {
// A device node as it is now: where its path leads, and that file's inode and change
// time, so a node made again for a device plugged back in reads as another one.
QString nodeOf(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    struct stat st {};
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &st) != 0) return target;
    return QStringLiteral("%1|%2|%3.%4")
        .arg(target)
        .arg(st.st_ino)
        .arg(st.st_ctim.tv_sec)
        .arg(st.st_ctim.tv_nsec);
}
} // namespace

bool ControllerHub::isKeyboard(const QString& path) {
    return path.endsWith(QLatin1String("-event-kbd"));
}

ControllerHub::ControllerHub(Runner run, QObject* parent) : QObject(parent), run_(std::move(run)) {
    timer_.setInterval(kScanIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ControllerHub::scan);
}

ControllerHub::~ControllerHub() = default;

void ControllerHub::setFolders(const QString& input_folder, const QString& midi_folder) {
    input_folder_ = input_folder;
    midi_folder_ = midi_folder;
}

void ControllerHub::start() {
    scan();
    timer_.start();
}

void ControllerHub::stop() {
    timer_.stop();
    learning_ = false;
    if (attached_.empty()) return;
    attached_.clear();
    emit devicesChanged();
}

QStringList ControllerHub::candidates() const {
    QStringList paths;
    // Stable paths of input event devices; mice are the console's own pointer.
    const QDir input(input_folder_);
    for (const QString& name : input.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (name.contains(QLatin1String("event")) && !name.endsWith(QLatin1String("-event-mouse")))
            paths << input.filePath(name);
    static const QRegularExpression midi(QStringLiteral("^midiC\\d+D\\d+$"));
    const QDir sound(midi_folder_);
    for (const QString& name : sound.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (midi.match(name).hasMatch()) paths << sound.filePath(name);
    return paths;
}

void ControllerHub::scan() {
    const QStringList found = candidates();
    bool changed = false;
    // Gone from the folders: let go (a read error usually said so first). A device
    // handed over (not found here) stays.
    for (auto it = attached_.begin(); it != attached_.end();) {
        if (it->second.scanned && !found.contains(it->first)) {
            it = attached_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (auto it = refused_.begin(); it != refused_.end();)
        it = found.contains(it->first) ? std::next(it) : (changed = true, refused_.erase(it));
    for (auto it = lost_.begin(); it != lost_.end();)
        it = found.contains(it->first) ? std::next(it) : lost_.erase(it);
    for (auto it = passed_.begin(); it != passed_.end();)
        it = found.contains(it->first) ? std::next(it) : passed_.erase(it);

    for (const QString& path : found) {
        if (attached_.count(path)) continue;
        // A device that went while its path stayed comes back as a new node.
        const QString node = nodeOf(path);
        if (const auto lost = lost_.find(path); lost != lost_.end() && lost->second == node) continue;
        lost_.erase(path);
        if (const auto passed = passed_.find(path); passed != passed_.end() && passed->second == node)
            continue;
        QString error;
        auto device = ControllerDevice::open(path, ControllerDevice::protocolOf(path), &error);
        if (!device) {
            if (refused_[path] != error) {
                refused_[path] = error;
                changed = true;
                emit problem(error);
            }
            continue;
        }
        refused_.erase(path);
        // A keyboard is read only for a keypad the operator learns or has mapped: its
        // name and numbers are read, never a key, and it is closed again.
        if (isKeyboard(path) && !learning_ &&
            !QFileInfo::exists(ControllerMapping::filePath(device->identity()))) {
            passed_[path] = node;
            continue;
        }
        attach(std::move(device));
        attached_[path].scanned = true;
        changed = false; // attach said so
    }
    if (changed) emit devicesChanged();
}

void ControllerHub::attach(std::unique_ptr<ControllerDevice> device) {
    const QString path = device->identity().path;
    Attached entry;
    QString error;
    if (auto own = ControllerMapping::load(device->identity(), &error)) {
        entry.mapping = std::move(*own);
        entry.own_mapping = true;
    } else if (!error.isEmpty()) {
        // Its own file is damaged: the generic layout could put a mapped "mark" button
        // on play/pause on air, so the device runs nothing until the file is mended.
        entry.problem =
            error + QStringLiteral(" O controlador fica sem comandos até o arquivo ser corrigido.");
        emit problem(entry.problem);
    } else {
        entry.mapping = ControllerMapping::genericFor(device->identity().protocol);
    }
    ControllerDevice* reader = device.get();
    connect(reader, &ControllerDevice::control, this,
            [this, path](const ControlEvent& event) { onControl(path, event); });
    connect(reader, &ControllerDevice::lost, this, [this, path](const QString&) { letGo(path); });
    entry.device = std::move(device);
    attached_[path] = std::move(entry);
    emit devicesChanged();
}

void ControllerHub::letGo(const QString& path) {
    const auto it = attached_.find(path);
    if (it == attached_.end()) return;
    lost_[path] = nodeOf(path);
    // The device is inside its own signal: free it once that has returned.
    it->second.device.release()->deleteLater();
    attached_.erase(it);
    emit devicesChanged();
}

void ControllerHub::onControl(const QString& path, const ControlEvent& event) {
    const auto it = attached_.find(path);
    if (it == attached_.end()) return;
    Attached& a = it->second;
    const auto previous = a.values.find(event.control);
    const double before = previous == a.values.end() ? event.value : previous->second;
    a.values[event.control] = event.kind == ControlEvent::Kind::Relative && previous != a.values.end()
                                  ? previous->second + event.value // a dial shows where it has turned to
                                  : event.value;
    emit controlMoved(path, event.control, a.values[event.control]);
    if (learning_) {
        const QString key = path + QLatin1Char('|') + event.control;
        bool moved = false;
        switch (event.kind) {
        case ControlEvent::Kind::Button:
            moved = event.value != 0.0;
            break;
        case ControlEvent::Kind::Relative:
            moved = event.value != 0.0;
            break;
        case ControlEvent::Kind::Absolute: {
            // A MIDI control only speaks when moved (an endless encoder always says
            // the same byte); an input device's axis is learned when it has moved by
            // a tenth of its travel (a noisy stick alone does not count).
            if (event.control.startsWith(QLatin1String("cc:")) ||
                event.control.startsWith(QLatin1String("pb:"))) {
                moved = true;
                break;
            }
            const auto from = learn_from_.emplace(key, before).first;
            moved = std::abs(event.value - from->second) >= 0.1;
            break;
        }
        }
        if (moved) {
            learning_ = false;
            learn_from_.clear();
            emit learned(path, event.control);
        }
        return;
    }
    // Run from the event loop, not inside the device's read: a command that opens a
    // box runs a loop of its own, in which this device may go.
    if (const auto command = a.mapping.commandFor(event))
        QMetaObject::invokeMethod(
            this, [this, command = *command] { run_(command); }, Qt::QueuedConnection);
}

void ControllerHub::setLearning(bool on) {
    learning_ = on;
    learn_from_.clear();
    if (on) {
        passed_.clear(); // keyboards are read from the next look, to learn a keypad
        return;
    }
    // Learning over: a keyboard that was not given a mapping of its own is let go.
    bool changed = false;
    for (auto it = attached_.begin(); it != attached_.end();) {
        if (it->second.scanned && isKeyboard(it->first) && !it->second.own_mapping) {
            passed_[it->first] = nodeOf(it->first);
            it->second.device.release()->deleteLater();
            it = attached_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) emit devicesChanged();
}

bool ControllerHub::assign(const QString& path, const QString& control, const QJsonObject& settings,
                           QString* error) {
    const auto it = attached_.find(path);
    if (it == attached_.end()) {
        if (error) *error = QStringLiteral("O controlador %1 não está conectado.").arg(path);
        return false;
    }
    it->second.mapping.assign(control, settings);
    if (!it->second.mapping.save(it->second.device->identity(), error)) return false;
    it->second.own_mapping = true;
    it->second.problem.clear();
    emit devicesChanged();
    return true;
}

std::vector<ControllerHub::DeviceInfo> ControllerHub::devices() const {
    std::vector<DeviceInfo> list;
    for (const auto& [path, a] : attached_)
        list.push_back(
            {path, a.device->identity().name, a.device->identity().key(), true, a.own_mapping, a.problem});
    for (const auto& [path, reason] : refused_)
        list.push_back({path, QFileInfo(path).fileName(), QString(), false, false, reason});
    return list;
}

std::map<QString, double> ControllerHub::values(const QString& path) const {
    const auto it = attached_.find(path);
    return it == attached_.end() ? std::map<QString, double>() : it->second.values;
}

const ControllerMapping* ControllerHub::mapping(const QString& path) const {
    const auto it = attached_.find(path);
    return it == attached_.end() ? nullptr : &it->second.mapping;
}

} // namespace ravelin::controllers
