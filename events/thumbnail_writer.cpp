#include "events/thumbnail_writer.h"

#include <QBuffer>
#include <QFile>
#include <chrono>

#include "engine/core/load_shedding.h"

namespace ravelin {

namespace {

// QImage::save (and QSaveFile::commit) report success when the buffered write
// fails on a full disk, leaving an empty file: the picture is encoded in memory
// and written unbuffered, so the failing write is seen; a partial file is removed.
bool saveThumbnail(const QImage& picture, const QString& path) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG", 50)) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return false;
    const bool written = file.write(jpeg) == jpeg.size();
    file.close();
    if (!written) file.remove();
    return written;
}

} // namespace

ThumbnailWriter::ThumbnailWriter(engine::LoadShedding& shedding, QObject* parent)
    : QObject(parent), shedding_(shedding), thread_([this] { run(); }) {}

ThumbnailWriter::~ThumbnailWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ThumbnailWriter::write(qint64 mark, std::vector<Picture> pictures) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({mark, std::move(pictures)});
    }
    wake_.notify_all();
}

void ThumbnailWriter::run() {
    engine::LoadShedding::lowerThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return; // stopping, and every mark written
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Recorders first: wait while they are behind, unless the console is closing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
        while (!stopping_ && shedding_.shedding(engine::LoadShedding::ShedThumbnails) &&
               std::chrono::steady_clock::now() < until)
            wake_.wait_for(lock, std::chrono::milliseconds(20));
        lock.unlock();
        QStringList unwritten;
        for (const Picture& picture : job.pictures)
            if (!saveThumbnail(picture.image, picture.path)) unwritten << picture.path;
        QMetaObject::invokeMethod(
            this, [this, mark = job.mark, unwritten] { emit written(mark, unwritten); },
            Qt::QueuedConnection);
        lock.lock();
    }
}

} // namespace ravelin
