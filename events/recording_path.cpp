/*
 * Finds a mark's recording on this station, first at its stored path, then by joining ever longer
 * tails of that path to the storage root and testing each on disk.
 */
#include "events/recording_path.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "base/funcoes.h"

namespace ravelin {

QString storageRoot() {
    const QString storage =
        acessaConfig(QStringLiteral("ler"), QStringLiteral("storage"), QString()).trimmed();
    return storage.isEmpty() ? homeFolder() + QStringLiteral("Storage") : storage;
}

QString resolveRecordingPath(const QString& stored, const QString& storage_root) {
    if (stored.isEmpty()) return QString();
    if (QFileInfo(stored).isFile()) return stored;
    if (storage_root.trimmed().isEmpty()) return QString();

    QString normal = stored;
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList names = normal.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString root = QDir::cleanPath(QFileInfo(storage_root).absoluteFilePath());
    // Shortest tail first: the project folder and the file.
    for (qsizetype length = 2; length <= names.size(); ++length) {
        // With stored "D:\Storage\Game1\video1.mp4" and root "/mnt/rec", length 2 tries
        // "/mnt/rec/Game1/video1.mp4" and length 3 tries "/mnt/rec/Storage/Game1/video1.mp4".
        const QStringList tail = names.mid(names.size() - length);
        // Stops the search, not just this step: each longer tail would contain the same dot name.
        if (tail.contains(QStringLiteral("..")) || tail.contains(QStringLiteral("."))) break;
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + tail.join(QLatin1Char('/')));
        if (!candidate.startsWith(root + QLatin1Char('/'))) break;
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return QString();
}

} // namespace ravelin
