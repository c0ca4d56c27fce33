// Recorder load: N 1080p30 cameras fed from memory recorded at once while one
// replay plays a growing recording at 25 % and every channel monitor and the
// program monitor run, against N bare GStreamer jpegenc pipelines encoding the
// same pictures in the same run. `--load L` adds L threads that spin for the whole
// recording, as another busy program would; their CPU is not counted as the
// recorder's, and the monitors are expected to give way instead of recorded frames.
// `--pictures camera` feeds pictures nearer a broadcast camera's (about 300 KiB a
// JPEG frame) instead of the default pixel-fine texture (about 800 KiB).
// Both sides are measured on the whole machine's busy time as well as the process's:
// the recorder's files are written back by the kernel, which the process's time does
// not count, so the machine's ratio compares like with like (the bare pipelines write
// nothing). A quiet machine is assumed; the load average is printed beside it.
// Usage: bench_record --cameras N --seconds S [--load L] [--pictures camera]
// Last line: cameras=<N> frames=<recorded>/<expected> dropped=<d> cpu_ratio=<machine r>
//            cpu_ratio_process=<r> preview_frames_shed=<p>

#include <gst/app/gstappsrc.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "bench_common.h"
#include "engine/core/gst_ptr.h"
#include "engine/core/preview.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// The same pictures through N bare `appsrc ! jpegenc ! fakesink` pipelines at 30 frames/s:
// the process's CPU time, and the machine's busy time in `machine`.
double bareJpegencCpu(int cameras, int seconds, int width, int height, bench::PictureDetail detail,
                      double* machine) {
    std::vector<std::shared_ptr<VideoFrame>> pictures;
    for (uint32_t i = 0; i < 8; ++i)
        pictures.push_back(bench::benchPicture(detail, width, height, i, 100 + i));
    std::vector<ElementPtr> pipelines;
    std::vector<GstElement*> sources;
    for (int c = 0; c < cameras; ++c) {
        auto p = ElementPtr::sink(gst_parse_launch("appsrc name=src format=time is-live=true ! queue "
                                                   "max-size-buffers=90 ! jpegenc quality=85 ! fakesink "
                                                   "sync=false",
                                                   nullptr));
        GstElement* src = gst_bin_get_by_name(GST_BIN(p.get()), "src");
        auto caps = CapsPtr::adopt(gst_caps_new_simple(
            "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
            height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(src), caps.get());
        gst_element_set_state(p.get(), GST_STATE_PLAYING);
        sources.push_back(src);
        pipelines.push_back(std::move(p));
    }
    const double cpu0 = bench::processCpuSeconds();
    const double machine0 = bench::machineBusySeconds();
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < seconds * 30; ++n) {
        next += std::chrono::nanoseconds(1000000000 / 30);
        std::this_thread::sleep_until(next);
        for (int c = 0; c < cameras; ++c) {
            const auto& picture = *pictures[static_cast<size_t>(n) % pictures.size()];
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, picture.data.size(), nullptr);
            gst_buffer_fill(buffer, 0, picture.data.data(), picture.data.size());
            GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n, GST_SECOND, 30);
            gst_app_src_push_buffer(GST_APP_SRC(sources[static_cast<size_t>(c)]), buffer);
        }
    }
    for (auto* src : sources)
        gst_app_src_end_of_stream(GST_APP_SRC(src));
    for (auto& p : pipelines) {
        auto bus = BusPtr::adopt(gst_element_get_bus(p.get()));
        MessagePtr::adopt(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND, GST_MESSAGE_EOS));
    }
    const double cpu = bench::processCpuSeconds() - cpu0;
    *machine = bench::machineBusySeconds() - machine0;
    for (size_t c = 0; c < pipelines.size(); ++c) {
        gst_element_set_state(pipelines[c].get(), GST_STATE_NULL);
        gst_object_unref(sources[c]);
    }
    return cpu;
}

