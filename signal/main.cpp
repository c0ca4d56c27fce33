// ravelin-signal: the signalling server and viewer page for RAVELIN's WebRTC output.
//
//   ravelin-signal [--listen ADDRESS] [--port PORT] [--publish-key-file FILE | --publish-key KEY]
//                  [--viewer-key KEY] [--room-wait SECONDS] [--help] [--version]
// Listens on all addresses, port 8889, by default, so the station can be watched
// from the LAN at http://HOST:8889/?room=ROOM. Prints "listening on ADDRESS:PORT"
// once ready (with --port 0 the system picks the port), then one line per event.
// A room's sender must give the publish key: read from FILE (its first line), from
// KEY, or from the environment variable RAVELIN_SIGNAL_PUBLISH_KEY (which the
// console uses, so the key never shows in the process list); without one, only a
// station on this machine may send. With a viewer key, viewers must give it too.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "signal/signal_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ravelin-signal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RAVELIN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Signalling server and viewer page for RAVELIN's WebRTC output"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption listen(QStringLiteral("listen"),
                              QStringLiteral("Address to listen on (default: all)."),
                              QStringLiteral("address"), QStringLiteral("0.0.0.0"));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (default 8889; 0 picks one)."),
                            QStringLiteral("port"), QString::number(ravelin::signalling::kDefaultPort));
    QCommandLineOption publish_key(QStringLiteral("publish-key"),
                                   QStringLiteral("Key a room's sender must give (visible to other users "
                                                  "of this machine; prefer --publish-key-file)."),
                                   QStringLiteral("key"));
    QCommandLineOption publish_key_file(QStringLiteral("publish-key-file"),
                                        QStringLiteral("File whose first line is the publish key."),
                                        QStringLiteral("file"));
    QCommandLineOption viewer_key(QStringLiteral("viewer-key"),
                                  QStringLiteral("Key viewers must give (default: anyone may watch)."),
                                  QStringLiteral("key"));
    parser.addOption(listen);
    parser.addOption(port);
    parser.addOption(publish_key);
    parser.addOption(publish_key_file);
    QCommandLineOption room_wait(QStringLiteral("room-wait"),
                                 QStringLiteral("Seconds a room's viewers wait for a station that has gone "
                                                "(default 60)."),
                                 QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOption(viewer_key);
    parser.addOption(room_wait);
    // A bad command line is told on standard error with status 2 (--help and
    // --version print and end with 0).
    if (!parser.parse(app.arguments())) {
        QTextStream(stderr) << "ravelin-signal: " << parser.errorText()
                            << "\nTry 'ravelin-signal --help' for the options." << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    QTextStream out(stdout);
    QTextStream err(stderr);
    ravelin::signalling::SignalServer server;
    QObject::connect(&server, &ravelin::signalling::SignalServer::logLine, &app,
                     [&out](const QString& line) { out << line << Qt::endl; });
    bool port_ok = false;
    const uint port_number = parser.value(port).toUInt(&port_ok);
    const QHostAddress address(parser.value(listen));
    if (!port_ok || port_number > 65535 || address.isNull()) {
        err << "ravelin-signal: bad --listen or --port" << Qt::endl;
        return 2;
    }
    bool wait_ok = false;
    const uint wait_seconds = parser.value(room_wait).toUInt(&wait_ok);
    if (!wait_ok || wait_seconds < 1 || wait_seconds > 86400) {
        err << "ravelin-signal: bad --room-wait (1 to 86400 seconds)" << Qt::endl;
        return 2;
    }
    server.setSenderGoneMs(static_cast<int>(wait_seconds * 1000));
    QByteArray key = qgetenv("RAVELIN_SIGNAL_PUBLISH_KEY").trimmed();
    if (parser.isSet(publish_key)) key = parser.value(publish_key).toUtf8().trimmed();
    if (parser.isSet(publish_key_file)) {
        QFile file(parser.value(publish_key_file));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "ravelin-signal: cannot read the publish key file: " << file.errorString() << Qt::endl;
            return 2;
        }
        key = file.readLine(4096).trimmed();
        if (key.isEmpty()) {
            err << "ravelin-signal: the publish key file is empty" << Qt::endl;
            return 2;
        }
    }
    server.setPublishKey(key);
    server.setViewerKey(parser.value(viewer_key).toUtf8().trimmed());
    if (!server.listen(address, static_cast<quint16>(port_number))) {
        err << "ravelin-signal: cannot listen on " << address.toString() << ':' << port_number << ": "
            << server.errorString() << Qt::endl;
        return 1;
    }
    out << "listening on " << address.toString() << ':' << server.port() << Qt::endl;
    if (key.isEmpty()) out << "no publish key: only a station on this machine may send" << Qt::endl;
    return app.exec();
}
