#pragma once
// StorageWatch: the storage root's free space while the channels record.
//
// Every kCheckIntervalMs it measures, on a worker thread (a slow disk never holds
// up the console), the storage root's free space and the size of every recording
// in progress; the growth of those files between two checks is the channels'
// write rate. When less than kWarningSeconds of recording at that rate is left it
// emits lowSpace() once; it warns again only after the channels stopped
// recording. measureNow() gives the free space at once (for the message of a
// recording that failed on a full disk). Lives on the UI thread; its signals and
// callbacks arrive there.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QTimer;

namespace ravelin {

// Seconds of recording `free_bytes` hold at `bytes_per_second`; infinite when
// nothing is being written.
double recordingSecondsLeft(qint64 free_bytes, double bytes_per_second);

class StorageWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckIntervalMs = 5000;
    static constexpr double kWarningSeconds = 10 * 60;

    // `storage_root` and `recording_files` are asked on the UI thread before each check.
    StorageWatch(std::function<QString()> storage_root, std::function<QStringList()> recording_files,
                 QObject* parent = nullptr, int check_interval_ms = kCheckIntervalMs);

    // Free bytes of the storage root, measured on a worker thread; -1 when unknown.
    void measureNow(std::function<void(qint64 free_bytes)> done);
    // Runs one check now (the timer does it every interval).
    void check();
    // The channels' write rate measured by the last two checks, bytes per second.
    double bytesPerSecond() const { return bytes_per_second_; }

signals:
    void lowSpace(const QString& storage_root, qint64 free_bytes, double seconds_left);

private:
    struct Sample {
        qint64 free_bytes = -1;
        qint64 recorded_bytes = 0;
        qint64 taken_ms = 0;
        QStringList files;
    };
    void measured(const QString& root, const Sample& sample);

    std::function<QString()> storage_root_;
    std::function<QStringList()> recording_files_;
    QTimer* timer_ = nullptr;
    bool in_flight_ = false;
    Sample previous_;
    double bytes_per_second_ = 0.0;
    bool warned_ = false;
};

} // namespace ravelin
