/*
 * Turns control events from a jog/shuttle or a MIDI controller into JSON commands. A mapping comes
 * from a generic layout or from the device's JSON file, and both fill the same entry list through
 * assign, which keeps one entry per control. For each event commandFor looks up the control
 * string, which must match the decoders' spelling exactly, then shapes the command by its name.
 * Counter dials and shuttle rings also depend on the previous event, so their last values stay in
 * the object and one mapping has to see a device's events in order.
 */
#include "controllers/controller_mapping.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cmath>

#include "base/funcoes.h"
#include "engine/play/file_object.h"

namespace ravelin::controllers {

namespace {

QJsonObject command(const char* name, std::initializer_list<std::pair<const char*, QJsonValue>> fields = {}) {
    QJsonObject o{{QStringLiteral("command"), QLatin1String(name)}};
    for (const auto& [key, value] : fields)
        o.insert(QLatin1String(key), value);
    return o;
}

// Linux input codes of the generic layout (<linux/input.h>).
constexpr int kRelDial = 0x07, kRelWheel = 0x08, kAbsZ = 0x02, kAbsThrottle = 0x06, kBtn0 = 0x100;

} // namespace

ControllerMapping ControllerMapping::genericJogShuttle() {
    ControllerMapping m;
    m.assign(QStringLiteral("rel:%1").arg(kRelDial), command("jog"));
    // The range does double duty: it divides the ring's reported value and gives shuttleRate its
    // number of notches.
    m.assign(QStringLiteral("rel:%1").arg(kRelWheel), command("shuttle", {{"range", 7}}));
    m.assign(QStringLiteral("abs:%1").arg(kAbsZ), command("lever"));
    m.assign(QStringLiteral("abs:%1").arg(kAbsThrottle), command("lever"));
    m.assign(QStringLiteral("key:%1").arg(kBtn0), command("play_pause"));
    m.assign(QStringLiteral("key:%1").arg(kBtn0 + 1), command("cue_in"));
    m.assign(QStringLiteral("key:%1").arg(kBtn0 + 2), command("cue_out"));
    m.assign(QStringLiteral("key:%1").arg(kBtn0 + 3), command("jog", {{"frames", -1}}));
    m.assign(QStringLiteral("key:%1").arg(kBtn0 + 4), command("jog", {{"frames", 1}}));
    // With kBtn0 at 256, codes 261 to 265 ask for speeds 1 to 5, following on from the five
    // buttons assigned above.
    for (int k = 1; k <= 5; ++k)
        m.assign(QStringLiteral("key:%1").arg(kBtn0 + 4 + k), command("speed", {{"value", k}}));
    return m;
}

ControllerMapping ControllerMapping::genericMidi() {
    ControllerMapping m;
    m.assign(QStringLiteral("cc:1:7"), command("lever"));
    m.assign(QStringLiteral("cc:1:16"), command("jog", {{"encoding", "twos"}}));
    m.assign(QStringLiteral("note:1:36"), command("play_pause"));
    m.assign(QStringLiteral("note:1:37"), command("cue_in"));
    m.assign(QStringLiteral("note:1:38"), command("cue_out"));
    m.assign(QStringLiteral("note:1:39"), command("jog", {{"frames", -1}}));
    m.assign(QStringLiteral("note:1:40"), command("jog", {{"frames", 1}}));
    for (int k = 1; k <= 5; ++k)
        m.assign(QStringLiteral("note:1:%1").arg(40 + k), command("speed", {{"value", k}}));
    return m;
}

// Every protocol other than Midi gets the jog/shuttle layout.
ControllerMapping ControllerMapping::genericFor(Protocol protocol) {
    return protocol == Protocol::Midi ? genericMidi() : genericJogShuttle();
}

QString ControllerMapping::folder() {
    return applicationFolder() + QStringLiteral("controllers");
}

QString ControllerMapping::filePath(const DeviceIdentity& device) {
    return folder() + QLatin1Char('/') + device.key() + QStringLiteral(".json");
}

std::optional<ControllerMapping> ControllerMapping::load(const DeviceIdentity& device, QString* error) {
    QFile file(filePath(device));
    // A device without a file is no error: the error string stays untouched, so a caller can tell
    // this from an unreadable file.
    if (!file.exists()) return std::nullopt;
    QJsonParseError parse{};
    // At most 1 MiB is read; a longer file is cut there and no longer parses as an object.
    const QJsonDocument doc = file.open(QIODevice::ReadOnly)
                                  ? QJsonDocument::fromJson(file.read(1 << 20), &parse)
                                  : QJsonDocument();
    if (!doc.isObject()) {
        if (error)
            *error =
                QStringLiteral("Mapeamento ilegível em %1: %2").arg(file.fileName(), parse.errorString());
        return std::nullopt;
    }
    ControllerMapping m;
    for (const QJsonValue& value : doc.object().value(QStringLiteral("controls")).toArray()) {
        QJsonObject entry = value.toObject();
        // Taking the control out leaves only the command and its options as settings, which
        // commandFor can hand on whole; save puts it back.
        const QString control = entry.take(QStringLiteral("control")).toString();
        // An entry without a control or a command string is skipped, and the rest of the file
        // still loads.
        if (control.isEmpty() || !entry.value(QStringLiteral("command")).isString()) continue;
        // When a control is listed twice, the later entry replaces the earlier one's settings.
        m.assign(control, entry);
    }
    return m;
}

bool ControllerMapping::save(const DeviceIdentity& device, QString* error) const {
    QDir().mkpath(folder());
    QJsonArray controls;
    for (const Entry& e : entries_) {
        QJsonObject o = e.settings;
        o.insert(QStringLiteral("control"), e.control);
        controls.append(o);
    }
    QJsonObject who{{QStringLiteral("name"), device.name}};
    // Ids are written only when one of them is above zero, as four hex digits padded with zeros:
    // 0x0b33 becomes "0b33".
    if (device.vendor > 0 || device.product > 0) {
        who.insert(QStringLiteral("vendor"),
                   QStringLiteral("%1").arg(device.vendor, 4, 16, QLatin1Char('0')));
        who.insert(QStringLiteral("product"),
                   QStringLiteral("%1").arg(device.product, 4, 16, QLatin1Char('0')));
    }
    // QSaveFile writes to a temporary file and replaces the real one on commit, so a failed save
    // leaves the previous mapping as it was.
    QSaveFile file(filePath(device));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(
                       QJsonObject{{QStringLiteral("device"), who}, {QStringLiteral("controls"), controls}})
                       .toJson()) < 0 ||
        !file.commit()) {
        if (error)
            *error =
                QStringLiteral("Não foi possível gravar %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// The pointer refers into entries_, so an assign that adds a control can leave it dangling.
const ControllerMapping::Entry* ControllerMapping::find(const QString& control) const {
    for (const Entry& e : entries_)
        if (e.control == control) return &e;
    return nullptr;
}

void ControllerMapping::assign(const QString& control, const QJsonObject& settings) {
    for (Entry& e : entries_)
        if (e.control == control) {
            e.settings = settings;
            return;
        }
    entries_.push_back({control, settings});
}

// Rounds the ring's travel up to a whole notch, then halves the top rate once for each notch short
// of the last. With 7 notches, position 3/7 is notch 3 and gives kMaxRate / 2^4, a sixteenth of
// the fastest. The 1e-9 keeps a product such as 3.0000000001 from rounding up to notch 4. Notch 0
// is rest, and the sign of the position sets the direction.
double ControllerMapping::shuttleRate(double position, int notches) {
    const double p = std::clamp(position, -1.0, 1.0);
    const int n = std::max(1, notches);
    // The ring's notches from the centre; each doubles the speed, the last is the fastest.
    const int notch = static_cast<int>(std::ceil(std::abs(p) * n - 1e-9));
    if (notch <= 0) return 0.0;
    const double rate = engine::FileObject::kMaxRate / std::pow(2.0, n - notch);
    return p < 0 ? -rate : rate;
}

// Not const, because counter dials and rings record their last state here. Jog, shuttle and lever
// build a fresh object with the computed value; other commands return the stored settings.
std::optional<QJsonObject> ControllerMapping::commandFor(const ControlEvent& event) {
    const Entry* entry = find(event.control);
    if (!entry) return std::nullopt;
    const QJsonObject& s = entry->settings;
    const QString name = s.value(QStringLiteral("command")).toString();
    const bool midi_cc = event.control.startsWith(QLatin1String("cc:"));
    if (name == QLatin1String("jog")) {
        int frames = 0;
        if (event.kind == ControlEvent::Kind::Button) {
            if (event.value == 0.0) return std::nullopt;
            frames = s.value(QStringLiteral("frames")).toInt(1);
        } else if (midi_cc) {
            // The raw byte is needed here because a control change's value is already scaled to
            // 0.0 .. 1.0. A missing encoding is read as "twos".
            frames = MidiDecoder::relativeCount(event.raw, s.value(QStringLiteral("encoding")).toString());
        } else if (s.value(QStringLiteral("counter")).toBool()) {
            // A dial reporting its position 0 .. 255: the step since the last report.
            const auto last = counters_.find(event.control);
            const int now = event.raw & 0xFF;
            // Takes the shorter way round the 256 positions, giving -128 .. 127. From 250 to 3 the
            // difference is -247, then (-247 + 384) % 256 = 137, less 128 is 9 frames forward. The
            // first report has nothing to compare with, so it only stores the position.
            if (last != counters_.end()) frames = ((now - last->second + 128 + 256) % 256) - 128;
            counters_[event.control] = now;
        } else {
            frames = static_cast<int>(event.value);
        }
        // A zero count asks for nothing, as with a counter dial's first report or an "offset"
        // encoder's 64.
        if (frames == 0) return std::nullopt;
        return QJsonObject{{QStringLiteral("command"), QStringLiteral("jog")},
                           {QStringLiteral("frames"), frames}};
    }
    if (name == QLatin1String("shuttle")) {
        double position = 0.0;
        // The lower bound of 1 keeps a zero or negative range in the file from dividing by zero or
        // reversing the ring.
        const int range = std::max(1, s.value(QStringLiteral("range")).toInt(7));
        if (event.kind == ControlEvent::Kind::Relative)
            position = event.value / range;
        else if (event.kind == ControlEvent::Kind::Absolute)
            position = 2.0 * event.value - 1.0;
        else
            return std::nullopt;
        const double rate = shuttleRate(position, range);
        // A ring held still repeats its position: only a new notch is a command.
        const auto last = shuttles_.find(event.control);
        // Comparing doubles exactly works because the rate is computed from a whole notch:
        // positions within one notch give the identical value. The first report passes even at
        // rest, having no earlier rate.
        if (last != shuttles_.end() && last->second == rate) return std::nullopt;
        shuttles_[event.control] = rate;
        return QJsonObject{{QStringLiteral("command"), QStringLiteral("shuttle")},
                           {QStringLiteral("rate"), rate}};
    }
    if (name == QLatin1String("lever")) {
        if (event.kind != ControlEvent::Kind::Absolute) return std::nullopt;
        // Inverting mirrors the travel, so 0.25 becomes 0.75.
        const double position = s.value(QStringLiteral("invert")).toBool() ? 1.0 - event.value : event.value;
        return QJsonObject{{QStringLiteral("command"), QStringLiteral("lever")},
                           {QStringLiteral("position"), position}};
    }
    // Any other command: on a press, with the entry's own fields.
    if (event.kind != ControlEvent::Kind::Button || event.value == 0.0) return std::nullopt;
    return s;
}

} // namespace ravelin::controllers
