/*
 * Loads the console's settings from the store into one plain value, and creates the two access
 * keys when they are missing. Each field is read as text through acessaConfig with a default, then
 * parsed and brought into its range, so bad text ends as a usable value instead of an error.
 * read() builds a whole new value and calls readStreaming() for the streaming part, which can also
 * run alone on a value already in use. Nothing is cached: a setting changed in the store shows up
 * at the next read.
 */
#include "base/console_settings.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include "base/funcoes.h"

namespace ravelin {

// Our own signalling server on this machine (port 8889 by default): the console
// starts it when nothing answers there.
QString ConsoleSettings::defaultSignalingServer() {
    return QStringLiteral("127.0.0.1");
}

// Overwrites the streaming fields of this object and leaves the others as they are, so a set-up
// change to the outputs does not disturb the rest.
void ConsoleSettings::readStreaming() {
    const QString ler = QStringLiteral("ler");
    auto text = [&](const char* name, const QString& fallback = QString()) {
        return acessaConfig(ler, QString::fromLatin1(name), fallback);
    };
    ndi_out1 = configBool(QStringLiteral("output_ndi"), false);
    rtc_out1 = configBool(QStringLiteral("output_RTC"), false);
    server_Webrtc = text("server_Webrtc", defaultSignalingServer());
    port_Webrtc = text("port_Webrtc", QStringLiteral("8889"));
    room_Webrtc = text("room_Webrtc", QStringLiteral("BRACKWELL"));
    channel_name = text("channel_name");
    webrtc_publish_key = text("webrtc_publish_key");
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // Any mix of commas and spaces becomes single commas: "eth0,  wlan0," gives "eth0,wlan0".
    webrtc_interfaces =
        text("webrtc_interfaces").split(separators, Qt::SkipEmptyParts).join(QLatin1Char(','));
    // Text that is no number gives 8; a number out of range goes to the nearer end, so 0 gives 1
    // and 200 gives 64.
    webrtc_max_viewers =
        std::clamp(parseConfigInt(text("webrtc_max_viewers", QStringLiteral("8")), 8), 1, 64);
    // Built from the server, port and room read just above, so it must come after them.
    webrtc_parameters = QStringLiteral("signaling_server=") + server_Webrtc + QLatin1Char(':') + port_Webrtc +
                        QStringLiteral(" room=") + room_Webrtc;
    // No TURN relay until the operator names one: a made-up default would look
    // configured and reach nothing.
    Turn_Server = text("Turn_Server");
    Turn_Port = text("Turn_Port", QStringLiteral("3478"));
    // The key's case differs from the field's, which does no harm: the lookup falls back to a
    // match that ignores case.
    Turn_User = text("Turn_user");
    Turn_Password = text("Turn_Password");
    Turn_Active = configBool(QStringLiteral("Turn_Ativo"), false);
}

namespace {
// Stores 128 bits from the operating system's cryptographic random source, as hex,
// under `name` when the settings have no value there.
void ensureKey(const QString& name) {
    // A key already stored is kept, so machines that were given it can go on using it. An empty
    // value counts as none.
    if (!acessaConfig(QStringLiteral("ler"), name, QString()).isEmpty()) return;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four words of 32 bits are 16 bytes, which become 32 hex digits.
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    acessaConfig(QStringLiteral("escrever"), name, QString::fromLatin1(bytes.toHex()));
}
} // namespace

// Writes to the store and not to a ConsoleSettings already read; remote_key holds the new key
// after the next read().
void ConsoleSettings::ensureRemoteKey() {
    ensureKey(QStringLiteral("remote_key"));
}

void ConsoleSettings::ensurePublishKey() {
    ensureKey(QStringLiteral("webrtc_publish_key"));
}

ConsoleSettings ConsoleSettings::read() {
    const QString ler = QStringLiteral("ler");
    auto text = [&](const char* name, const QString& fallback = QString()) {
        return acessaConfig(ler, QString::fromLatin1(name), fallback);
    };
    ConsoleSettings s;
    s.format_videoOutPGM = text("format_videoOutPGM").left(255);
    s.format_AudioOutPGM = text("format_AudioOutPGM").left(255);
    s.background = text("background").left(255);
    s.IngestFolder = text("IngestFolder", homeFolder());
    // An empty value is no folder at all: the default, never the file system's root.
    s.storage = text("storage").trimmed();
    // homeFolder() ends in a slash, so the name can be appended directly.
    if (s.storage.isEmpty()) s.storage = homeFolder() + QStringLiteral("Storage");
    s.playlist_folder = QDir(s.storage).filePath(QStringLiteral("Playlists"));
    s.cue_in_offset = parseConfigNumber(text("cue_in", QStringLiteral("-2.0")), -2.0);
    s.cue_out_offset = parseConfigNumber(text("cue_out", QStringLiteral("5.0")), 5.0);
    static const int preset_defaults[5] = {25, 33, 50, 75, 100};
    // Settings count from 1 and the array from 0: "slow_preset3" goes to slowpreset[2], with 50 as
    // its default.
    for (int k = 1; k <= 5; ++k)
        s.slowpreset[k - 1] = parseConfigInt(acessaConfig(ler, QStringLiteral("slow_preset%1").arg(k),
                                                          QString::number(preset_defaults[k - 1])),
                                             preset_defaults[k - 1]);
    // Not clamped: a number outside 1 to 5 is kept and means that no preset is chosen.
    s.slowPreset = parseConfigInt(text("slow-preset", QStringLiteral("5")), 5);
    s.lever_curve = text("lever_curve", QStringLiteral("linear")).trimmed().toLower();
    // Two different cameras 1..4; anything else keeps cameras 1 and 2.
    const QStringList angles = text("split_angles", QStringLiteral("1,2")).split(QLatin1Char(','));
    if (angles.size() == 2) {
        // Text that is no number parses as 0, which the range test below rejects. "3,1" gives
        // cameras 3 and 1 in that order; "2,2" and "1,5" leave the defaults.
        const int a = parseConfigInt(angles[0].trimmed(), 0), b = parseConfigInt(angles[1].trimmed(), 0);
        if (a >= 1 && a <= 4 && b >= 1 && b <= 4 && a != b) {
            s.split_angles[0] = a;
            s.split_angles[1] = b;
        }
    }
    s.roll_seconds =
        std::clamp(parseConfigNumber(text("roll_seconds", QStringLiteral("0")), 0.0), 0.0, 3600.0);
    s.roll_transition =
        text("roll_transition", QStringLiteral("cut")).trimmed().toLower() == QLatin1String("dissolve")
            ? QStringLiteral("dissolve")
            : QStringLiteral("cut");
    s.roll_keep_moment = parseConfigBool(text("roll_keep_moment", QStringLiteral("false")), false);
    s.readStreaming();
    s.DeckLink_Output = configBool(QStringLiteral("output_decklink"), false);
    s.save_rec_storage = configBool(QStringLiteral("SaveRecStorage"), true);
    s.save_pvw_process = configBool(QStringLiteral("SavePVWProcess"), false);
    s.remote_port =
        parseConfigInt(text("remote_port", QString::number(kDefaultRemotePort)), kDefaultRemotePort);
    // A port out of range goes back to the default rather than to the nearest limit. 0 passes, as
    // it turns the remote control off.
    if (s.remote_port < 0 || s.remote_port > 65535) s.remote_port = kDefaultRemotePort;
    s.remote_key = text("remote_key");
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    s.remote_origins = text("remote_origins").split(separators, Qt::SkipEmptyParts);
    // A negative size becomes 0, which keeps the recording's own size.
    s.export_width = std::max(0, parseConfigInt(text("export_width", QStringLiteral("1280")), 1280));
    s.export_height = std::max(0, parseConfigInt(text("export_height", QStringLiteral("720")), 720));
    s.export_quality = std::clamp(parseConfigInt(text("export_quality", QStringLiteral("23")), 23), 0, 50);
    s.export_threads = std::clamp(parseConfigInt(text("export_threads", QStringLiteral("2")), 2), 1, 16);
    s.SecondMonitor = parseConfigBool(text("output_second_Monitor", QStringLiteral("false")), false);
    return s;
}

} // namespace ravelin
