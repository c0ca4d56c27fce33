// The recording file layer: our Matroska writer, its index and the reader, with
// every file checked by decoding it back through GStreamer's own demuxer.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "engine/capture/frame_code.h"
#include "engine/codec/mjpeg_codec.h"
#include "engine/core/gst_ptr.h"
#include "engine/play/recording_reader.h"
#include "engine/record/mkv_writer.h"

using namespace ravelin::engine;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kAudioRate = 48000;
// The division must come out whole, here 48000 / 30 = 1600, because the tests place sound by
// multiplying a picture number by this value. With a frame rate that does not divide the audio
// rate, the sound would slip steadily against the picture times.
constexpr int kAudioFramesPerVideoFrame = kAudioRate / kFps;

// Frame rate is given as the fraction 30/1, and sound as two channels of 16 bits at 48000 Hz. The
// expected caps, durations and sample counts in the tests below follow from these values.
RecordingParams testParams() {
    RecordingParams params;
    params.video = {kWidth, kHeight, kFps, 1};
    params.audio = {kAudioRate, 2, 16};
    return params;
}

// A textured, moving, slightly noisy picture carrying its number as a frame code.
std::shared_ptr<VideoFrame> makePicture(uint32_t number, int width = kWidth, int height = kHeight) {
    auto frame = VideoFrame::allocate(width, height);
    // The noise is seeded from the picture number alone, so the same number gives the same pixels
    // in any test or process. Unsigned overflow wraps by definition, which both this product and
    // the generator below rely on.
    uint32_t noise = number * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->y() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The pattern of 8-pixel squares moves four columns and one row per picture, so
            // neighbouring pictures differ over their whole area and not just in the burned-in
            // code.
            const int texture =
                (((x + 4 * static_cast<int>(number)) / 8) ^ ((y + static_cast<int>(number)) / 8)) & 7;
            // Luma stays between 40 and 195 (40 + 7 * 20 + 15), so the cast never wraps and the
            // texture keeps its shape.
            row[x] = static_cast<uint8_t>(40 + texture * 20 + ((noise >> 24) & 15));
        }
    }
    for (int y = 0; y < frame->chromaHeight(); ++y) {
        for (int x = 0; x < frame->chromaWidth(); ++x) {
            // Both chroma planes stay between 96 and 159. U shifts sideways with the picture
            // number, while V depends on the row alone.
            frame->u()[static_cast<size_t>(y) * frame->chromaWidth() + x] =
                static_cast<uint8_t>(96 + (x + number) % 64);
            frame->v()[static_cast<size_t>(y) * frame->chromaWidth() + x] = static_cast<uint8_t>(96 + y % 64);
        }
    }
    // The code has to be burned in last. The loops above write the whole luma plane and would
    // paint over it.
    burnFrameCode(*frame, number);
    frame->pts_seconds = static_cast<double>(number) / kFps;
    frame->sequence = number;
    return frame;
}

// The sound written with video frame n covers audio frames [n * 1600, (n + 1) * 1600).
int16_t soundSample(int64_t audio_frame, int channel) {
    // The cast to 16 bits wraps on purpose. Frame 1 gives 97 on channel 0 and 12442 on channel 1,
    // and frame 338 gives 32786, which reads back as -32750. As 97 is odd, a channel's values
    // repeat after 65536 frames at the earliest, about 1.37 s, so a shorter shift, a lost block or
    // swapped channels show up as wrong samples.
    return static_cast<int16_t>(static_cast<uint16_t>(audio_frame * 97 + channel * 12345));
}

// Builds the 1600 audio frames that belong to one picture, as 3200 samples with the two channels
// interleaved. Picture 30 gets audio frames 48000 to 49599 and a time of 1.0 s. The rate and
// channel count are left as the block's defaults.
AudioBlock makeSound(uint32_t video_frame) {
    AudioBlock block;
    block.pts_seconds = static_cast<double>(video_frame) / kFps;
    const int64_t first = static_cast<int64_t>(video_frame) * kAudioFramesPerVideoFrame;
    for (int64_t f = first; f < first + kAudioFramesPerVideoFrame; ++f) {
        block.samples.push_back(soundSample(f, 0));
        block.samples.push_back(soundSample(f, 1));
    }
    return block;
}

// The picture goes first, and its sound is not attempted when the picture is refused. False
// therefore means that at least one of the two was not accepted.
bool writeFrame(MkvWriter& writer, uint32_t number) {
    return writer.writeVideo(*makePicture(number)) && writer.writeAudio(makeSound(number));
}

// A temporary folder for one test, under RAVELIN_TEST_TMP when the test runner sets it.
class TestFolder {
public:
    // QTemporaryDir replaces the XXXXXX with a unique suffix and deletes the folder with its
    // contents on destruction. Tests declare this object first so that it outlives the writers and
    // readers using files inside it.
    TestFolder() : dir_(folderTemplate()) {}
    QString path() const { return dir_.path(); }

private:
    // An unset and an empty variable are treated alike, and both lead to the system's temporary
    // folder.
    static QString folderTemplate() {
        const QString root = QString::fromLocal8Bit(qgetenv("RAVELIN_TEST_TMP"));
        if (root.isEmpty()) return QDir::tempPath() + "/ravelin-rec-XXXXXX";
        // QTemporaryDir creates just the last part of its path, so the root has to exist before
        // the template is used.
        QDir().mkpath(root);
        return root + "/rec-XXXXXX";
    }
    QTemporaryDir dir_;
};

// Writes a finished recording of frame_count frames with sound.
std::string writeRecording(const QString& folder, int frame_count,
                           std::shared_ptr<FrameIndex>* index = nullptr) {
    // An empty path is the failure result, whichever step failed, so callers check for it before
    // using the file. The recording has a fixed name, which means one call per folder.
    const std::string path = (folder + "/take.mkv").toStdString();
    MkvWriter writer;
    if (!writer.open(path, testParams())) return {};
    for (int n = 0; n < frame_count; ++n)
        if (!writeFrame(writer, static_cast<uint32_t>(n))) return {};
    if (!writer.close()) return {};
    // The index is shared, so it stays usable after the writer is destroyed here. Tests keep it as
    // the reference for what the writer put in the file, even when they damage the index file on
    // disk.
    if (index) *index = writer.index();
    return path;
}

// What GStreamer's demuxer and decoder make of a file.
struct GstDecoded {
    std::vector<int64_t> codes; // frame code of every decoded picture, -1 when unreadable
    std::vector<int16_t> sound; // every PCM sample of the first audio pad
    std::string audio_caps;     // caps of the demuxer's audio pad, empty when there is none
    double duration_seconds = -1.0;
    std::string error;
};

