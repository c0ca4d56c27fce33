#pragma once
// Operator messages: modal message boxes at the default position.
//
// Every message of the console goes through here, so unattended runs (tests,
// scripted screenshots) can set RAVELIN_MESSAGES=log: the text is then written to
// standard error, recorded for inspection, and the call returns at once.

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace ravelin {

void showMessage(QWidget* parent, const QString& text);
// A warning with a caption (exclamation icon, OK button).
void showWarning(QWidget* parent, const QString& caption, const QString& text);
// An information/confirmation box with the single button OK.
void showConfirmation(QWidget* parent, const QString& text);

// A question with the buttons Yes and No; true for Yes. In log mode the question
// is recorded like a message and answered Yes.
bool askYesNo(QWidget* parent, const QString& text);

// Messages shown so far in this process (in log mode and interactive mode alike).
QStringList shownMessages();
void clearShownMessages();

} // namespace ravelin
