// Clip export to MP4: the exported file decoded back by GStreamer (length, frame
// codes, H.264 and AAC streams in the discoverer) at normal and half speed while a
// camera records, failures that leave no file, a cancelled export, and the console's
// grid menu running an export to the end.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableView>
#include <QtTest>
#include <cmath>
#include <set>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "engine/capture/live_input.h"
#include "engine/core/gst_ptr.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/out/clip_exporter.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/clip_export.h"
#include "events/events_panel.h"
#include "support/media_fixtures.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

constexpr int kFps = 30;

// What GStreamer's discoverer finds in a file.
struct Discovered {
    bool ok = false;
    double duration_seconds = 0.0;
    QString video_caps, audio_caps;
};

Discovered discover(const QString& path) {
    Discovered result;
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        g_clear_error(&error);
        return result;
    }
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
    g_clear_error(&error);
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        result.ok = true;
        result.duration_seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
        auto capsOf = [](GList* streams) {
            QString text;
            if (streams) {
                GstCaps* caps =
                    gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(streams->data));
                gchar* s = gst_caps_to_string(caps);
                text = QString::fromUtf8(s);
                g_free(s);
                gst_caps_unref(caps);
            }
            gst_discoverer_stream_info_list_free(streams);
            return text;
        };
        result.video_caps = capsOf(gst_discoverer_info_get_video_streams(info));
        result.audio_caps = capsOf(gst_discoverer_info_get_audio_streams(info));
    }
    if (info) gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return result;
}

// The sound of an MP4 file decoded by GStreamer, as one block of 48 kHz stereo.
AudioBlock decodeMp4Sound(const QString& path) {
    const QString description = QStringLiteral("filesrc location=\"%1\" ! qtdemux ! aacparse ! avdec_aac ! "
                                               "audioconvert ! audioresample ! "
                                               "audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                                               "appsink name=s sync=false")
                                    .arg(path);
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), nullptr));
    auto sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "s"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    AudioBlock sound;
    while (auto sample =
               SamplePtr::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND))) {
        BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        const auto* samples = reinterpret_cast<const int16_t*>(map.data());
        sound.samples.insert(sound.samples.end(), samples, samples + map.size() / sizeof(int16_t));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return sound;
}

// A file's bytes; empty when it is missing.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Threads of this process running at nice 19 (the export's priority).
int lowestPriorityThreads() {
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // Fields after the command name: state is the 3rd field, nice the 19th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16 && fields[16].toInt() == 19) ++count;
    }
    return count;
}

std::vector<int> decodeMp4Codes(const QString& path) {
    return testing::decodeFrameCodes(path, QStringLiteral("qtdemux ! h264parse ! avdec_h264"));
}

// An export object with its events recorded, in order.
struct RecordedExport {
    explicit RecordedExport(Engine& engine) : exporter(engine.createClipExporter()) {
        exporter->AttachEventSink(&sink);
    }
    bool ended() const {
        return names.contains("export_done") || names.contains("error") || names.contains("export_cancelled");
    }
    QStringList names, params;
    TEvents sink{[this](const QString&, const QString& name, const QString& param, MediaObject*) {
        names << name;
        params << param;
    }};
    std::shared_ptr<ClipExporter> exporter;
};

} // namespace

