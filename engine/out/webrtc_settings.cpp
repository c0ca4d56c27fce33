#include <QRegularExpression>
#include <QUrl>

#include "engine/core/engine_error.h"
#include "engine/out/webrtc_output.h"

namespace ravelin::engine {

WebRtcSettings WebRtcSettings::parse(const QString& parameters) {
    WebRtcSettings s;
    QMap<QString, QString> values;
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_]+)=(\\S*)"));
    for (auto it = pair.globalMatch(parameters); it.hasNext();) {
        const auto m = it.next();
        values.insert(m.captured(1).toLower(), m.captured(2));
    }
    QString server = values.value(QStringLiteral("signaling_server"));
    // A URL is accepted too ("ws://host:port", "https://host:port/"): only host and port count.
    if (server.contains(QLatin1String("://"))) {
        const QUrl url(server);
        server = url.host() + QLatin1Char(':') + QString::number(url.port(-1));
    }
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    bool port_ok = false;
    if (colon > 0) s.server_port = server.mid(colon + 1).toInt(&port_ok);
    s.server_host = colon > 0 ? server.left(colon) : server;
    if (s.server_host.startsWith(QLatin1Char('[')) && s.server_host.endsWith(QLatin1Char(']')))
        s.server_host = s.server_host.mid(1, s.server_host.size() - 2);
    if (s.server_host.isEmpty() || !port_ok || s.server_port <= 0 || s.server_port > 65535)
        throw EngineError(QStringLiteral("WebRTC: the signalling server must be given as "
                                         "signaling_server=HOST:PORT (got \"%1\")")
                              .arg(values.value(QStringLiteral("signaling_server"))));
    s.room = values.value(QStringLiteral("room"));
    if (s.room.isEmpty()) throw EngineError(QStringLiteral("WebRTC: no room given (room=ROOM)"));
    s.name = values.value(QStringLiteral("name"));
    if (s.name.isEmpty()) s.name = QStringLiteral("RAVELIN");
    if (values.contains(QStringLiteral("codec"))) {
        s.codec = values.value(QStringLiteral("codec")).toLower();
        if (s.codec != QLatin1String("h264") && s.codec != QLatin1String("vp8"))
            throw EngineError(QStringLiteral("WebRTC: unknown codec \"%1\" (h264 or vp8)").arg(s.codec));
    }
    s.max_height = values.value(QStringLiteral("max_height")).toInt();
    s.bitrate_kbit = values.value(QStringLiteral("bitrate")).toInt();
    if (values.contains(QStringLiteral("max_viewers"))) {
        bool ok = false;
        s.max_viewers = values.value(QStringLiteral("max_viewers")).toInt(&ok);
        if (!ok || s.max_viewers < 1 || s.max_viewers > 64)
            throw EngineError(QStringLiteral("WebRTC: max_viewers must be a whole number from 1 to 64"));
    }
    const QString ice = values.value(QStringLiteral("ice_addresses"));
    if (!ice.isEmpty()) s.ice_addresses = ice.split(QLatin1Char(','), Qt::SkipEmptyParts);
    return s;
}

QString WebRtcSettings::turnUri() const {
    if (turn_server.isEmpty()) return QString();
    // "turn:USER@HOST:PORT" (or "turn://USER@HOST:PORT") plus the password.
    QString rest = turn_server;
    rest.remove(QRegularExpression(QStringLiteral("^turns?:(//)?")));
    const bool secure = turn_server.startsWith(QLatin1String("turns:"));
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    const QString user = at >= 0 ? rest.left(at) : QString();
    const QString host = at >= 0 ? rest.mid(at + 1) : rest;
    const auto encode = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    return QStringLiteral("%1://%2:%3@%4")
        .arg(secure ? QStringLiteral("turns") : QStringLiteral("turn"), encode(user), encode(turn_password),
             host);
}

} // namespace ravelin::engine
