#pragma once
// ThumbnailWriter: writes the thumbnails of a mark (each camera's monitor picture
// as a JPEG of quality 50) on a thread of its own, below the recorders, so neither
// the encode nor a slow or full disk holds the operator's thread. While the
// recorders are behind (the engine's load shedding at ShedThumbnails or more) a
// mark's thumbnails wait, up to kMaxWaitMs, for them to catch up: a recorded
// frame comes before a thumbnail. The pictures are taken when the mark is posted,
// so a thumbnail shows the moment of its mark however late it is written.
//
// write() is called on the UI thread; `written` is emitted on the UI thread once a
// mark's files are on disk (or could not be written: a full disk). Destruction
// writes the marks already handed over before it returns.

#include <QImage>
#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelin::engine {
class LoadShedding;
}

namespace ravelin {

class ThumbnailWriter : public QObject {
    Q_OBJECT
public:
    struct Picture {
        QImage image;
        QString path;
    };
    static constexpr int kMaxWaitMs = 10000;

    explicit ThumbnailWriter(engine::LoadShedding& shedding, QObject* parent = nullptr);
    ~ThumbnailWriter() override;

    void write(qint64 mark, std::vector<Picture> pictures);

signals:
    // `unwritten`: the paths that could not be written (and were removed).
    void written(qint64 mark, const QStringList& unwritten);

private:
    struct Job {
        qint64 mark = 0;
        std::vector<Picture> pictures;
    };
    void run();

    engine::LoadShedding& shedding_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ravelin
