/*
 * Records the text of each box, question and background message in one process-wide list before
 * showing it. Boxes then block in exec() or, in log mode, write to standard error and return.
 * Background messages go to standard error in both modes and then to the single registered sink.
 * The wording functions build texts and show nothing.
 */
#include "base/messages.h"

#include <cstdio>

namespace ravelin {

namespace {
// Built on first use and returned by reference, so callers append to and clear the same list.
QStringList& history() {
    static QStringList list;
    return list;
}

// Read again for each box, so the mode can change while the process runs; a value other than
// exactly "log" leaves the boxes on.
bool logOnly() {
    return qEnvironmentVariable("RAVELIN_MESSAGES") == QLatin1String("log");
}

void show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    history().append(text);
    if (logOnly()) {
        std::fprintf(stderr, "RAVELIN message: %s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void showMessage(QWidget* parent, const QString& text) {
    show(parent, QMessageBox::NoIcon, QStringLiteral("RAVELIN"), text);
}

void showWarning(QWidget* parent, const QString& caption, const QString& text) {
    show(parent, QMessageBox::Warning, caption, text);
}

void showConfirmation(QWidget* parent, const QString& text) {
    show(parent, QMessageBox::Question, QStringLiteral("RAVELIN"), text);
}

bool askYesNo(QWidget* parent, const QString& text, QMessageBox::StandardButton default_button) {
    history().append(text);
    if (logOnly()) {
        std::fprintf(stderr, "RAVELIN question (answered Yes): %s\n", text.toUtf8().constData());
        return true;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("RAVELIN"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(default_button);
    // Esc or closing the box counts as No, even when default_button gives Enter to Yes.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {
std::function<void(const BackgroundMessage&)>& backgroundSink() {
    static std::function<void(const BackgroundMessage&)> sink;
    return sink;
}
} // namespace

void reportInBackground(const QString& source, const QString& text) {
    history().append(text);
    const BackgroundMessage message{QDateTime::currentDateTime(), source, text};
    // One log line per message: line breaks become blanks in a copy, while the sink below gets the
    // text unchanged.
    std::fprintf(stderr, "RAVELIN %s %s: %s\n",
                 message.time.toString(QStringLiteral("HH:mm:ss")).toUtf8().constData(),
                 source.toUtf8().constData(),
                 QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData());
    // An empty function tests false, so with no sink registered the message ends in the log.
    if (backgroundSink()) backgroundSink()(message);
}

void setBackgroundMessageSink(std::function<void(const BackgroundMessage&)> sink) {
    backgroundSink() = std::move(sink);
}

// With 3 marks and the recordings R1 and R2 the second paragraph reads "3 lances serão apagados,
// com as gravações R1, R2 e a pasta do projeto."; with no recordings it stops after the marks.
QString deleteProjectQuestion(const QString& project, int marks, const QStringList& recordings,
                              bool recording) {
    QString text = QStringLiteral("Apagar o projeto %1?\n\n").arg(project);
    text += marks == 1 ? QStringLiteral("1 lance será apagado")
                       : QStringLiteral("%1 lances serão apagados").arg(marks);
    text += recordings.isEmpty() ? QStringLiteral(".\n")
                                 : QStringLiteral(", com as gravações %1 e a pasta do projeto.\n")
                                       .arg(recordings.join(QStringLiteral(", ")));
    if (recording) text += QStringLiteral("A gravação em andamento será interrompida.\n");
    text += QStringLiteral("Não é possível desfazer.");
    return text;
}

QString noChannelToRecordText() {
    return QStringLiteral("Nenhum canal de gravação está configurado.\n"
                          "Configure as entradas no Setup antes de iniciar o projeto.");
}

QString quitWhileRecordingQuestion(const QString& project) {
    return QStringLiteral("O projeto %1 está gravando.\n\n"
                          "Sair agora interrompe a gravação de todos os canais. Sair mesmo assim?")
        .arg(project);
}

// A port of 0 or below means off, whatever `listening` says; `error` appears just for a port that
// is set but not served.
QString remoteControlStateText(int port, bool listening, const QString& error) {
    if (port <= 0) return QStringLiteral("Controle remoto: desligado");
    if (listening) return QStringLiteral("Controle remoto: porta %1, chave de acesso").arg(port);
    return QStringLiteral("Controle remoto: porta %1 indisponível (%2)").arg(port).arg(error);
}

QString channelSource(const QString& channel, const QString& channel_name) {
    // Both values go into one arg() call, so a "%2" inside the channel text is not taken for a
    // marker.
    return QStringLiteral("Canal %1 (%2)").arg(channel, channel_name);
}

QStringList shownMessages() {
    return history();
}
void clearShownMessages() {
    history().clear();
}

} // namespace ravelin
