#include "base/messages.h"

#include <cstdio>

namespace ravelin {

namespace {
QStringList& history() {
    static QStringList list;
    return list;
}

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

bool askYesNo(QWidget* parent, const QString& text) {
    history().append(text);
    if (logOnly()) {
        std::fprintf(stderr, "RAVELIN question (answered Yes): %s\n", text.toUtf8().constData());
        return true;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("RAVELIN"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    return box.exec() == QMessageBox::Yes;
}

QStringList shownMessages() {
    return history();
}
void clearShownMessages() {
    history().clear();
}

} // namespace ravelin
