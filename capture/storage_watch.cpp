#include "capture/storage_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimer>
#include <limits>

namespace ravelin {

namespace {
qint64 freeBytes(const QString& root) {
    QStorageInfo storage(root);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Runs `work` on a worker thread and `done` with its result on the UI thread,
// provided `receiver` still exists then.
template <typename Result>
void offThread(QObject* receiver, std::function<Result()> work, std::function<void(Result)> done) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)] {
        Result result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result] {
                if (guard) done(result);
            },
            Qt::QueuedConnection);
    });
}
} // namespace

double recordingSecondsLeft(qint64 free_bytes, double bytes_per_second) {
    if (bytes_per_second <= 0.0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(std::max<qint64>(0, free_bytes)) / bytes_per_second;
}

StorageWatch::StorageWatch(std::function<QString()> storage_root,
                           std::function<QStringList()> recording_files, QObject* parent,
                           int check_interval_ms)
    : QObject(parent), storage_root_(std::move(storage_root)), recording_files_(std::move(recording_files)),
      timer_(new QTimer(this)) {
    timer_->setInterval(check_interval_ms);
    connect(timer_, &QTimer::timeout, this, &StorageWatch::check);
    timer_->start();
}

void StorageWatch::measureNow(std::function<void(qint64 free_bytes)> done) {
    const QString root = storage_root_();
    offThread<qint64>(
        this, [root] { return freeBytes(root); }, std::move(done));
}

void StorageWatch::check() {
    if (in_flight_) return; // the disk has not answered the last check yet
    const QStringList files = recording_files_();
    if (files.isEmpty()) {
        // Nothing records: no rate to measure, and the next shortage is worth a warning.
        previous_ = Sample();
        bytes_per_second_ = 0.0;
        warned_ = false;
        return;
    }
    in_flight_ = true;
    const QString root = storage_root_();
    offThread<Sample>(
        this,
        [root, files] {
            Sample sample;
            sample.files = files;
            sample.free_bytes = freeBytes(root);
            for (const QString& file : files)
                sample.recorded_bytes += QFileInfo(file).size();
            sample.taken_ms = monotonicMs();
            return sample;
        },
        [this, root](Sample sample) { measured(root, sample); });
}

void StorageWatch::measured(const QString& root, const Sample& sample) {
    in_flight_ = false;
    // A rate needs two samples of the same recordings.
    if (previous_.files == sample.files && sample.taken_ms > previous_.taken_ms) {
        const double seconds = (sample.taken_ms - previous_.taken_ms) / 1000.0;
        bytes_per_second_ = std::max<qint64>(0, sample.recorded_bytes - previous_.recorded_bytes) / seconds;
    } else {
        bytes_per_second_ = 0.0;
    }
    previous_ = sample;
    if (sample.free_bytes < 0 || warned_) return;
    const double left = recordingSecondsLeft(sample.free_bytes, bytes_per_second_);
    if (left < kWarningSeconds) {
        warned_ = true;
        emit lowSpace(root, sample.free_bytes, left);
    }
}

} // namespace ravelin