// Runs the file through a demuxer with one branch per track, collects pictures and then sound, and
// finally reads pad caps and bus errors. A failure to build or start the pipeline returns early
// with just the error set. Errors raised later are reported next to whatever could still be
// decoded, which the tests on damaged files depend on.
GstDecoded decodeWithGStreamer(const std::string& path) {
    GstDecoded result;
    // The demuxer creates its video_0 and audio_0 pads after reading the track headers, and
    // gst_parse_launch links them when they appear. The queues give each branch its own thread,
    // and sync=false lets the samples through as fast as they decode instead of at playback speed.
    const std::string description = "filesrc location=\"" + path +
                                    "\" ! matroskademux name=demux "
                                    "demux.video_0 ! queue ! jpegdec ! videoconvert ! "
                                    "video/x-raw,format=I420 ! appsink name=video sync=false "
                                    "demux.audio_0 ! queue ! appsink name=audio sync=false";
    GError* parse_error = nullptr;
    // gst_parse_launch hands back a floating reference, which has to be sunk. The
    // gst_bin_get_by_name calls below return full references, which are adopted instead.
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.c_str(), &parse_error));
    if (parse_error) {
        result.error = parse_error->message;
        g_error_free(parse_error);
        return result;
    }
    auto video_sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "video"));
    auto audio_sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio"));
    auto demuxer = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "demux"));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        result.error = "gst_element_set_state(PLAYING) failed";
        return result;
    }

    // A null sample marks the end of the stream and ends the loop. The duration is asked for after
    // the first picture has arrived, because by then the demuxer has read the file's headers.
    for (bool first = true;; first = false) {
        auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(video_sink.get())));
        if (!sample) break;
        if (first) {
            gint64 duration = -1;
            if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration))
                result.duration_seconds = static_cast<double>(duration) / GST_SECOND;
        }
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()));
        BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        // The row stride comes from the caps, since GStreamer may pad rows beyond the picture
        // width.
        const auto code =
            map.ok() ? readFrameCode(map.data(), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                     GST_VIDEO_INFO_PLANE_STRIDE(&info, 0))
                     : std::nullopt;
        // An unreadable picture still takes a place in the list, so the number of codes equals the
        // number of decoded pictures and a bad one breaks the sequence where it stands.
        result.codes.push_back(code ? static_cast<int64_t>(*code) : -1);
    }
    // Sound can wait until all pictures are drained because an appsink queues without limit by
    // default. With a limit on it, the audio branch could fill up and stall the demuxer while the
    // loop above still waits for pictures.
    while (auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(audio_sink.get())))) {
        BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        const auto* samples = reinterpret_cast<const int16_t*>(map.data());
        // The map's size is in bytes and a sample takes two of them, hence the halving. Channels
        // stay interleaved.
        result.sound.insert(result.sound.end(), samples, samples + map.size() / 2);
    }

    // Pads and their caps have to be read before the pipeline is set to NULL, because the demuxer
    // drops the pads it created when it shuts down.
    GstIterator* pads = gst_element_iterate_src_pads(demuxer.get());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        auto caps = CapsPtr::adopt(gst_pad_get_current_caps(pad));
        // A pad that never negotiated has no current caps and is passed over, which leaves
        // audio_caps empty.
        if (caps && g_str_has_prefix(GST_PAD_NAME(pad), "audio")) {
            gchar* text = gst_caps_to_string(caps.get());
            result.audio_caps = text;
            g_free(text);
        }
        // Resetting releases the reference to this pad before the iterator stores the next one in
        // the same value.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);

    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    // The pop does not wait, so this gathers the errors already posted and joins their texts. It
    // has to come before the change to NULL, which by default flushes the pipeline's bus.
    while (auto message = MessagePtr::adopt(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR))) {
        GError* error = nullptr;
        gst_message_parse_error(message.get(), &error, nullptr);
        result.error += error->message;
        g_error_free(error);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return result;
}

// True when codes are exactly 0, 1, ... count-1.
bool continuousFromZero(const std::vector<int64_t>& codes) {
    // An empty list passes, so callers also check the number of codes.
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] != static_cast<int64_t>(i)) return false;
    return true;
}

// The descriptor this process holds on a file, found through /proc.
int descriptorOf(const std::string& path) {
    // The links under /proc/self/fd show resolved paths, so the wanted path is resolved as well or
    // a symbolic link in the temporary folder's path would prevent a match. canonical throws when
    // the file does not exist.
    const auto wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // An entry may vanish between listing and reading. With an error code, read_symlink then
        // returns an empty path, which does not match, instead of throwing.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == wanted)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

struct KilledRecording {
    std::string path;
    int64_t frames_reported = 0; // frames the child had finished writing before the kill
};

// A child process records in real time and is killed with SIGKILL after about 1.5 s.
std::optional<KilledRecording> recordAndKill(const QString& folder) {
    // The child sends its running frame count through a pipe after each finished frame. The parent
    // kills it on seeing 45, then takes the last count left in the pipe as the number of frames
    // that must have survived. The result is empty if the child ended in any way other than by
    // SIGKILL.
    KilledRecording killed;
    killed.path = (folder + "/killed.mkv").toStdString();
    int report[2];
    if (::pipe(report) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(report[0]);
        // The child leaves through _exit on all its paths, so no destructor tidies up the writer
        // and the parent's test state is not run down twice. The different exit codes tell the
        // failed steps apart, and the parent treats each of them as a failed run.
        MkvWriter writer;
        if (!writer.open(killed.path, testParams())) ::_exit(2);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t n = 0; n < 30 * kFps; ++n) {
            if (!writeFrame(writer, n)) ::_exit(3);
            const int64_t done = n + 1;
            // The count is sent after writeFrame has returned, so a reported frame is a finished
            // one. Eight bytes are far below the size up to which pipe writes are atomic, so the
            // parent never sees half a number.
            if (::write(report[1], &done, sizeof done) != sizeof done) ::_exit(4);
            // Sleeping until a time measured from the start, and not for a fixed span, keeps
            // encoding time from adding up. After frame 44 the wait ends 45 / 30 = 1.5 s after the
            // start.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * (n + 1) / kFps));
        }
        ::_exit(5); // never reached in the test: the parent kills us long before
    }
    ::close(report[1]);
    int64_t done = 0;
    // The parent's copy of the write end is closed by now, so a child that dies early makes read
    // return 0 and ends this loop instead of blocking it.
    while (done < 45 && ::read(report[0], &done, sizeof done) == sizeof done) {
    }
    ::kill(child, SIGKILL);
    // Waiting for the child before draining the pipe means nothing more can be added to it, so the
    // last number read below is final.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reports sent between our last read and the kill still count.
    for (int64_t more = 0; ::read(report[0], &more, sizeof more) == sizeof more;)
        done = more;
    ::close(report[0]);
    // A child that exited by itself left no killed recording to examine, so the caller gets no
    // result.
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
    killed.frames_reported = done;
    return killed;
}

// One kind of damage per row of damagedIndexIsRebuilt. The first four touch the index file, and
// the last changes the recording and leaves the index file as it was.
enum class IndexDamage { Missing, WrongMagic, EntryOutsideFile, EntryNotAtJpeg, RecordingGrew };
// One fault per row of storageFailureStopsWriter. The first strikes at open, the other two after
// ten good frames.
enum class StorageFault { MissingFolder, FolderRemoved, DiskFull };

} // namespace

