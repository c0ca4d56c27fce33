/*
 * Makes writes fail for lack of room by one of two means, chosen in the constructor: a tmpfs for
 * root, or the process's file-size limit when there is no mount. The destructor undoes the one
 * used.
 */
#include "support/small_storage.h"

#include <QDir>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ravelin::testing {

SmallStorage::SmallStorage(const QString& folder, int64_t bytes) : folder_(folder), bytes_(bytes) {
    QDir().mkpath(folder);
    if (::geteuid() == 0) {
        const QByteArray options = QStringLiteral("size=%1").arg(bytes).toUtf8();
        mounted_ = ::mount("tmpfs", folder.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    if (mounted_) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    old_soft_limit_ = limit.rlim_cur;
    // Only the soft limit changes, so an unprivileged process may raise it again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // Set before the limit, because the signal's default action ends the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

SmallStorage::~SmallStorage() {
    // Detaching works even while files there are still open.
    if (mounted_) ::umount2(folder_.toUtf8().constData(), MNT_DETACH);
    if (limited_) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(old_soft_limit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, old_handler_);
    }
}

QString SmallStorage::describe() const {
    return mounted_ ? QStringLiteral("a tmpfs of %1 bytes").arg(bytes_)
                    : QStringLiteral("a file-size limit of %1 bytes").arg(bytes_);
}

} // namespace ravelin::testing
