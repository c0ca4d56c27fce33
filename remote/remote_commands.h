#pragma once
// RemoteCommands: the remote control's command table and the console state it reports.
//
// Each command is the operation the console's own control runs, called on the
// panel that owns it (the Start button's BtStartClick, Add Mark's BtLanceClick,
// the source buttons' click, the speed presets, the playlist's BtPlayClick ...),
// never a second implementation. A command first checks its whole request and
// whether it can run now; a request it refuses changes nothing. The state is one
// flat JSON object of named values (recording, program source, replay, current
// mark, playlist), what the console's controls show. UI thread only.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace ravelin {

class ConsoleOperations;

namespace remote {

// A command's answer: 200, or a 4xx with a short reason for the operator's panel.
struct CommandReply {
    int status = 200;
    QString error;
    static CommandReply ok() { return {}; }
    static CommandReply badValue(const QString& reason) { return {400, reason}; }
    static CommandReply notNow(const QString& reason) { return {409, reason}; }
};

class RemoteCommands {
public:
    explicit RemoteCommands(ConsoleOperations& console);

    // Runs {"command": NAME, ...fields}; unknown names, unknown fields and values of
    // the wrong type or range are refused with 400, a command that cannot run now with 409.
    CommandReply run(const QJsonObject& request);
    // The command names, in table order.
    QStringList names() const;
    // The console's state as the remote control reports it.
    QJsonObject state() const;

    // Program source names ("1" .. "4", "R1" .. "R4", "PL", "BG") and the
    // console's source codes (1-4, 7-10, 13, 14); -1 / empty for anything else.
    static int sourceCode(const QString& name);
    static QString sourceName(int code);

private:
    struct Command {
        QString name;
        QStringList fields; // the request fields it takes besides "command"
        std::function<CommandReply(const QJsonObject&)> run;
    };
    void add(const QString& name, const QStringList& fields,
             std::function<CommandReply(const QJsonObject&)> run);
    void addRecordingCommands();
    void addSourceCommand();
    void addReplayCommands();
    void addPlaylistCommands();
    void addExportCommand();
    CommandReply sourceAvailable(int code) const;
    CommandReply needClip() const;

    ConsoleOperations& console_;
    std::vector<Command> table_;
};

} // namespace remote
} // namespace ravelin
