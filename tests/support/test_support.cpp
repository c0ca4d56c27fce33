#include "support/test_support.h"

#include <QDir>
#include <QStandardPaths>

namespace ravelin::testing {

QString freshTestFolder(const QString& name) {
    QString root = qEnvironmentVariable("RAVELIN_TEST_TMP");
    if (root.isEmpty()) root = QDir::tempPath() + QStringLiteral("/ravelin-tests");
    QDir dir(root + QLatin1Char('/') + name);
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    return dir.absolutePath();
}

}  // namespace ravelin::testing
