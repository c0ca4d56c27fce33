// Mark to air through the real console: four test-pattern channels recording, a
// mark posted with Enter, R1 pressed at once; measured from the key press to the
// clip's first picture at the program mixer's output. Then R2, R3 and R4 switch
// camera on the same mark, measured the same way.
// Usage: bench_mark_to_air [--marks N] [--format-code C]   (C: program and camera format, 15 = 1080p30)
// Last line: mark_to_air_ms_median=<x> mark_to_air_ms_p95=<y> camera_switch_ms_median=<z>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTemporaryFile>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "bench_common.h"
#include "bench_console.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/capture/live_input.h"
#include "engine/record/writer_object.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

int main(int argc, char** argv) {
    const auto [marks, format_code] = bench::parseConsoleBenchOptions(argc, argv);
    QTemporaryFile screen;
    bench::useOffscreenConsole(screen);
    QApplication app(argc, argv);
    const NamedVideoFormat* format = bench::prepareFourChannelBench("bench-mark-to-air", format_code);
    if (!format) return 1;

    Engine engine;
    TFrmRavelin console(engine);
    console.show();
    QApplication::processEvents();
    if (!console.channels().active(1) || !console.channels().active(4)) {
        std::printf("the four channels did not open\n");
        return 1;
    }
    console.control<QAbstractButton>("BtStart")->click();
    std::printf("recording four %s channels...\n", qPrintable(format->name));
    auto wait = [](int ms) { bench::runEventsFor(ms); };
    wait(4000);

    // The first program picture that is the replay player's newest picture.
    bench::ReplayOnAirWatch on_air(*console.programMixer(), *console.replayPlayer());
    std::vector<double> press_ms;
    std::vector<double> ready_ms; // key press to the cued frame decoded  // time the key's handler itself
                                  // takes on the UI thread
    auto press = [&](const QString& action) {
        on_air.arm();
        const double t0 = bench::nowMs();
        console.findChild<QAction*>(action)->trigger();
        press_ms.push_back(bench::nowMs() - t0);
        const int64_t cue_frame = std::llround(console.replayPlayer()->GetFilePosition() * 30);
        bool ready_seen = false;
        while (bench::nowMs() - t0 < 2000) {
            if (!ready_seen && console.replayPlayer()->frameReady(cue_frame)) {
                ready_seen = true;
                ready_ms.push_back(bench::nowMs() - t0);
            }
            if (on_air.seenAt() > 0) break;
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return on_air.disarm(t0);
    };

    std::vector<double> air, switches;
    for (int n = 0; n < marks; ++n) {
        console.findChild<QAction*>("Cam1")->trigger();
        wait(300 + (n * 53) % 200);
        console.findChild<QAction*>("NewEvent")->trigger(); // Enter
        const double t = press("R1");
        if (t >= 0) air.push_back(t);
        wait(150);
        for (int k = 2; k <= 4; ++k) {
            const double s = press(QStringLiteral("R%1").arg(k));
            if (s >= 0) switches.push_back(s);
            wait(120);
        }
    }
    console.control<QAbstractButton>("BtStart")->click();
    std::printf("marks %zu of %d, camera switches %zu of %d; dropped frames on channel 1: %s\n", air.size(),
                marks, switches.size(), marks * 3,
                qPrintable(console.channels().writerFrame(1)->writer()->GetProperty("stat::dropped")));
    std::printf("cued frame decoded after the key: median %.2f ms, p95 %.2f ms\n",
                bench::percentile(ready_ms, 0.5), bench::percentile(ready_ms, 0.95));
    std::printf("key handler on the UI thread: median %.2f ms, max %.2f ms\n",
                bench::percentile(press_ms, 0.5), bench::percentile(press_ms, 1.0));
    std::printf("mark_to_air_ms_median=%.2f mark_to_air_ms_p95=%.2f camera_switch_ms_median=%.2f\n",
                bench::percentile(air, 0.5), bench::percentile(air, 0.95), bench::percentile(switches, 0.5));
    console.close();
    return 0;
}