class TestClipExport : public QObject {
    Q_OBJECT
    QString folder_;
    QString recording_;             // 15 s at 640x360 by our recorder, with a tone
    std::vector<int> source_codes_; // its frames' codes

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        folder_ = testing::isolateSettings("clip-export");
        qputenv("RAVELIN_MESSAGES", "log");
        QVERIFY2(ClipExporter::missingElements().isEmpty(),
                 qPrintable(ClipExporter::missingElements().join(", ")));
        // The recorder writes the source: 15 s of Test Pattern 2 with its tone.
        recording_ = folder_ + "/source/video1.mkv";
        QDir().mkpath(folder_ + "/source");
        {
            Engine engine;
            auto camera = testing::startTestCamera(engine, 2);
            auto writer = engine.createWriter();
            writer->SetWriterTarget(recording_, QString());
            writer->StartObject(camera.get());
            QTRY_VERIFY_WITH_TIMEOUT(writer->GetProperty("stat::video_time").toDouble() >= 15.2, 30000);
            writer->CloseObject();
            camera->CloseObject();
        }
        source_codes_ = testing::decodeFrameCodes(recording_, "matroskademux ! jpegdec");
        QVERIFY(source_codes_.size() >= 15 * kFps);
    }

    // A 10 s mark (2 s .. 12 s) at full and half speed, while a camera records.
    void exportsTheMarkWhileACameraRecords_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("100%") << 1.0;
        QTest::newRow("50%") << 0.5;
    }
    void exportsTheMarkWhileACameraRecords() {
        QFETCH(double, rate);
        Engine engine;
        auto camera = testing::startTestCamera(engine, 1);
        QTRY_VERIFY_WITH_TIMEOUT(camera->capturedFrames() > 5, 5000);
        auto writer = engine.createWriter();
        writer->SetWriterTarget(QStringLiteral("%1/live%2.mkv").arg(folder_).arg(rate), QString());
        writer->StartObject(camera.get());
        QCOMPARE(writer->GetObjectState(), int(StateRunning));

        RecordedExport events(engine);
        auto& exporter = events.exporter;
        ClipExportJob job;
        job.recording_path = recording_;
        job.output_path = QStringLiteral("%1/clip%2.mp4").arg(folder_).arg(rate);
        job.in_seconds = 2.0;
        job.out_seconds = 12.0;
        job.rate = rate;
        exporter->ExportClip(job);
        QCOMPARE(exporter->GetObjectState(), int(StateRunning));
        QVERIFY(QTest::qWaitFor([&] { return events.ended(); }, 240000));
        QCOMPARE(events.names.last(), QString("export_done"));
        QCOMPARE(events.params.last(), job.output_path);
        QCOMPARE(exporter->GetObjectState(), int(StateStopped));
        // Progress rose to 100 before the end.
        const qsizetype last_progress = events.names.lastIndexOf("export_progress");
        QVERIFY(last_progress >= 0);
        QCOMPARE(events.params[last_progress], QString("100"));
        QVERIFY(!QFileInfo::exists(ClipExporter::partialPath(job.output_path)));

        // The recorder lost nothing while the export ran.
        writer->CloseObject();
        camera->CloseObject();
        QCOMPARE(writer->GetProperty("stat::dropped").toLongLong(), 0LL);
        const double recorded = writer->GetProperty("stat::video_time").toDouble();
        QVERIFY2(std::abs(writer->GetProperty("stat::frames").toDouble() - recorded * kFps) <= 1.0,
                 qPrintable(writer->GetProperty("stat::frames") + " frames in " +
                            writer->GetProperty("stat::video_time") + " s"));

        // A file of 10 s / rate with H.264 and AAC, carrying frames 60 .. 359 in order.
        const Discovered found = discover(job.output_path);
        QVERIFY(found.ok);
        QVERIFY2(found.video_caps.startsWith("video/x-h264"), qPrintable(found.video_caps));
        QVERIFY2(found.audio_caps.startsWith("audio/mpeg") && found.audio_caps.contains("mpegversion=(int)4"),
                 qPrintable(found.audio_caps));
        const double expected_seconds = 10.0 / rate;
        QVERIFY2(std::abs(found.duration_seconds - expected_seconds) <= 1.0 / kFps,
                 qPrintable(QString::number(found.duration_seconds)));
        const auto codes = decodeMp4Codes(job.output_path);
        QVERIFY2(std::abs(static_cast<double>(codes.size()) - expected_seconds * kFps) <= 1.0,
                 qPrintable(QString::number(codes.size())));
        // Output picture i shows recorded frame 60 + floor(i * rate): at 50 % each one twice.
        std::set<int> shown;
        for (size_t i = 0; i < codes.size(); ++i) {
            const int expected = source_codes_.at(60 + static_cast<size_t>(std::floor(i * rate)));
            QVERIFY2(
                codes[i] == expected,
                qPrintable(QString("picture %1: code %2, expected %3").arg(i).arg(codes[i]).arg(expected)));
            shown.insert(codes[i]);
        }
        for (size_t k = 60; k < 360; ++k) // every frame of the mark is in the file
            QVERIFY2(shown.count(source_codes_[k]), qPrintable(QString("frame %1 missing").arg(k)));

        // The camera's tone is there, as long as the picture (slowed with it at 50 %).
        const AudioBlock sound = decodeMp4Sound(job.output_path);
        QVERIFY2(std::abs(sound.frameCount() / 48000.0 - expected_seconds) <= 0.1,
                 qPrintable(QString::number(sound.frameCount() / 48000.0)));
        QVERIFY2(testing::rms(sound) > 500.0, qPrintable(QString::number(testing::rms(sound))));
    }

    // Right after the mark its cue out is still ahead of the recording: the export
    // follows the growing file up to cue out.
    void exportsAMarkStillBeingRecorded() {
        Engine engine;
        auto camera = testing::startTestCamera(engine, 3);
        auto writer = engine.createWriter();
        const QString growing = folder_ + "/growing.mkv";
        writer->SetWriterTarget(growing, QString());
        writer->StartObject(camera.get());
        QTRY_VERIFY_WITH_TIMEOUT(writer->GetProperty("stat::video_time").toDouble() >= 1.5, 10000);
        RecordedExport events(engine);
        auto& exporter = events.exporter;
        ClipExportJob job;
        job.recording_path = growing;
        job.output_path = folder_ + "/growing.mp4";
        job.in_seconds = 1.0;
        job.out_seconds = 4.0;
        exporter->ExportClip(job);
        QVERIFY(QTest::qWaitFor([&] { return events.ended(); }, 120000));
        writer->CloseObject();
        camera->CloseObject();
        QCOMPARE(events.names.last(), QString("export_done"));
        const auto source = testing::decodeFrameCodes(growing, "matroskademux ! jpegdec");
        const auto codes = decodeMp4Codes(job.output_path);
        QCOMPARE(codes.size(), size_t(90));
        for (size_t i = 0; i < codes.size(); ++i)
            QCOMPARE(codes[i], source.at(30 + i));
    }

    // A failure is reported with its reason and leaves no file, final or partial.
    void aFailedExportLeavesNoFile_data() {
        QTest::addColumn<QString>("recording");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("reason");
        QFile blocker(folder_ + "/not-a-folder");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QTest::newRow("recording missing") << folder_ + "/source/gone.mkv" << folder_ + "/gone.mp4"
                                           << "cannot be read";
        QTest::newRow("folder not writable") << QString() << folder_ + "/not-a-folder/clip.mp4"
                                             << "cannot write in";
        QDir().mkpath(folder_ + "/taken");
        QFile taken(folder_ + "/taken/clip.mp4");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("keep");
        QTest::newRow("name taken") << QString() << folder_ + "/taken/clip.mp4"
                                    << "already exists";
        // Another export is writing that name: its partial file stays.
        QFile other(ClipExporter::partialPath(folder_ + "/taken/other.mp4"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("keep");
        QTest::newRow("name being written") << QString() << folder_ + "/taken/other.mp4"
                                            << "cannot write in";
    }
    void aFailedExportLeavesNoFile() {
        QFETCH(QString, recording);
        QFETCH(QString, output);
        QFETCH(QString, reason);
        const QByteArray before = fileBytes(output);
        Engine engine;
        RecordedExport events(engine);
        auto& exporter = events.exporter;
        ClipExportJob job;
        job.recording_path = recording.isEmpty() ? recording_ : recording;
        job.output_path = output;
        job.in_seconds = 2.0;
        job.out_seconds = 4.0;
        exporter->ExportClip(job);
        QVERIFY(QTest::qWaitFor([&] { return events.ended(); }, 60000));
        QCOMPARE(events.names.last(), QString("error"));
        QVERIFY2(events.params.last().contains(reason), qPrintable(events.params.last()));
        QCOMPARE(exporter->GetObjectState(), int(StateError));
        const QString partial = ClipExporter::partialPath(output);
        // Another export's partial file and a file already there are untouched.
        if (QTest::currentDataTag() == QLatin1String("name being written"))
            QCOMPARE(fileBytes(partial), QByteArray("keep"));
        else
            QVERIFY(!QFileInfo::exists(partial));
        if (before.isEmpty())
            QVERIFY(!QFileInfo::exists(output));
        else
            QCOMPARE(fileBytes(output), before);
    }

    void aCancelledExportLeavesNoFile() {
        Engine engine;
        RecordedExport events(engine);
        auto& exporter = events.exporter;
        ClipExportJob job;
        job.recording_path = recording_;
        job.output_path = folder_ + "/cancelled.mp4";
        job.out_seconds = 15.0;
        // No thread lowered by the earlier exports is left over for a recorder to reuse.
        QCOMPARE(lowestPriorityThreads(), 0);
        exporter->ExportClip(job);
        QVERIFY(QTest::qWaitFor([&] { return events.names.contains("export_progress"); }, 30000));
        // The worker, both feeding threads, the muxer's and x264's threads give way to everything
        // else (the encoder may still be starting its threads when the first progress comes).
        QTRY_VERIFY2_WITH_TIMEOUT(lowestPriorityThreads() >= 4,
                                  qPrintable(QString::number(lowestPriorityThreads())), 10000);
        QVERIFY_THROWS_EXCEPTION(EngineError, exporter->ExportClip(job)); // one at a time
        exporter->CancelExport();
        QVERIFY(QTest::qWaitFor([&] { return events.ended(); }, 30000));
        QCOMPARE(events.names.last(), QString("export_cancelled"));
        QCOMPARE(exporter->GetObjectState(), int(StateStopped));
        QVERIFY(!QFileInfo::exists(job.output_path));
        QVERIFY(!QFileInfo::exists(ClipExporter::partialPath(job.output_path)));
    }

    // The grid's menu offers the cameras the mark has on disk and exports to the
    // project's "Exports" folder with progress shown; a second export of the same
    // mark gets a new name.
    void gridMenuExportsTheCurrentMark() {
        QDir().mkpath(folder_ + "/store/JOGO");
        QVERIFY(QFile::copy(recording_, folder_ + "/store/JOGO/video1.mkv"));
        QVERIFY(QFile::copy(recording_ + ".ridx", folder_ + "/store/JOGO/video1.mkv.ridx"));
        acessaConfig("escrever", "storage", folder_ + "/store");
        acessaConfig("escrever", "format_videoOutPGM", "10"); // 640x360: light for a test machine
        acessaConfig("escrever", "export_width", "320");
        acessaConfig("escrever", "export_height", "180");
        Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(console.databaseOpen());
        auto* projects = console.control<QComboBox>("lookupEvento");
        projects->addItem("JOGO");
        projects->setCurrentIndex(projects->findText("JOGO"));
        console.events().lookupEventoClick();
        QVariantMap mark{{"EVENT_NAME", "JOGO"}, {"CUE_IN", 2.0}, {"CUE_OUT", 12.0},        {"TAG", "Gol"},
                         {"ETAPA", "1"},         {"MEMO", "Gol"}, {"DECORRIDO", "00:00:02"}};
        for (int cam = 1; cam <= 4; ++cam) // only camera 1's recording is on disk
            mark.insert(QStringLiteral("FILE_CH%1").arg(cam),
                        QStringLiteral("%1/store/JOGO/video%2.mkv").arg(folder_).arg(cam));
        console.dataModule()->appendEvent(mark);
        QVERIFY(console.dataModule()->hasCurrent());

        auto* grid = console.control<QTableView>("DBGridClipList");
        emit grid->customContextMenuRequested(QPoint(20, 10));
        auto* menu = grid->findChild<QMenu*>("ExportMenu");
        QVERIFY(menu);
        QStringList captions;
        for (QAction* action : menu->actions())
            captions << action->text();
        QCOMPARE(captions, QStringList{"Exportar câmera 1"});
        QList<int> progress;
        connect(&console.events(), &EventsPanel::exportProgress, this,
                [&](int, int percent) { progress << percent; });
        clearShownMessages();
        menu->actions().first()->trigger();
        menu->close();
        auto* bar = console.control<QProgressBar>("PGExport");
        auto* status = console.control<QLabel>("LblExport");
        QVERIFY(bar->isVisible());
        QVERIFY2(status->text().startsWith("Exportando câmera 1"), qPrintable(status->text()));
        QCOMPARE(console.events().ExportClip(1, false), QString("Uma exportação já está em andamento."));

        const QString expected = folder_ + "/store/JOGO/Exports/JOGO_00-00-02_cam1.mp4";
        QVERIFY(QTest::qWaitFor([] { return !shownMessages().isEmpty(); }, 120000));
        QCOMPARE(shownMessages(), QStringList{"Exportação concluída: " + expected});
        QVERIFY(!progress.isEmpty());
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.last(), 100);
        QVERIFY(!bar->isVisible());
        QCOMPARE(status->text(), QString("Exportado: JOGO_00-00-02_cam1.mp4"));
        const Discovered found = discover(expected);
        QVERIFY(found.ok);
        QVERIFY2(std::abs(found.duration_seconds - 10.0) <= 1.0 / kFps,
                 qPrintable(QString::number(found.duration_seconds)));

        // Never over an existing file; a camera without a recording is refused.
        QCOMPARE(console.events().clipExport().exportPath(1, 1.0),
                 folder_ + "/store/JOGO/Exports/JOGO_00-00-02_cam1_2.mp4");
        QCOMPARE(console.events().ExportClip(2, false), QString("A câmera 2 não tem gravação neste lance."));
    }
};

QTEST_MAIN(TestClipExport)
#include "test_clip_export.moc"
