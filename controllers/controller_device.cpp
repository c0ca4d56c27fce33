#include "controllers/controller_device.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ravelin::controllers {

QString DeviceIdentity::key() const {
    if (vendor > 0 || product > 0)
        return QStringLiteral("%1-%2")
            .arg(vendor, 4, 16, QLatin1Char('0'))
            .arg(product, 4, 16, QLatin1Char('0'));
    // The name comes from the device: only letters, digits, '-', '_' and '.' reach a file name.
    QString safe = name.isEmpty() ? QFileInfo(path).fileName() : name;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.left(80).isEmpty() ? QStringLiteral("controller") : safe.left(80);
}

ControllerDevice::ControllerDevice(int fd, DeviceIdentity identity, QObject* parent)
    : QObject(parent), fd_(fd), identity_(std::move(identity)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ControllerDevice::readAvailable);
}

ControllerDevice::~ControllerDevice() {
    close();
}

Protocol ControllerDevice::protocolOf(const QString& path) {
    static const QRegularExpression midi(QStringLiteral("(^|/)midiC\\d+D\\d+$"));
    return midi.match(path).hasMatch() ? Protocol::Midi : Protocol::Evdev;
}

namespace {

// The group that may read `path`, for the message.
QString readerGroup(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
    const group* g = ::getgrgid(st.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
}

// What the MIDI device's sound card calls itself (/sys/class/sound/cardN/id).
void midiIdentity(const QString& path, DeviceIdentity& identity) {
    static const QRegularExpression card(QStringLiteral("midiC(\\d+)D(\\d+)$"));
    const auto m = card.match(path);
    if (!m.hasMatch()) return;
    QFile id(QStringLiteral("/sys/class/sound/card%1/id").arg(m.captured(1)));
    if (id.open(QIODevice::ReadOnly)) identity.name = QString::fromUtf8(id.readAll()).trimmed();
    for (const char* field : {"idVendor", "idProduct"}) {
        QFile f(
            QStringLiteral("/sys/class/sound/card%1/device/../%2").arg(m.captured(1), QLatin1String(field)));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const int value = QString::fromLatin1(f.readAll()).trimmed().toInt(nullptr, 16);
        (std::strcmp(field, "idVendor") == 0 ? identity.vendor : identity.product) = value;
    }
    if (identity.name.isEmpty()) identity.name = QFileInfo(path).fileName();
}

} // namespace

std::unique_ptr<ControllerDevice> ControllerDevice::open(const QString& path, Protocol protocol,
                                                         QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (error) {
            if (code == EACCES || code == EPERM) {
                const QString group = readerGroup(path);
                *error = QStringLiteral("Sem permissão para ler o controlador %1: inclua o usuário no grupo "
                                        "\"%2\" (e entre de novo) ou instale a regra udev do RAVELIN "
                                        "(70-ravelin-controllers.rules, instalada pelo pacote em /usr/lib/udev/rules.d).")
                             .arg(path, group.isEmpty() ? QStringLiteral("input") : group);
            } else {
                *error = QStringLiteral("Não foi possível abrir o controlador %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(code)));
            }
        }
        return nullptr;
    }
    DeviceIdentity identity;
    identity.path = path;
    identity.protocol = protocol;
    auto device = std::unique_ptr<ControllerDevice>(new ControllerDevice(fd, identity, nullptr));
    if (protocol == Protocol::Midi) {
        midiIdentity(path, device->identity_);
        return device;
    }
    // An input device says its name, its maker's numbers and its axes' ranges. (A
    // file that is not one, such as a pipe, says nothing: the defaults stand.)
    char name[256] = {};
    if (::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0) device->identity_.name = QString::fromUtf8(name);
    input_id id{};
    if (::ioctl(fd, EVIOCGID, &id) >= 0) {
        device->identity_.vendor = id.vendor;
        device->identity_.product = id.product;
    }
    unsigned long axes[(ABS_CNT + 8 * sizeof(long) - 1) / (8 * sizeof(long))] = {};
    if (::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) >= 0) {
        for (int code = 0; code < ABS_CNT; ++code) {
            if (!(axes[code / (8 * sizeof(long))] >> (code % (8 * sizeof(long))) & 1UL)) continue;
            input_absinfo info{};
            if (::ioctl(fd, EVIOCGABS(code), &info) >= 0)
                device->evdev_.setAxisRange(code, info.minimum, info.maximum);
        }
    }
    if (device->identity_.name.isEmpty()) device->identity_.name = QFileInfo(path).fileName();
    return device;
}

void ControllerDevice::readAvailable() {
    if (fd_ < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            const QByteArray bytes(buffer, n);
            const std::vector<ControlEvent> events =
                identity_.protocol == Protocol::Midi ? midi_.feed(bytes) : evdev_.feed(bytes);
            for (const ControlEvent& event : events) {
                emit control(event);
                if (fd_ < 0) return; // a handler let the device go
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        // Unplugged (ENODEV), or the end of the stream: let go at once.
        const QString reason =
            n == 0 ? QStringLiteral("fim dos dados") : QString::fromLocal8Bit(std::strerror(errno));
        close();
        emit lost(reason);
        return;
    }
}

void ControllerDevice::close() {
    if (notifier_) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace ravelin::controllers