// Threads that spin until stopped; their CPU time is kept apart.
class CompetingLoad {
public:
    explicit CompetingLoad(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                timespec start{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
                volatile uint64_t spin = 0;
                while (running_.load(std::memory_order_relaxed))
                    spin = spin + 1;
                timespec end{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
                const double used = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
                std::lock_guard lock(mutex_);
                cpu_seconds_ += used;
            });
    }
    // Stops the threads and returns the CPU seconds they used.
    double stop() {
        running_ = false;
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        std::lock_guard lock(mutex_);
        return cpu_seconds_;
    }
    ~CompetingLoad() { stop(); }

private:
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    double cpu_seconds_ = 0.0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int cameras = 4, seconds = 10, load = 0;
    bench::PictureDetail detail = bench::PictureDetail::Hard;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--pictures") && !std::strcmp(argv[i + 1], "camera"))
            detail = bench::PictureDetail::Camera;
        if (!std::strcmp(argv[i], "--cameras")) cameras = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--load")) load = std::max(0, std::atoi(argv[i + 1]));
    }
    // A folder of its own, so two runs never share their recordings.
    QTemporaryDir scratch(QDir::tempPath() + "/ravelin-bench-record-XXXXXX");
    const QString folder = scratch.path();

    Engine engine;
    auto mixer = ravelin::bench::makeProgramMixer(engine);

    std::printf("preparing %d cameras of 1080p pictures...\n", cameras);
    std::vector<std::shared_ptr<bench::MemoryCamera>> sources;
    std::vector<std::shared_ptr<WriterObject>> writers;
    std::vector<PreviewWindowPtr> monitors{bench::showMonitor(*mixer, 451, 304)};
    for (int c = 0; c < cameras; ++c) {
        auto camera = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 10 * (c + 1), detail);
        camera->SetObjectName(QStringLiteral("input#%1").arg(c + 1));
        monitors.push_back(bench::showMonitor(*camera, 308, 142));
        sources.push_back(camera);
    }
    CompetingLoad competing(load);
    const double cpu0 = bench::processCpuSeconds();
    const double machine0 = bench::machineBusySeconds();
    for (auto& camera : sources)
        camera->StartObject(nullptr);
    for (int c = 0; c < cameras; ++c) {
        auto writer = engine.createWriter();
        writer->SetWriterTarget(QStringLiteral("%1/video%2.mkv").arg(folder).arg(c + 1), QString());
        writer->StartObject(sources[static_cast<size_t>(c)].get());
        writers.push_back(writer);
    }
    // One replay at 25 % from a recording still being written, on the program output.
    QThread::msleep(1500);
    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->OpenFile(folder + "/video1.mkv", QString());
    replay->SetRate(0.25);
    replay->SeekFile(0.2);
    replay->PlayFile();
    mixer->SetStreamSource("vid000", "mp://REPLAY");
    QThread::msleep(static_cast<unsigned long>(seconds * 1000 - 1500));
    const auto [recorded, dropped, wanted] = bench::closeRecorders(sources, writers);
    const double load_cpu = competing.stop();
    const double recorder_cpu = bench::processCpuSeconds() - cpu0 - load_cpu;
    // The recorders' files as they are reach the disk inside the measured time.
    ::sync();
    const double recorder_machine = bench::machineBusySeconds() - machine0 - load_cpu;
    replay->CloseObject();
    uint64_t drawn = 0;
    for (const auto& monitor : monitors)
        drawn += monitor->presentedCount();

    std::printf("measuring %d bare jpegenc pipelines on the same pictures...\n", cameras);
    double bare_machine = 0.0;
    const double bare_cpu = bareJpegencCpu(cameras, seconds, 1920, 1080, detail, &bare_machine);
    std::printf("recorder CPU %.2f s, bare jpegenc CPU %.2f s, for %d s of %d cameras (replay %s); "
                "%d competing thread(s) used %.2f s; monitors drew %llu frames\n",
                recorder_cpu, bare_cpu, seconds, cameras, replay->GetObjectState() >= 0 ? "played" : "failed",
                load, load_cpu, static_cast<unsigned long long>(drawn));
    // Frames still in flight when the sources stopped count as lost.
    const int64_t lost = std::max<int64_t>(0, wanted - recorded);
    std::printf("whole machine: recorder %.2f s busy, bare jpegenc %.2f s busy; load average %.2f\n",
                recorder_machine, bare_machine, bench::loadAverage());
    std::printf("cameras=%d frames=%lld/%lld dropped=%lld cpu_ratio=%.2f cpu_ratio_process=%.2f "
                "preview_frames_shed=%llu\n",
                cameras, static_cast<long long>(recorded), static_cast<long long>(wanted),
                static_cast<long long>(std::max(dropped, lost)),
                bare_machine > 0 ? recorder_machine / bare_machine : 0.0,
                bare_cpu > 0 ? recorder_cpu / bare_cpu : 0.0,
                static_cast<unsigned long long>(engine.loadShedding().shedPreviewFrames()));
    return 0;
}