// addColumn and QFETCH carry these enums in a QVariant, which needs them declared as meta types.
// The macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(IndexDamage)
Q_DECLARE_METATYPE(StorageFault)

class TestRecordingFile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the tests that build pipelines find
    // GStreamer initialised.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void writtenFileDecodesWithGStreamer() {
        TestFolder folder;
        constexpr int kFrames = 3 * kFps;
        const std::string path = writeRecording(folder.path(), kFrames);
        QVERIFY(!path.empty());

        const GstDecoded decoded = decodeWithGStreamer(path);
        QVERIFY2(decoded.error.empty(), decoded.error.c_str());
        // The count is checked before the order, since continuousFromZero accepts an empty list.
        QCOMPARE(decoded.codes.size(), size_t(kFrames));
        QVERIFY(continuousFromZero(decoded.codes));
        QVERIFY2(decoded.audio_caps.find("audio/x-raw") == 0, decoded.audio_caps.c_str());
        QVERIFY(decoded.audio_caps.find("S16LE") != std::string::npos);
        QVERIFY(decoded.audio_caps.find("rate=(int)48000") != std::string::npos);
        QVERIFY(decoded.audio_caps.find("channels=(int)2") != std::string::npos);
        // Duration written on close.
        QVERIFY2(std::abs(decoded.duration_seconds - 3.0) < 0.05,
                 std::to_string(decoded.duration_seconds).c_str());

        // The PCM track holds exactly the samples given, in order.
        QCOMPARE(decoded.sound.size(), size_t(kFrames) * kAudioFramesPerVideoFrame * 2);
        // Sample i belongs to audio frame i / 2 and channel i % 2. Three seconds make 90 * 1600 *
        // 2 = 288000 samples, and the first wrong one is named by its position.
        for (size_t i = 0; i < decoded.sound.size(); ++i) {
            if (decoded.sound[i] != soundSample(static_cast<int64_t>(i / 2), static_cast<int>(i % 2)))
                QFAIL(qPrintable(QString("sample %1 differs").arg(i)));
        }
    }

    // The nearest frame is expected, not the one before. At 30 fps, 0.016 s is 0.48 of a frame and
    // gives 0, 0.017 s is 0.51 and gives 1, and 1.49 s is 44.7 and gives 45. Times outside the
    // recording are held to its first and last frame.
    void readerFindsFrameByTime_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("code");
        QTest::newRow("start") << 0.0 << 0;
        QTest::newRow("just under half a frame") << 0.016 << 0;
        QTest::newRow("just over half a frame") << 0.017 << 1;
        QTest::newRow("one second") << 1.0 << 30;
        QTest::newRow("between frames 44 and 45") << 1.49 << 45;
        QTest::newRow("last frame") << 89.0 / 30.0 << 89;
        QTest::newRow("before the start") << -1.0 << 0;
        QTest::newRow("after the end") << 10.0 << 89;
    }
    void readerFindsFrameByTime() {
        QFETCH(double, seconds);
        QFETCH(int, code);
        TestFolder folder;
        const std::string path = writeRecording(folder.path(), 3 * kFps);
        QVERIFY(!path.empty());
        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        // Closing the writer left a complete index file, so no scan is expected here.
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::IndexFile);
        QVERIFY(!reader->isLive());
        QCOMPARE(reader->frameCount(), int64_t(90));
        QCOMPARE(reader->fps(), 30.0);

        const int64_t frame_index = reader->frameIndexForTime(seconds);
        auto frame = reader->decodeFrame(frame_index, &error);
        QVERIFY2(frame, error.c_str());
        QCOMPARE(frame->sequence, frame_index);
        QCOMPARE(frame->width, kWidth);
        QCOMPARE(frame->height, kHeight);
        QCOMPARE(readFrameCode(*frame), std::optional<uint32_t>(code));
        // The tolerance is far below a millisecond, so the time in the index file must be kept
        // more finely than the recording's own timecodes, which are rounded to 1 ms.
        QVERIFY(std::abs(frame->pts_seconds - code / 30.0) < 1e-9);
    }

    // Frames 10 to 14 never reached the file (a writer that dropped them): the
    // index keeps the gap, whether read from the index file or from a scan of the
    // recording, and the frame before it is shown for the missing time.
    void aGapKeepsLaterFramesAtTheirTime_data() {
        // The same expectations run against both sources of the index, so the scan has to recover
        // the gap from the times in the recording itself.
        QTest::addColumn<bool>("scan");
        QTest::newRow("index file") << false;
        QTest::newRow("scan of the recording") << true;
    }
    void aGapKeepsLaterFramesAtTheirTime() {
        QFETCH(bool, scan);
        TestFolder folder;
        const std::string path = (folder.path() + "/gap.mkv").toStdString();
        {
            // The inner block destroys the writer before the reader opens the file, so the reader
            // works from what is on disk.
            MkvWriter writer;
            QVERIFY(writer.open(path, testParams()));
            for (uint32_t n = 0; n < 30; ++n)
                if (n < 10 || n >= 15) QVERIFY(writeFrame(writer, n));
            QVERIFY(writer.close());
        }
        // Without the .ridx file next to the recording, opening has to scan the recording.
        if (scan) QVERIFY(QFile::remove(QString::fromStdString(path) + ".ridx"));
        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->indexSource(),
                 scan ? RecordingReader::IndexSource::Rebuilt : RecordingReader::IndexSource::IndexFile);
        // Stored frames and frame times are counted apart. Writing 0 to 9 and 15 to 29 stores 25
        // frames, while the recording covers 30 places and so lasts 30 / 30 = 1.0 s.
        QCOMPARE(reader->frameCount(), int64_t(25));
        QCOMPARE(reader->placeCount(), int64_t(30));
        QCOMPARE(reader->durationSeconds(), 1.0);
        for (int place = 0; place < 30; ++place) {
            // frameIndexForTime returns a position among the stored frames, not a place in time.
            // Places 10 to 14 lead to stored frame 9, while place 15 leads to stored frame 10,
            // whose picture carries code 15.
            const uint32_t expected = place >= 10 && place < 15 ? 9 : place;
            auto frame = reader->decodeFrame(reader->frameIndexForTime(place / 30.0), &error);
            QVERIFY2(frame, error.c_str());
            QCOMPARE(readFrameCode(*frame), std::optional<uint32_t>(expected));
        }
        QCOMPARE(reader->frameIndexForTime(5.0), int64_t(24)); // past the end: the last frame
    }

    void reverseAndForwardWalksRunTogether() {
        TestFolder folder;
        const std::string path = writeRecording(folder.path(), 3 * kFps);
        QVERIFY(!path.empty());
        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());

        // Two threads share the reader: one walks backwards while the other walks forwards.
        const int64_t count = reader->frameCount();
        std::vector<int64_t> backward;
        std::vector<int64_t> forward;
        // A frame that fails to decode or read is recorded as -1, so both lists reach the full
        // count and the failure shows in the comparison. No error text is requested, because both
        // threads would be writing to the same string.
        auto walk = [&](std::vector<int64_t>& codes, bool reverse) {
            for (int64_t i = 0; i < count; ++i) {
                auto frame = reader->decodeFrame(reverse ? count - 1 - i : i);
                const auto code = frame ? readFrameCode(*frame) : std::nullopt;
                codes.push_back(code ? static_cast<int64_t>(*code) : -1);
            }
        };
        // std::thread copies its arguments, so the list has to be passed through std::ref for the
        // walk to fill the one checked below.
        std::thread other(walk, std::ref(forward), false);
        walk(backward, true);
        other.join();

        QVERIFY(continuousFromZero(forward));
        QCOMPARE(forward.size(), size_t(count));
        // Turning the backward list round puts both in recording order, so each frame must have
        // decoded the same in either direction.
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, forward);
    }

    // The second row runs from audio frame 48480 to 72480, starting and ending 480 frames inside a
    // block. The third asks for 139200 to 153600 though the sound ends at 144000, and the last
    // begins 4800 frames before the recording does.
    void readAudioReturnsRecordedSamples_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("first block") << 0.0 << 1.0 / 30;
        QTest::newRow("across blocks, off block edges") << 1.01 << 1.51;
        QTest::newRow("past the end") << 2.9 << 3.2;
        QTest::newRow("before the start") << -0.1 << 0.05;
    }
    void readAudioReturnsRecordedSamples() {
        QFETCH(double, from);
        QFETCH(double, to);
        TestFolder folder;
        const std::string path = writeRecording(folder.path(), 3 * kFps);
        QVERIFY(!path.empty());
        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());

        const AudioBlock sound = reader->readAudio(from, to);
        QCOMPARE(sound.rate, kAudioRate);
        QCOMPARE(sound.channels, 2);
        QCOMPARE(sound.pts_seconds, from);
        // The two ends are rounded to whole audio frames separately, and the length is their
        // difference. For 1.01 to 1.51 s that is 72480 - 48480 = 24000 frames.
        const int64_t first = std::llround(from * kAudioRate);
        QCOMPARE(int64_t(sound.frameCount()), std::llround(to * kAudioRate) - first);
        const int64_t recorded = int64_t(3) * kAudioRate;
        for (int64_t f = 0; f < sound.frameCount(); ++f) {
            const int64_t at = first + f;
            for (int c = 0; c < 2; ++c) {
                // Parts of the request outside the recording come back as silence, not as a
                // shorter block. From -0.1 to 0.05 s the block has 7200 frames, of which the first
                // 4800 are zero.
                const int16_t expected = at >= 0 && at < recorded ? soundSample(at, c) : 0;
                if (sound.samples[static_cast<size_t>(f * 2 + c)] != expected)
                    QFAIL(qPrintable(QString("audio frame %1 channel %2 differs").arg(at).arg(c)));
            }
        }
    }

    // One thread records in real time and closes the writer while this thread opens the unfinished
    // file and keeps decoding its newest frame. The reader must see frames as they are written,
    // notice the close and stop waiting after it.
    void liveReaderFollowsWriter() {
        TestFolder folder;
        const std::string path = (folder.path() + "/live.mkv").toStdString();
        MkvWriter writer;
        QVERIFY2(writer.open(path, testParams()), writer.lastError().c_str());

        // Listeners run on the writer's thread.
        std::thread::id listener_thread;
        // These two are atomic because the listener sets them on the recording thread. The plain
        // thread ids are read after the join, which makes the writes to them visible here.
        std::atomic<int64_t> notified_count{0};
        std::atomic<bool> notified_end{false};
        writer.index()->addListener([&](int64_t video_count, bool live) {
            listener_thread = std::this_thread::get_id();
            notified_count = video_count;
            if (!live) notified_end = true;
        });

        constexpr int kFrames = 2 * kFps;
        std::atomic<int64_t> written{0};
        std::atomic<bool> write_ok{true};
        std::thread::id writer_thread;
        std::thread recorder([&] {
            writer_thread = std::this_thread::get_id();
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t n = 0; n < kFrames; ++n) {
                if (!writeFrame(writer, n)) write_ok = false;
                written = n + 1;
                // Recording at real speed leaves gaps of about 33 ms between frames, which gives
                // the reader time to catch up and then wait for the next one.
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * (n + 1) / kFps));
            }
            // The close also happens on the recording thread, so the listener's final call, with
            // live false, comes from there too.
            if (!writer.close()) write_ok = false;
        });

        // The reader opens once a few frames exist, so the first look at the newest frame has
        // something to decode.
        while (written < 5)
            std::this_thread::sleep_for(5ms);
        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::Live);
        QVERIFY(reader->isLive());

        int checks = 0;
        // Stopping five frames before the end leaves frames still to come, so the wait at the
        // bottom of the loop is not caught out by the end of the recording.
        while (reader->isLive() && written < kFrames - 5) {
            // The written counter has to be read before the index count. The other way round, a
            // frame finished between the two reads would make the index look as if it were behind
            // the writer.
            const int64_t newest_written = written;
            const int64_t count = reader->frameCount();
            // A frame is in the reader's index before the writer's call returns.
            QVERIFY(count >= newest_written);
            // The index may be one ahead, because a frame enters it during writeFrame and the
            // counter is raised after that call returns.
            QVERIFY(count <= newest_written + 1);
            auto frame = reader->decodeFrame(count - 1, &error);
            QVERIFY2(frame, error.c_str());
            QCOMPARE(readFrameCode(*frame), std::optional<uint32_t>(static_cast<uint32_t>(count - 1)));
            // Asks for one frame more than was just seen. At 30 fps it is due within about 33 ms,
            // so 500 ms leaves ample room on a busy machine.
            QVERIFY(reader->waitForFrames(count + 1, 500ms));
            ++checks;
        }
        recorder.join();
        QVERIFY(write_ok);
        // About 50 rounds are possible between frames 5 and 55. Requiring more than 20 keeps the
        // test from passing when the loop ended early and followed almost nothing.
        QVERIFY(checks > 20);

        QVERIFY(!reader->isLive());
        QCOMPARE(reader->frameCount(), int64_t(kFrames));
        const auto before_wait = std::chrono::steady_clock::now();
        QVERIFY(!reader->waitForFrames(kFrames + 1, 5s)); // a finished recording does not make us wait
        // The wait above was allowed 5 s, so returning in under 1 s shows that it ended because
        // the recording is finished, not because time ran out.
        QVERIFY(std::chrono::steady_clock::now() - before_wait < 1s);
        QCOMPARE(listener_thread, writer_thread);
        QCOMPARE(notified_count.load(), int64_t(kFrames));
        QVERIFY(notified_end);

        // Closed: the next opening takes the index file.
        auto reopened = RecordingReader::open(path, error);
        QVERIFY2(reopened, error.c_str());
        QCOMPARE(reopened->indexSource(), RecordingReader::IndexSource::IndexFile);
        QCOMPARE(reopened->frameCount(), int64_t(kFrames));
    }

    void killedWriterLeavesPlayableFile() {
        TestFolder folder;
        const auto killed = recordAndKill(folder.path());
        QVERIFY(killed);
        // The parent also leaves its reading loop when the pipe ends early, so the count is
        // checked here before anything is built on it.
        QVERIFY(killed->frames_reported >= 45);

        const GstDecoded decoded = decodeWithGStreamer(killed->path);
        // The demuxer's error text is logged but not required to be empty, since the file stops
        // wherever the kill caught it.
        qInfo("killed after %lld frames; GStreamer decoded %zu (%s)",
              static_cast<long long>(killed->frames_reported), decoded.codes.size(),
              decoded.error.empty() ? "no error" : decoded.error.c_str());
        QVERIFY(continuousFromZero(decoded.codes));
        // Up to one second of pictures may be lost to GStreamer at the end, as much as one full
        // cluster of this recording holds. Our own reader is held to a stricter limit below.
        QVERIFY(int64_t(decoded.codes.size()) >= killed->frames_reported - kFps);
        QVERIFY(!decoded.audio_caps.empty());

        std::string error;
        auto reader = RecordingReader::open(killed->path, error);
        QVERIFY2(reader, error.c_str());
        // The writer was never closed, yet its index file must be usable, so entries have to reach
        // that file while recording goes on.
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::IndexFile);
        const int64_t indexed = reader->frameCount();
        QVERIFY(indexed >= killed->frames_reported);
        // The kill can fall after a frame was indexed and before its count was sent, so one frame
        // more than reported is allowed.
        QVERIFY(indexed <= killed->frames_reported + 1);
        auto last = reader->decodeFrame(indexed - 1, &error);
        QVERIFY2(last, error.c_str());
        QCOMPARE(readFrameCode(*last), std::optional<uint32_t>(static_cast<uint32_t>(indexed - 1)));

        // Without its index file the recording is scanned to the same frames.
        QVERIFY(QFile::remove(QString::fromStdString(killed->path + ".ridx")));
        auto rebuilt = RecordingReader::open(killed->path, error);
        QVERIFY2(rebuilt, error.c_str());
        QCOMPARE(rebuilt->indexSource(), RecordingReader::IndexSource::Rebuilt);
        // The scan may also find a frame whose index entry the kill cut off.
        QVERIFY(rebuilt->frameCount() >= indexed);
        QVERIFY(rebuilt->frameCount() <= indexed + 1);
        // Position and size must match exactly between the two indexes. Times are left out because
        // the scan takes them from timecodes rounded to 1 ms.
        for (int64_t i = 0; i < indexed; ++i) {
            QCOMPARE(rebuilt->index()->at(i).offset_bytes, reader->index()->at(i).offset_bytes);
            QCOMPARE(rebuilt->index()->at(i).size_bytes, reader->index()->at(i).size_bytes);
        }
        // The scan also leaves a new index file behind for later openings.
        QVERIFY(QFile::exists(QString::fromStdString(killed->path + ".ridx")));
    }

    void damagedIndexIsRebuilt_data() {
        QTest::addColumn<IndexDamage>("damage");
        QTest::newRow("missing") << IndexDamage::Missing;
        QTest::newRow("wrong magic") << IndexDamage::WrongMagic;
        QTest::newRow("entry outside the file") << IndexDamage::EntryOutsideFile;
        QTest::newRow("entry not at a JPEG") << IndexDamage::EntryNotAtJpeg;
        QTest::newRow("recording changed after its index was completed") << IndexDamage::RecordingGrew;
    }
    // Spoils the index, or makes it out of date, and expects opening to reject it and scan the
    // recording instead. The writer's own index, kept in memory, is the reference for what the
    // scan has to find.
    void damagedIndexIsRebuilt() {
        QFETCH(IndexDamage, damage);
        TestFolder folder;
        std::shared_ptr<FrameIndex> written;
        const std::string path = writeRecording(folder.path(), 2 * kFps, &written);
        QVERIFY(!path.empty());
        const QString index_path = QString::fromStdString(path + ".ridx");

        QFile index_file(index_path);
        QVERIFY(index_file.open(QIODevice::ReadWrite));
        // Entries have a fixed size and follow the header directly, so entry n starts at header
        // size + n * entry size. The frame's offset in the recording sits 8 bytes into the entry.
        const auto entry_position = [](int n) {
            return qint64(IndexFileWriter::kHeaderBytes + n * IndexFileWriter::kEntryBytes);
        };
        switch (damage) {
        case IndexDamage::Missing:
            QVERIFY(index_file.remove());
            break;
        case IndexDamage::WrongMagic:
            // A newly opened file is positioned at its start, so this replaces the first two bytes
            // and leaves the rest of the header alone.
            index_file.write("XX", 2);
            break;
        case IndexDamage::EntryOutsideFile: {
            index_file.seek(entry_position(7) + 8); // offset of the 8th entry
            // The least significant byte comes first, so 0x10 in the last byte means an offset of
            // 2^60, far beyond the end of the recording.
            const char huge[8] = {0, 0, 0, 0, 0, 0, 0, 0x10};
            index_file.write(huge, 8);
            break;
        }
        case IndexDamage::EntryNotAtJpeg: {
            index_file.seek(entry_position(0) + 8);
            char offset[8];
            index_file.read(offset, 8);
            // Adding one to the lowest byte makes the entry point one byte past the start of its
            // JPEG. The offset still lies inside the file, so a range check alone would accept it.
            // A byte of 0xFF would wrap to 0, which moves the offset as well.
            offset[0] = static_cast<char>(offset[0] + 1);
            // Reading the offset moved the file position on by 8 bytes, so it has to be set back
            // before writing.
            index_file.seek(entry_position(0) + 8);
            index_file.write(offset, 8);
            break;
        }
        case IndexDamage::RecordingGrew: {
            QFile recording(QString::fromStdString(path));
            QVERIFY(recording.open(QIODevice::Append));
            // The added zeros hold no block. The recording is now longer than when its index was
            // completed, yet the scan must still find the same frames.
            recording.write(QByteArray(100, '\0'));
            break;
        }
        }
        // Closing flushes QFile's buffer. Without it the reader could open the index file before
        // the damage has reached the disk.
        index_file.close();

        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::Rebuilt);
        QCOMPARE(reader->frameCount(), written->count());
        QCOMPARE(reader->index()->audioCount(), written->audioCount());
        // The picture and sound parameters have to survive the loss of the index, so they are
        // compared with those given to the writer.
        QCOMPARE(reader->videoParams().width, kWidth);
        QCOMPARE(reader->videoParams().height, kHeight);
        QCOMPARE(reader->videoParams().fps_num, kFps);
        QCOMPARE(reader->videoParams().fps_den, 1);
        QCOMPARE(reader->audioParams().rate, kAudioRate);
        QCOMPARE(reader->audioParams().channels, 2);
        for (int64_t i = 0; i < written->count(); ++i) {
            QCOMPARE(reader->index()->at(i).offset_bytes, written->at(i).offset_bytes);
            QCOMPARE(reader->index()->at(i).size_bytes, written->at(i).size_bytes);
            // Rounding to whole milliseconds moves a time by at most half a millisecond. Frame 1
            // at 33.333 ms is found at 33 ms, which is 0.00033 s off.
            QVERIFY(std::abs(reader->index()->at(i).pts_seconds - written->at(i).pts_seconds) <= 0.0005);
        }
        auto frame = reader->decodeFrame(45, &error);
        QVERIFY2(frame, error.c_str());
        QCOMPARE(readFrameCode(*frame), std::optional<uint32_t>(45));
        // Sound found by the scan (timecodes rounded to 1 ms) still comes back sample for sample.
        const AudioBlock sound = reader->readAudio(0.5, 1.25);
        // From 0.5 to 1.25 s is 0.75 * 48000 = 36000 audio frames, beginning at frame 24000.
        QCOMPARE(sound.frameCount(), 36000);
        for (int f = 0; f < sound.frameCount(); ++f) {
            if (sound.samples[size_t(f) * 2] != soundSample(24000 + f, 0))
                QFAIL(qPrintable(QString("audio frame %1 differs").arg(24000 + f)));
        }

        // The scan wrote a sound index file again.
        auto reopened = RecordingReader::open(path, error);
        QVERIFY2(reopened, error.c_str());
        QCOMPARE(reopened->indexSource(), RecordingReader::IndexSource::IndexFile);
        QCOMPARE(reopened->frameCount(), written->count());
    }

    void cutFilePlaysToLastCompleteBlock_data() {
        // Each row cuts the file at a distance from the start of one frame's block, and the frames
        // before that block must survive. A cut 4 bytes in falls within the 9-byte block header,
        // and 500 bytes in leaves 491 bytes of the JPEG. The cut 9 bytes before frame 30 leaves 7
        // of the 16 bytes of the cluster header.
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>(
            "bytes_into_frame"); // from the start of the frame's block (negative: before it)
        QTest::addColumn<int>("expected_frames");
        // Frame 30 is the first of the second cluster, whose header (16 bytes) sits before its block.
        QTest::newRow("inside a JPEG") << 40 << 500 << 40;
        QTest::newRow("inside a block header") << 40 << 4 << 40;
        QTest::newRow("right after a whole block") << 41 << 0 << 41;
        QTest::newRow("inside a cluster header") << 30 << -9 << 30;
        QTest::newRow("inside the first block") << 0 << 100 << 0;
    }
    void cutFilePlaysToLastCompleteBlock() {
        QFETCH(int, frame);
        QFETCH(int, bytes_into_frame);
        QFETCH(int, expected_frames);
        TestFolder folder;
        std::shared_ptr<FrameIndex> written;
        const std::string path = writeRecording(folder.path(), 2 * kFps, &written);
        QVERIFY(!path.empty());

        constexpr int kBlockHeaderBytes = 9;
        // The index stores where the JPEG begins, so stepping back over the 9-byte header gives
        // the start of the block.
        const uint64_t block_start = written->at(frame).offset_bytes - kBlockHeaderBytes;
        QVERIFY(::truncate(path.c_str(), static_cast<off_t>(block_start + bytes_into_frame)) == 0);

        std::string error;
        auto reader = RecordingReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        // The index file is still there, but it now describes frames beyond the end of the
        // recording, so it must be refused.
        QCOMPARE(reader->indexSource(), RecordingReader::IndexSource::Rebuilt);
        QCOMPARE(reader->frameCount(), int64_t(expected_frames));

        const GstDecoded decoded = decodeWithGStreamer(path);
        // GStreamer has to agree with our reader on the number of frames, including none at all
        // when the cut falls inside the very first block.
        QCOMPARE(decoded.codes.size(), size_t(expected_frames));
        QVERIFY(continuousFromZero(decoded.codes));
    }

    void storageFailureStopsWriter_data() {
        QTest::addColumn<StorageFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder missing at open") << StorageFault::MissingFolder << "No such file or directory";
        QTest::newRow("folder removed while recording") << StorageFault::FolderRemoved << "removed";
        QTest::newRow("disk full while recording") << StorageFault::DiskFull << "No space left on device";
    }
    // Brings about the fault, checks that writing is refused, and then checks that the writer
    // stays failed with its first error kept. For a full disk it also opens the recording and
    // looks for the frames written before the fault.
    void storageFailureStopsWriter() {
        QFETCH(StorageFault, fault);
        QFETCH(QString, message);
        TestFolder root;
        const QString folder = root.path() + "/storage";
        if (fault != StorageFault::MissingFolder) QVERIFY(QDir().mkpath(folder));
        const std::string path = (folder + "/take.mkv").toStdString();

        MkvWriter writer;
        const bool opened = writer.open(path, testParams());
        int64_t frames_before_fault = 0;
        if (fault == StorageFault::MissingFolder) {
            QVERIFY(!opened);
        } else {
            QVERIFY2(opened, writer.lastError().c_str());
            for (uint32_t n = 0; n < 10; ++n)
                QVERIFY(writeFrame(writer, n));
            frames_before_fault = writer.framesWritten();
            if (fault == StorageFault::FolderRemoved) {
                // On Linux an open file stays writable after its folder is deleted, so the write
                // calls themselves go on succeeding. The writer has to notice the loss by other
                // means, which is why the refusal is given time below.
                QVERIFY(QDir(folder).removeRecursively());
            } else {
                // Writes to /dev/full fail with the same error as a full disk, so the fault needs
                // no small file system to be set up.
                const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
                QVERIFY(full >= 0);
                const int recording_fd = descriptorOf(path);
                QVERIFY(recording_fd >= 0);
                // dup2 puts /dev/full behind the writer's own descriptor number, so its next write
                // fails without the writer being told. The real file keeps the bytes that had
                // already reached it.
                QVERIFY(::dup2(full, recording_fd) == recording_fd);
                ::close(full);
            }
            // The fault shows within about a second of recording.
            bool refused = false;
            // Up to 90 more frames, three seconds of recording, may be accepted before the test
            // gives up on seeing a refusal.
            for (uint32_t n = 10; n < 10 + 3 * kFps && !refused; ++n)
                refused = !writeFrame(writer, n);
            QVERIFY(refused);
        }
        QVERIFY(writer.hasFailed());
        QVERIFY2(QString::fromStdString(writer.lastError()).contains(message), writer.lastError().c_str());
        // The message must name the recording's path as well as the cause.
        QVERIFY2(writer.lastError().find(path) != std::string::npos, writer.lastError().c_str());
        // Kept for comparison after the calls below. They are all refused too, and none of them
        // may replace the error that explains the failure.
        const std::string first_error = writer.lastError();
        QVERIFY(!writer.writeVideo(*makePicture(999)));
        QVERIFY(!writer.writeAudio(makeSound(999)));
        // Readers at the live edge stop waiting as soon as the writer fails.
        if (fault != StorageFault::MissingFolder) QVERIFY(!writer.index()->isLive());
        QVERIFY(!writer.flush());
        QVERIFY(!writer.close());
        QCOMPARE(writer.lastError(), first_error);

        if (fault == StorageFault::DiskFull) {
            // Every frame written before the disk filled is still in the recording.
            std::string error;
            auto reader = RecordingReader::open(path, error);
            QVERIFY2(reader, error.c_str());
            QVERIFY(reader->frameCount() >= frames_before_fault);
            // Frames count from zero, so the last one written before the fault has the index
            // frames_before_fault - 1.
            auto frame = reader->decodeFrame(frames_before_fault - 1, &error);
            QVERIFY2(frame, error.c_str());
            QCOMPARE(readFrameCode(*frame),
                     std::optional<uint32_t>(static_cast<uint32_t>(frames_before_fault - 1)));
        }
    }

    // A picture cut short (the last frame of a recording whose process was killed) is
    // still shown: its missing rows are filled by the decoder (mid grey), never left
    // with the bytes of an earlier picture whose buffer it was given.
    void aDamagedJpegShowsNothingOfAnEarlierPicture() {
        auto picture = [](uint8_t luma) {
            auto frame = VideoFrame::allocate(640, 360);
            // Flat luma with neutral chroma, so leftovers of one picture are easy to tell from the
            // other. The detail added to the top half makes it take most of the JPEG's bytes,
            // which puts a cut after a third of them well above the rows checked below.
            fillFrame(*frame, luma, 128, 128);
            for (int y = 0; y < 180; ++y) // some detail in the top half
                for (int x = 0; x < 640; x += 7)
                    frame->y()[static_cast<size_t>(y) * 640 + x] = 255 - luma;
            return frame;
        };
        JpegEncoder encoder(85);
        const auto bright = encoder.encode(*picture(235));
        // Each JPEG is copied into its own vector, so the bright one does not change when the
        // encoder runs again.
        const std::vector<uint8_t> bright_jpeg(bright.begin(), bright.end());
        const auto dark = encoder.encode(*picture(20));
        const std::vector<uint8_t> cut(dark.begin(), dark.begin() + dark.size() / 3);
        JpegDecoder decoder;
        // The decoded picture is dropped at the end of this statement, so the next decode can be
        // given the same buffer with luma 235 still in it.
        QVERIFY(decoder.decode(bright_jpeg)); // its buffer goes back to the pool
        auto frame = decoder.decode(cut);
        QVERIFY2(frame, decoder.lastError().c_str());
        // Rows 300 to 359 lie far below the cut. Mid grey is about 128 and the bright picture is
        // 235, so the limit of 200 separates a filled row from a leftover one.
        for (int y = 300; y < 360; ++y)
            for (int x = 0; x < 640; x += 16)
                QVERIFY2(
                    frame->y()[static_cast<size_t>(y) * 640 + x] < 200,
                    qPrintable(
                        QString("row %1 shows %2").arg(y).arg(frame->y()[static_cast<size_t>(y) * 640 + x])));
    }

    // A recording's pictures carry a restart marker on every row of blocks, and a
    // large one decodes in two bands at once. The bands must meet without a seam:
    // byte for byte the picture a whole decode of the same JPEG gives, from any
    // number of threads at once (the band worker is shared; a busy one hands the
    // band back), for widths that are whole blocks and widths that are not. An
    // odd-sized picture, whose luma libjpeg-turbo writes a row and a column larger,
    // decodes whole without that spill landing on its chroma.
    void recordingPicturesDecodeInBandsAsWhole_data() {
        // The last column is the number of bands the decoder must report. A width of 1366 is 85
        // blocks of 16 pixels and 6 pixels more, so its last block is partly padding. The last two
        // rows must come out as one whole decode.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bands");
        QTest::newRow("1080p") << 1920 << 1080 << 2;
        QTest::newRow("720p") << 1280 << 720 << 2;
        QTest::newRow("width not whole blocks") << 1366 << 768 << 2;
        QTest::newRow("odd size, decoded whole") << 721 << 577 << 1;
        QTest::newRow("too small to split") << 320 << 180 << 1;
    }
    void recordingPicturesDecodeInBandsAsWhole() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bands);
        auto picture = VideoFrame::allocate(width, height);
        // The seed depends on the size alone, so a row uses the same picture on each run and a
        // failure can be repeated.
        std::mt19937 noise(static_cast<unsigned>(width * 7 + height));
        // The bases keep each plane from wrapping: the pattern adds at most 95 + 23, so luma
        // reaches 158, U 198 and V 188.
        const auto texture = [&](uint8_t* plane, int w, int h, int base) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    plane[static_cast<size_t>(y) * w + x] =
                        static_cast<uint8_t>(base + (x * 3 + y * 2) % 96 + static_cast<int>(noise() % 24));
        };
        texture(picture->y(), width, height, 40);
        texture(picture->u(), picture->chromaWidth(), picture->chromaHeight(), 80);
        texture(picture->v(), picture->chromaWidth(), picture->chromaHeight(), 70);

        JpegEncoder encoder(85);
        const auto encoded = encoder.encode(*picture);
        QVERIFY2(!encoded.empty(), encoder.lastError().c_str());
        const std::vector<uint8_t> jpeg(encoded.begin(), encoded.end());

        // The same JPEG decoded whole, straight from libjpeg-turbo, into planes of its
        // own layout (whose luma is whole sample pairs: 722x578 for 721x577).
        std::vector<std::vector<uint8_t>> whole(3);
        int whole_widths[3] = {};
        {
            tjhandle handle = tjInitDecompress();
            unsigned char* planes[3];
            for (int p = 0; p < 3; ++p) {
                // libjpeg-turbo rounds luma up to whole sample pairs for 4:2:0. A picture 721 wide
                // has 722 luma and 361 chroma columns, so these widths, not the frame's, give the
                // row length of the reference planes.
                whole_widths[p] = tjPlaneWidth(p, width, TJSAMP_420);
                whole[size_t(p)].resize(size_t(whole_widths[p]) * tjPlaneHeight(p, height, TJSAMP_420));
                planes[p] = whole[size_t(p)].data();
            }
            // Passing no strides means rows are packed at the plane widths used above. The fast
            // transform flag has to match what the decoder uses, because another inverse transform
            // gives slightly different bytes and the comparison is exact.
            const int result = tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, width,
                                                       nullptr, height, TJFLAG_FASTDCT);
            tjDestroy(handle);
            QCOMPARE(result, 0);
        }
        // The first place a decoded picture differs from it, or an empty text.
        const auto difference = [&](const VideoFrame& decoded) -> QString {
            // Rows are stepped by each side's own width, and the loops stop at the frame's size.
            // The extra row and column of an odd-sized reference are therefore not compared.
            const uint8_t* planes[3] = {decoded.y(), decoded.u(), decoded.v()};
            const int widths[3] = {width, decoded.chromaWidth(), decoded.chromaWidth()};
            const int heights[3] = {height, decoded.chromaHeight(), decoded.chromaHeight()};
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < heights[p]; ++y)
                    for (int x = 0; x < widths[p]; ++x)
                        if (planes[p][size_t(y) * widths[p] + x] !=
                            whole[size_t(p)][size_t(y) * whole_widths[p] + x])
                            return QString("plane %1 differs at %2,%3").arg(p).arg(x).arg(y);
            return {};
        };

        JpegDecoder decoder;
        auto frame = decoder.decode(jpeg);
        QVERIFY2(frame, decoder.lastError().c_str());
        // Without this check a decoder that never splits would pass the byte comparison, and the
        // bands would go untested.
        QCOMPARE(decoder.lastBands(), bands);
        QCOMPARE(difference(*frame), QString());

        // Close to what was encoded, the padded right edge included.
        const auto mean_difference = [&](int from_x) {
            // Starting at width - 8 limits the average to the last eight columns. An error at the
            // edge would hardly move the average of the whole picture, so the edge is measured by
            // itself.
            double total = 0;
            for (int y = 0; y < height; ++y)
                for (int x = from_x; x < width; ++x)
                    total +=
                        std::abs(frame->y()[size_t(y) * width + x] - picture->y()[size_t(y) * width + x]);
            return total / (double(height) * (width - from_x));
        };
        QVERIFY2(mean_difference(0) < 6.0, qPrintable(QString::number(mean_difference(0))));
        QVERIFY2(mean_difference(width - 8) < 6.0, qPrintable(QString::number(mean_difference(width - 8))));

        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                // Each thread has its own decoder, so what they compete for is the shared band
                // worker. Thirty decodes in all must match the reference whether or not the worker
                // was free.
                JpegDecoder own;
                for (int n = 0; n < 10; ++n) {
                    auto again = own.decode(jpeg);
                    if (!again || !difference(*again).isEmpty()) ++mismatches;
                }
            });
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
    }

    void decoderConvertsJpegSubsamplings_data() {
        // Formats are GStreamer's names for the sampling in the JPEG. The decoder must bring each
        // of them to 4:2:0, and the odd size makes the chroma planes round up, to 161 by 91 for
        // 321 by 181.
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("4:2:0") << "I420" << 320 << 180;
        QTest::newRow("4:2:2") << "Y42B" << 320 << 180;
        QTest::newRow("4:4:4, odd size") << "Y444" << 321 << 181;
        QTest::newRow("greyscale") << "GRAY8" << 320 << 180;
    }
    void decoderConvertsJpegSubsamplings() {
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(int, height);
        // The same colour bars as raw I420 and as a JPEG encoded by GStreamer from the row's format.
        const QString caps = QString("width=%1,height=%2").arg(width).arg(height);
        // Runs a pipeline that produces a single buffer and returns a copy of its bytes. Without a
        // sample the result is empty, which the checks after the two calls catch.
        const auto pull = [](const QString& description) {
            std::vector<uint8_t> bytes;
            auto pipeline = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), nullptr));
            auto sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
            gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
            if (auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink.get())))) {
                BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
                bytes.assign(map.data(), map.data() + map.size());
            }
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return bytes;
        };
        const QString source = "videotestsrc num-buffers=1 pattern=smpte ! ";
        const auto raw = pull(source + "video/x-raw,format=I420," + caps + " ! appsink name=sink");
        // Quality 95 keeps the compression error small, so the limits below mostly measure the
        // conversion of the samples.
        const auto jpeg = pull(source + "video/x-raw,format=" + format + "," + caps +
                               " ! jpegenc quality=95 ! appsink name=sink");
        QVERIFY(!raw.empty());
        QVERIFY(!jpeg.empty());

        JpegDecoder decoder;
        auto frame = decoder.decode(jpeg);
        QVERIFY2(frame, decoder.lastError().c_str());
        QCOMPARE(frame->width, width);
        QCOMPARE(frame->height, height);
        // GStreamer pads I420 rows to multiples of four bytes. A width of 321 gives a luma stride
        // of 324 and a chroma stride of 164, so the raw planes have to be found through this
        // layout and not from the picture size.
        GstVideoInfo layout;
        QVERIFY(gst_video_info_set_format(&layout, GST_VIDEO_FORMAT_I420, width, height));
        QCOMPARE(raw.size(), size_t(GST_VIDEO_INFO_SIZE(&layout)));
        const int luma_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 0);
        const int chroma_stride = GST_VIDEO_INFO_PLANE_STRIDE(&layout, 1);
        const size_t raw_u = GST_VIDEO_INFO_PLANE_OFFSET(&layout, 1);
        const size_t raw_v = GST_VIDEO_INFO_PLANE_OFFSET(&layout, 2);
        // Compares a decoded plane, whose rows are packed, with a raw plane whose rows are padded,
        // so the two sides step by different amounts.
        const auto mean_difference = [&](const uint8_t* plane, const uint8_t* reference, int reference_stride,
                                         int plane_width, int plane_height) {
            double total = 0;
            for (int y = 0; y < plane_height; ++y)
                for (int x = 0; x < plane_width; ++x)
                    total += std::abs(plane[y * plane_width + x] - reference[y * reference_stride + x]);
            return total / (plane_width * plane_height);
        };
        QVERIFY(mean_difference(frame->y(), raw.data(), luma_stride, width, height) < 3.0);
        // A greyscale JPEG has no chroma to compare with the colour bars. Both planes must be
        // exactly neutral, at 128, or the picture would take on a tint.
        if (format == "GRAY8") {
            for (size_t i = 0; i < size_t(frame->chromaWidth()) * frame->chromaHeight(); ++i) {
                QCOMPARE(frame->u()[i], uint8_t(128));
                QCOMPARE(frame->v()[i], uint8_t(128));
            }
        } else {
            const double u = mean_difference(frame->u(), raw.data() + raw_u, chroma_stride,
                                             frame->chromaWidth(), frame->chromaHeight());
            const double v = mean_difference(frame->v(), raw.data() + raw_v, chroma_stride,
                                             frame->chromaWidth(), frame->chromaHeight());
            // Chroma gets a wider limit than luma, since resampling it from 4:2:2 or 4:4:4 smooths
            // the edges between bars differently from the raw I420 source.
            QVERIFY2(u < 4.0 && v < 4.0, qPrintable(QString("chroma differs by %1 / %2").arg(u).arg(v)));
        }
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordingFile)
#include "test_recording_file.moc"
