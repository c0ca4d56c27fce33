#pragma once
// Operator messages.
//
// Answers to the operator's own actions are modal message boxes at the default
// position. Failures nobody asked about at that moment (a camera that stops, a
// full disk, an output, the database, the remote control) are background
// messages: they go to the log (standard error) and to the console's message
// strip, never to a box that would take the keyboard in the middle of a match.
//
// Every message of the console goes through here, so unattended runs (tests,
// scripted screenshots) can set RAVELIN_MESSAGES=log: a box's text is then written
// to standard error, recorded for inspection, and the call returns at once.
// UI thread only.

#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

namespace ravelin {

void showMessage(QWidget* parent, const QString& text);
// A warning with a caption (exclamation icon, OK button).
void showWarning(QWidget* parent, const QString& caption, const QString& text);
// An information/confirmation box with the single button OK.
void showConfirmation(QWidget* parent, const QString& text);

// A question with the buttons Yes and No, `default_button` taking Enter; true for
// Yes. In log mode the question is recorded like a message and answered Yes.
bool askYesNo(QWidget* parent, const QString& text,
              QMessageBox::StandardButton default_button = QMessageBox::Yes);

// ---- background messages ---------------------------------------------------------
struct BackgroundMessage {
    QDateTime time;
    QString source; // the channel or output it concerns ("Canal 2 (CAM2)", "Saída NDI" ...)
    QString text;   // the reason, in the console's words
};
// Logs the message and hands it to the message strip (when one is registered).
// Recorded with shownMessages() like a box's text.
void reportInBackground(const QString& source, const QString& text);
// The console's message strip registers itself here; an empty function unregisters.
void setBackgroundMessageSink(std::function<void(const BackgroundMessage&)> sink);

// ---- wording ---------------------------------------------------------------------
// The question Delete asks: the project, how many marks and which recordings go,
// and, while recording, that the recording stops.
QString deleteProjectQuestion(const QString& project, int marks, const QStringList& recordings,
                              bool recording);
// Start with no recorder channel configured.
QString noChannelToRecordText();
// "Sair" while a project records: the recording would stop.
QString quitWhileRecordingQuestion(const QString& project);
// The remote control's state for the set-up: the port it serves on, off, or why
// it does not serve.
QString remoteControlStateText(int port, bool listening, const QString& error);
// Sources named in background messages.
QString channelSource(const QString& channel, const QString& channel_name);

// Messages shown so far in this process (in log mode and interactive mode alike).
QStringList shownMessages();
void clearShownMessages();

} // namespace ravelin
