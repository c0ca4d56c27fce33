// Live cameras on the program: a frame-coded 1080p source at 30 frames/s whose
// pictures arrive with a jitter of +/-10 ms around the house clock's ticks (the
// worst phase for a mixer that takes the newest picture), then a second one whose
// clock runs 100 ppm fast with the same jitter, each on the program for the given
// time; the frame codes are read at the program mixer's output.
//  - repeats / skips: program ticks that showed the jittered source's picture again,
//    and its pictures never shown;
//  - drift_repeats: the drifting source's slips, repeats and skips together;
//  - added_latency_ms: the mean time from the first house-clock tick after a camera
//    picture arrived to the tick that shows it (what the frame synchroniser holds
//    it back; taking the newest picture would show it at that first tick).
// For scale, the line before the last gives what taking the newest picture at each
// tick would have shown from the same arrivals.
// Usage: bench_live [--seconds S]   (S per source, 60 by default)
// Last line: ticks=<n> repeats=<r> skips=<s> drift_repeats=<d> added_latency_ms=<l>

#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "bench_common.h"
#include "engine/capture/frame_code.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "support/paced_source.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

struct Result {
    int64_t ticks = 0;
    int64_t repeats = 0;
    int64_t skips = 0;
    int64_t backwards = 0;
    int64_t newest_repeats = 0; // taking the newest picture at each tick, same arrivals
    int64_t newest_skips = 0;
    std::vector<double> added_ms;
    FrameSynchroniser::Stats stats;
};

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

Result runSource(Engine& engine, MixerObject& mixer, const QString& name, double period_ns, int seconds,
                 uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> jitter(static_cast<size_t>(seconds + 5) * 31);
    for (auto& j : jitter)
        j = std::uniform_real_distribution<double>(-10.0, 10.0)(random);
    auto source =
        std::make_shared<testing::PacedCodeSource>(engine, 1920, 1080, period_ns, [jitter](int64_t n) {
            return jitter[static_cast<size_t>(n) % jitter.size()];
        });
    engine.registerObject(source);
    source->SetObjectName(name);
    mixer.SetStreamSource("vid000", "mp://" + name);

    struct Output {
        double at_ms;
        int code;
    };
    std::mutex mutex;
    std::vector<Output> outputs;
    SourceSubscription watch(
        mixer.output(),
        [&](const VideoFramePtr& f) {
            const double now = bench::nowMs();
            const int code = static_cast<int>(readFrameCode(*f).value_or(~0u));
            std::lock_guard lock(mutex);
            outputs.push_back({now, code});
        },
        nullptr);
    engine.waitTicks(5);
    double tick_ms = 0;
    {
        std::lock_guard lock(mutex);
        tick_ms = outputs.back().at_ms;
        outputs.clear();
    }
    // Picture n due on a tick, give or take its jitter (the program picture comes
    // out about a millisecond after its tick).
    source->startAt(tick_ms - 1.0 + 10 * 1e3 / 30);
    while (source->published() < static_cast<int64_t>(seconds) * 30)
        QThread::msleep(100);
    engine.waitTicks(1);
    Result result;
    std::vector<Output> got;
    {
        std::lock_guard lock(mutex);
        got = outputs;
    }
    result.stats = mixer.streamSyncStats("vid000");
    watch.reset();
    source->CloseObject();
    const auto arrivals = source->arrivals();

    // From the first program picture of the source on.
    auto first = std::find_if(got.begin(), got.end(), [](const Output& o) { return o.code >= 0; });
    got.erase(got.begin(), first);
    result.ticks = static_cast<int64_t>(got.size());
    for (size_t i = 1; i < got.size(); ++i) {
        const int step = got[i].code - got[i - 1].code;
        if (step == 0)
            ++result.repeats;
        else if (step > 1)
            result.skips += step - 1;
        else if (step < 0)
            ++result.backwards;
    }
    // Each picture's wait in the synchroniser: from the first tick after it arrived
    // to the tick that shows it. The ticks' instants: the house clock's period from
    // the earliest output (a program picture comes out a little after its tick).
    const double period_ms = 1e3 / 30;
    double base = got.empty() ? 0.0 : got[0].at_ms;
    for (size_t i = 0; i < got.size(); ++i)
        base = std::min(base, got[i].at_ms - static_cast<double>(i) * period_ms);
    for (size_t i = 0; i < got.size(); ++i) {
        const int code = got[i].code;
        if (code < 0 || static_cast<size_t>(code) >= arrivals.size()) continue;
        if (i > 0 && got[i - 1].code == code) continue;
        const double first_tick = std::ceil((arrivals[static_cast<size_t>(code)] - base) / period_ms);
        result.added_ms.push_back((static_cast<double>(i) - first_tick) * period_ms);
    }
    // The newest picture at each program output, from the same arrivals.
    int previous = -1;
    size_t newest = 0;
    for (const auto& o : got) {
        while (newest < arrivals.size() && arrivals[newest] < o.at_ms - 1.0)
            ++newest;
        const int code = static_cast<int>(newest) - 1;
        if (previous >= 0 && code == previous) ++result.newest_repeats;
        if (previous >= 0 && code > previous + 1) result.newest_skips += code - previous - 1;
        previous = code;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(5, std::atoi(argv[i + 1]));

    Engine engine;
    auto mixer = bench::makeProgramMixer(engine);
    const double period_ns = 1e9 / 30;
    std::printf("a 1080p30 source jittered +/-10 ms around the ticks, %d s on the program...\n", seconds);
    const Result jittered = runSource(engine, *mixer, "camera-jitter", period_ns, seconds, 1);
    std::printf("then one 100 ppm fast with the same jitter, %d s...\n", seconds);
    const Result drifting = runSource(engine, *mixer, "camera-drift", period_ns / (1.0 + 100e-6), seconds, 2);

    for (const auto* r : {&jittered, &drifting})
        std::printf("%s: %lld ticks, %lld repeats, %lld skips, %lld back; synchroniser counted %llu repeats, "
                    "%llu drops; held after arrival mean %.1f ms, max %.1f ms\n",
                    r == &jittered ? "jittered" : "drifting", static_cast<long long>(r->ticks),
                    static_cast<long long>(r->repeats), static_cast<long long>(r->skips),
                    static_cast<long long>(r->backwards), static_cast<unsigned long long>(r->stats.repeats),
                    static_cast<unsigned long long>(r->stats.drops), mean(r->added_ms),
                    bench::percentile(r->added_ms, 1.0));
    std::printf("newest picture at each tick, same arrivals: jittered %lld repeats %lld skips, drifting %lld "
                "repeats %lld skips; late ticks %lld\n",
                static_cast<long long>(jittered.newest_repeats),
                static_cast<long long>(jittered.newest_skips),
                static_cast<long long>(drifting.newest_repeats),
                static_cast<long long>(drifting.newest_skips), static_cast<long long>(engine.lateTicks()));
    std::printf("ticks=%lld repeats=%lld skips=%lld drift_repeats=%lld added_latency_ms=%.1f\n",
                static_cast<long long>(jittered.ticks), static_cast<long long>(jittered.repeats),
                static_cast<long long>(jittered.skips + jittered.backwards),
                static_cast<long long>(drifting.repeats + drifting.skips + drifting.backwards),
                mean(jittered.added_ms));
    mixer->CloseObject();
    return 0;
}
