/*
 * Tells an installed console from a build tree by the executable's folder and the folder beside
 * it, asking the disk anew on each call.
 */
#include "base/install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace ravelin {

bool runningInstalled() {
    const QDir bin(QCoreApplication::applicationDirPath());
    return bin.dirName() == QLatin1String("bin") &&
           QFileInfo(bin.filePath(QStringLiteral("../lib/ravelin"))).isDir();
}

QString programFilesFolder() {
    const QString bin = QCoreApplication::applicationDirPath();
    // cleanPath() resolves the "..": /usr/bin gives /usr/lib/ravelin.
    QString folder = QDir::cleanPath(runningInstalled() ? bin + QStringLiteral("/../lib/ravelin") : bin);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

} // namespace ravelin
