// Controller events to the program output through the real console: four
// test-pattern channels recording, a mark replayed on camera 1 and paused; a jog
// dial and a lever fed to the console's controller hub through a pipe, as the
// kernel delivers their input events.
//   jog: one detent (forward or back) written to the device, to the program mixer's
//        output showing the frame code of the next (previous) recorded frame.
//   lever: the lever moved to a new position, to the house-clock tick from which the
//        replay plays at its rate (1 = the next tick); the replay's position is then
//        checked to step at that rate.
// Usage: bench_control [--marks N] [--format-code C]   (N: jog detents / 2; C: 15 = 1080p30)
// Last line: jog_to_air_ms_median=<j> lever_to_rate_ticks_max=<t>

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryFile>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include <linux/input.h>
#include <unistd.h>

#include "app/UFrmRavelin.h"
#include "base/funcoes.h"
#include "bench_common.h"
#include "bench_console.h"
#include "capture/channels_panel.h"
#include "controllers/controller_hub.h"
#include "engine/play/recording_reader.h"
#include "events/events_panel.h"
#include "replay/speed_lever.h"
#include "support/controller_events.h"
#include "support/media_fixtures.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

using ravelin::testing::inputEvent;

} // namespace

int main(int argc, char** argv) {
    const auto [detents, format_code] = bench::parseConsoleBenchOptions(argc, argv);
    QTemporaryFile screen;
    bench::useOffscreenConsole(screen);
    QApplication app(argc, argv);
    const NamedVideoFormat* format = bench::prepareFourChannelBench("bench-control", format_code);
    if (!format) return 1;

    Engine engine;
    TFrmRavelin console(engine);
    console.show();
    QApplication::processEvents();
    if (!console.channels().active(1)) {
        std::printf("channel 1 did not open\n");
        return 1;
    }
    console.control<QAbstractButton>("BtStart")->click();
    std::printf("recording four %s channels...\n", qPrintable(format->name));
    bench::runEventsFor(4000);
    console.events().BtLanceClick();
    console.control<QAbstractButton>("BT7")->click(); // R1
    FileObject& player = *console.replayPlayer();
    if (!player.waitUntilOpen(5000)) {
        std::printf("the replay did not open\n");
        return 1;
    }
    player.PauseFile();
    bench::runEventsFor(500);
    std::string error;
    auto recording = RecordingReader::open(console.events().recordingPath(1).toStdString(), error);
    if (!recording) {
        std::printf("cannot read the recording: %s\n", error.c_str());
        return 1;
    }

    // The controller: a pipe read by the console's hub with the generic jog/shuttle layout.
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    controllers::DeviceIdentity identity;
    identity.path = QStringLiteral("pipe:bench jog");
    identity.name = QStringLiteral("Bench Jog");
    auto device = std::make_unique<controllers::ControllerDevice>(fds[0], identity);
    device->evdev().setAxisRange(ABS_Z, 0, 1000);
    console.controllerHub().attach(std::move(device));
    auto send = [&](const QByteArray& bytes) { return ::write(fds[1], bytes.constData(), bytes.size()); };

    // Program pictures and the replay's position at each tick, seen on the clock thread.
    std::mutex mutex;
    int wanted_code = -1;
    double seen_at = 0;
    struct Step {
        int64_t tick;
        double position; // the replay's position after the tick's step, seconds
        double at;       // when the player published it, ms
    };
    std::vector<Step> positions;
    bool watch_positions = false;
    engine::SourceSubscription program(
        console.programMixer()->output(),
        [&](const VideoFramePtr& f) {
            std::lock_guard lock(mutex);
            if (wanted_code >= 0 && seen_at == 0 && testing::frameCodeOf(f) == wanted_code)
                seen_at = bench::nowMs();
        },
        nullptr);
    engine::SourceSubscription replay(
        player.output(),
        [&](const VideoFramePtr&) {
            std::lock_guard lock(mutex);
            if (watch_positions)
                positions.push_back({engine.tickCount(), player.GetFilePosition(), bench::nowMs()});
        },
        nullptr);

    std::vector<double> jog_ms;
    int missed = 0;
    for (int n = 0; n < 2 * detents; ++n) {
        const int direction = (n / 5) % 2 == 0 ? 1 : -1; // five forward, five back
        const int64_t place = player.currentFrameIndex();
        const int64_t frame = recording->frameIndexForPlace(place) + direction;
        const int code = testing::frameCodeOf(recording->decodeFrame(frame));
        {
            std::lock_guard lock(mutex);
            wanted_code = code;
            seen_at = 0;
        }
        const double t0 = bench::nowMs();
        send(inputEvent(EV_REL, REL_DIAL, direction) + inputEvent(EV_SYN, SYN_REPORT, 0));
        double seen = 0;
        while (bench::nowMs() - t0 < 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            std::lock_guard lock(mutex);
            if ((seen = seen_at) > 0) break;
        }
        if (seen > 0)
            jog_ms.push_back(seen - t0);
        else
            ++missed;
        bench::runEventsFor(60 + (n * 37) % 50);
    }

    // The lever: played at one rate, moved to another; the ticks until the replay steps at it.
    const double tick_fps = engine.clockFps();
    std::vector<double> lever_ticks;
    const int travel[] = {200, 400, 800, 400, 200, 800, 300, 600};
    int lever_missed = 0;
    int not_stepped = 0; // moves after which no tick was seen stepping at the new rate
    for (int round = 0; round < 3; ++round) {
        // Each round from the cue-in, well inside the clip.
        console.control<QAbstractButton>("BtCueIn2")->click();
        player.PlayFile();
        bench::runEventsFor(300);
        for (int value : travel) {
            const double rate = SpeedLever().rateAt(value / 1000.0);
            {
                std::lock_guard lock(mutex);
                positions.clear();
                watch_positions = true;
            }
            // The tick under way when the lever moved, and the one under way when the
            // player had the new rate: 1 = the rate was there for the very next tick.
            const int64_t moved_at = engine.tickCount();
            send(inputEvent(EV_ABS, ABS_Z, value) + inputEvent(EV_SYN, SYN_REPORT, 0));
            double ticks = -1;
            const double t0 = bench::nowMs();
            while (bench::nowMs() - t0 < 1000) {
                QApplication::processEvents(QEventLoop::AllEvents, 1);
                if (std::abs(player.GetRate() - rate) < 1e-9) {
                    ticks = static_cast<double>(engine.tickCount() - moved_at + 1);
                    break;
                }
            }
            // Cross-check on the clock thread: the replay's position then steps at the new rate.
            bench::runEventsFor(300);
            {
                std::lock_guard lock(mutex);
                watch_positions = false;
                bool stepped = false;
                for (size_t i = 1; i < positions.size() && !stepped; ++i)
                    stepped = positions[i].tick == positions[i - 1].tick + 1 &&
                              std::abs((positions[i].position - positions[i - 1].position) * tick_fps -
                                       rate) < 1e-3;
                if (!stepped) ++not_stepped;
            }
            if (ticks > 0)
                lever_ticks.push_back(ticks);
            else
                ++lever_missed;
        }
    }
    ::close(fds[1]);
    console.control<QAbstractButton>("BtStart")->click();
    std::printf("jog detents %zu of %d seen on air (missed %d); lever moves measured %zu (missed %d)\n",
                jog_ms.size(), 2 * detents, missed, lever_ticks.size(), lever_missed);
    std::printf("jog to air: median %.2f ms, p95 %.2f ms, max %.2f ms; lever ticks: median %.0f\n",
                bench::percentile(jog_ms, 0.5), bench::percentile(jog_ms, 0.95),
                bench::percentile(jog_ms, 1.0), bench::percentile(lever_ticks, 0.5));
    std::map<int, int> histogram; // ticks -> moves
    for (double t : lever_ticks)
        ++histogram[static_cast<int>(t)];
    std::printf("lever moves by ticks to their rate:");
    for (const auto& [ticks, moves] : histogram)
        std::printf(" %d tick(s) x%d", ticks, moves);
    std::printf("; no tick seen stepping at the new rate after %d; house clock late ticks %lld\n",
                not_stepped, static_cast<long long>(engine.lateTicks()));
    std::printf("jog_to_air_ms_median=%.2f lever_to_rate_ticks_max=%.0f\n", bench::percentile(jog_ms, 0.5),
                bench::percentile(lever_ticks, 1.0));
    console.close();
    return 0;
}
