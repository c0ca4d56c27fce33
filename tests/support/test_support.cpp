#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

namespace ravelin::testing {

QString freshTestFolder(const QString& name) {
    QString root = qEnvironmentVariable("RAVELIN_TEST_TMP");
    if (root.isEmpty()) root = QDir::tempPath() + QStringLiteral("/ravelin-tests");
    QDir dir(root + QLatin1Char('/') + name);
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    return dir.absolutePath();
}

bool waitFor(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace ravelin::testing

namespace ravelin::testing {

QString isolateSettings(const QString& name) {
    const QString folder = freshTestFolder(name);
    QDir(folder).mkpath(QStringLiteral("config"));
    QDir(folder).mkpath(QStringLiteral("home"));
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
    qputenv("HOME", (folder + QStringLiteral("/home")).toUtf8());
    qputenv("RAVELIN_HOME", folder.toUtf8());
    // The runtime folder (the one-instance lock and socket): private to this test.
    const QString runtime = folder + QStringLiteral("/run");
    QDir(folder).mkpath(QStringLiteral("run"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    // The remote control stays off unless a test gives it a port of its own, so tests
    // running at once never meet on its default port (a port taken is a message).
    QDir(folder).mkpath(QStringLiteral("config/Brackwell"));
    QFile settings(folder + QStringLiteral("/config/Brackwell/RAVELIN-2021.ini"));
    if (settings.open(QIODevice::WriteOnly)) settings.write("[General]\nremote_port=0\n");
    return folder;
}

} // namespace ravelin::testing
