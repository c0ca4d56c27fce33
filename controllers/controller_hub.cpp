#include "controllers/controller_hub.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ravelin::controllers {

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

    for (const QString& path : found) {
        if (attached_.count(path)) continue;
        // A device that went while its path stayed comes back as a new node.
        if (const auto lost = lost_.find(path);
            lost != lost_.end() && lost->second == QFileInfo(path).canonicalFilePath())
            continue;
        lost_.erase(path);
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
    } else {
        if (!error.isEmpty()) emit problem(error);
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
    lost_[path] = QFileInfo(path).canonicalFilePath();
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
    if (const auto command = a.mapping.commandFor(event)) run_(*command);
}

void ControllerHub::setLearning(bool on) {
    learning_ = on;
    learn_from_.clear();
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
    emit devicesChanged();
    return true;
}

std::vector<ControllerHub::DeviceInfo> ControllerHub::devices() const {
    std::vector<DeviceInfo> list;
    for (const auto& [path, a] : attached_)
        list.push_back(
            {path, a.device->identity().name, a.device->identity().key(), true, a.own_mapping, {}});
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
