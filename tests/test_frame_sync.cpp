// The frame synchroniser between a live source and the program mixer, on a clock
// of the test's own: pictures come at chosen times (a source's own period, its
// arrival jitter, a stop), ticks are asked for at the house clock's times, and
// what each tick shows is compared with what came when.

#include <QtTest>
#include <cmath>
#include <random>

#include "engine/capture/frame_sync.h"

using namespace ravelin::engine;

namespace {

constexpr double kPeriodMs = 1e3 / 30;

VideoFramePtr picture(int64_t n) {
    auto frame = VideoFrame::allocateUnfilled(16, 16);
    frame->sequence = n;
    return frame;
}

// A source publishing picture n at arrival(n), ticks at k * kPeriodMs from
// `first_tick_ms`, in time order; the synchroniser reads its arrivals from `now`.
struct Feed {
    std::shared_ptr<SourcePort> port = std::make_shared<SourcePort>();
    double now = 0.0;
    std::function<double(int64_t)> arrival;
    int64_t published = 0;
    std::vector<double> arrivals;

    void publishUntil(double until_ms) {
        while (arrival(published) <= until_ms) {
            now = arrival(published);
            arrivals.push_back(now);
            port->publishVideo(picture(published), now);
            ++published;
        }
        now = until_ms;
    }
    std::unique_ptr<FrameSynchroniser> synchroniser() {
        return std::make_unique<FrameSynchroniser>(port, [this] { return now; });
    }
};

struct Shown {
    std::vector<int64_t> codes; // per tick, -1 for none
    std::vector<double> ticks_ms;
};

Shown runTicks(Feed& feed, FrameSynchroniser& sync, double first_tick_ms, int ticks) {
    Shown shown;
    for (int k = 0; k < ticks; ++k) {
        const double t = first_tick_ms + k * kPeriodMs;
        feed.publishUntil(t);
        const auto frame = sync.next(t, kPeriodMs);
        shown.codes.push_back(frame ? frame->sequence : -1);
        shown.ticks_ms.push_back(t);
    }
    return shown;
}

struct Slips {
    int repeats = 0, skips = 0, backwards = 0;
    double hold_max_ms = 0.0, hold_mean_ms = 0.0;
};

// From the first picture shown on: repeats, pictures never shown, and how long each
// picture waited after the first tick it could have been shown at.
Slips slipsOf(const Shown& shown, const std::vector<double>& arrivals) {
    Slips s;
    double hold_sum = 0.0;
    int held = 0;
    int64_t previous = -1;
    for (size_t k = 0; k < shown.codes.size(); ++k) {
        const int64_t code = shown.codes[k];
        if (code < 0) continue;
        if (previous >= 0) {
            if (code == previous) ++s.repeats;
            if (code > previous + 1) s.skips += static_cast<int>(code - previous - 1);
            if (code < previous) ++s.backwards;
        }
        if (code != previous) {
            const double arrived = arrivals[static_cast<size_t>(code)];
            const double first_tick =
                shown.ticks_ms[0] + std::ceil((arrived - shown.ticks_ms[0]) / kPeriodMs) * kPeriodMs;
            const double hold = shown.ticks_ms[k] - first_tick;
            s.hold_max_ms = std::max(s.hold_max_ms, hold);
            hold_sum += hold;
            ++held;
        }
        previous = code;
    }
    s.hold_mean_ms = held ? hold_sum / held : 0.0;
    return s;
}

} // namespace

class TestFrameSync : public QObject {
    Q_OBJECT
private slots:
    // A source on its own clock with arrival jitter: on time with the house clock,
    // every picture is shown once and in order, held back at most one period after
    // the first tick it could have made; a clock that runs fast or slow slips by a
    // dropped or a repeated picture, one per picture gained or lost, one way only,
    // and each slip is counted.
    void picturesAreShownOnceInOrder_data() {
        QTest::addColumn<double>("ratio");     // source period / house clock period
        QTest::addColumn<double>("phase_ms");  // nominal arrival against the tick
        QTest::addColumn<double>("jitter_ms"); // uniform, either way
        QTest::addColumn<int>("ticks");
        QTest::addColumn<double>("mean_hold_ms"); // most added latency on average
        const double half = kPeriodMs * 0.6, whole = kPeriodMs + 0.01;
        QTest::newRow("jitter 10 ms either side of the ticks") << 1.0 << 0.0 << 10.0 << 1800 << half;
        QTest::newRow("jitter 10 ms, arrivals between ticks") << 1.0 << 16.0 << 10.0 << 1800 << 0.0;
        QTest::newRow("jitter 13 ms, arrivals up to 4 ms before the ticks")
            << 1.0 << -17.0 << 13.0 << 1800 << 0.0;
        // Within the margin of their tick pictures are not counted on for it: one period.
        QTest::newRow("jitter 12 ms, arrivals up to the ticks") << 1.0 << -12.0 << 12.0 << 1800 << whole;
        QTest::newRow("steady arrivals 1 ms after the ticks") << 1.0 << 1.0 << 0.0 << 900 << 0.0;
        QTest::newRow("clock 100 ppm fast, jitter 10 ms")
            << 1.0 / (1.0 + 100e-6) << 0.0 << 10.0 << 1800 << whole;
        QTest::newRow("clock 1 % fast, jitter 5 ms") << 0.99 << 0.0 << 5.0 << 1800 << whole;
        QTest::newRow("clock 1 % slow, jitter 5 ms") << 1.01 << 0.0 << 5.0 << 1800 << whole;
    }
    void picturesAreShownOnceInOrder() {
        QFETCH(double, ratio);
        QFETCH(double, phase_ms);
        QFETCH(double, jitter_ms);
        QFETCH(int, ticks);
        QFETCH(double, mean_hold_ms);
        std::mt19937 random(7);
        std::vector<double> jitter(static_cast<size_t>(ticks) * 2);
        for (auto& j : jitter)
            j = std::uniform_real_distribution<double>(-jitter_ms, jitter_ms)(random);
        const double first_tick = 10000.0;
        Feed feed;
        feed.arrival = [&](int64_t n) {
            return first_tick + 3 * kPeriodMs + phase_ms + n * kPeriodMs * ratio +
                   jitter[static_cast<size_t>(n) % jitter.size()];
        };
        auto sync = feed.synchroniser();
        const Shown shown = runTicks(feed, *sync, first_tick, ticks);
        const Slips s = slipsOf(shown, feed.arrivals);
        const auto stats = sync->stats();

        QCOMPARE(s.backwards, 0);
        QCOMPARE(uint64_t(s.repeats), stats.repeats);
        QCOMPARE(uint64_t(s.skips), stats.drops);
        // Pictures gained or lost on the house clock over the run.
        const double gained = ticks * (1.0 / ratio - 1.0);
        QString counts = QStringLiteral("%1 repeats, %2 skips, held at most %3 ms, %4 ms on average")
                             .arg(s.repeats)
                             .arg(s.skips)
                             .arg(s.hold_max_ms)
                             .arg(s.hold_mean_ms);
        if (gained >= 1.0) {
            QVERIFY2(s.repeats == 0 && s.skips >= gained - 2 && s.skips <= gained + 1, qPrintable(counts));
        } else if (gained <= -1.0) {
            QVERIFY2(s.skips == 0 && s.repeats >= -gained - 2 && s.repeats <= -gained + 1,
                     qPrintable(counts));
        } else {
            // In step (100 ppm gains a fifth of a picture in a minute): no slip (the
            // drifting clock one at most), and never more than one period of added
            // latency, about half of one on average.
            QVERIFY2(s.repeats == 0 && s.skips <= (ratio == 1.0 ? 0 : 1), qPrintable(counts));
            QVERIFY2(s.hold_max_ms <= kPeriodMs + 0.01, qPrintable(counts));
            QVERIFY2(s.hold_mean_ms <= mean_hold_ms, qPrintable(counts));
        }
    }

    // A camera that has been running is in step from the first tick it is on the
    // program (the switch is seen on that tick), from the arrivals its port kept.
    void aRunningSourceIsShownFromItsFirstTick_data() {
        QTest::addColumn<double>("phase_ms");
        QTest::newRow("arrivals 10 ms before the ticks") << -10.0;
        QTest::newRow("arrivals 1 ms before the ticks") << -1.0;
        QTest::newRow("arrivals 8 ms after the ticks") << 8.0;
    }
    void aRunningSourceIsShownFromItsFirstTick() {
        QFETCH(double, phase_ms);
        const double first_tick = 5000.0;
        Feed feed;
        feed.arrival = [&](int64_t n) { return first_tick - 20 * kPeriodMs + phase_ms + n * kPeriodMs; };
        feed.publishUntil(first_tick - kPeriodMs / 2);
        auto sync = feed.synchroniser();
        const Shown shown = runTicks(feed, *sync, first_tick, 300);
        QVERIFY(shown.codes.front() >= 0);
        const Slips s = slipsOf(shown, feed.arrivals);
        QCOMPARE(s.repeats + s.skips + s.backwards, 0);
        QVERIFY2(s.hold_max_ms <= kPeriodMs + 0.01, qPrintable(QString::number(s.hold_max_ms)));
        // A picture that came in time for its tick is shown on it.
        if (phase_ms <= -FrameSynchroniser::kArrivalMarginMs) QCOMPARE(s.hold_max_ms, 0.0);
    }

    // A tick the house clock lost leaves one picture too many in hand: it is dropped
    // once, counted, and the added latency is back within a period afterwards.
    void aLostTickIsMadeUpOnce() {
        const double first_tick = 5000.0;
        std::mt19937 random(3);
        std::vector<double> jitter(4000);
        for (auto& j : jitter)
            j = std::uniform_real_distribution<double>(-8.0, 8.0)(random);
        Feed feed;
        feed.arrival = [&](int64_t n) {
            return first_tick - 10 * kPeriodMs + n * kPeriodMs + jitter[size_t(n)];
        };
        feed.publishUntil(first_tick - 1.0);
        auto sync = feed.synchroniser();
        Shown before = runTicks(feed, *sync, first_tick, 100);
        // One tick never comes: the next is two periods on.
        Shown after = runTicks(feed, *sync, first_tick + 101 * kPeriodMs, 300);
        const auto stats = sync->stats();
        QCOMPARE(stats.repeats, uint64_t(0));
        QCOMPARE(stats.drops, uint64_t(1));
        QCOMPARE(after.codes.front(), before.codes.back() + 1); // the lost tick shows nothing new
        Shown settled;
        settled.codes.assign(after.codes.begin() + 60, after.codes.end());
        settled.ticks_ms.assign(after.ticks_ms.begin() + 60, after.ticks_ms.end());
        const Slips s = slipsOf(settled, feed.arrivals);
        QCOMPARE(s.repeats + s.skips + s.backwards, 0);
        QVERIFY2(s.hold_max_ms <= kPeriodMs + 0.01, qPrintable(QString::number(s.hold_max_ms)));
    }

    // A source that stops (signal lost) keeps its last picture; only the first
    // ticks without one count as repeats. When it comes back it starts in step,
    // with no backlog and no more latency than before.
    void aStoppedSourceStartsAgainInStep() {
        const double first_tick = 5000.0;
        Feed feed;
        const int64_t stop_from = 60, stopped = 45;
        feed.arrival = [&](int64_t n) {
            return first_tick - 10 * kPeriodMs + 5.0 + (n + (n >= stop_from ? stopped : 0)) * kPeriodMs;
        };
        feed.publishUntil(first_tick - 1.0);
        auto sync = feed.synchroniser();
        const Shown shown = runTicks(feed, *sync, first_tick, 200);
        const auto stats = sync->stats();
        QCOMPARE(stats.repeats, uint64_t(FrameSynchroniser::kCountedEmptyTicks));
        QCOMPARE(stats.drops, uint64_t(0));
        // The last picture before the stop stays on the program throughout.
        const auto last = std::find(shown.codes.begin(), shown.codes.end(), stop_from - 1);
        QVERIFY(last != shown.codes.end());
        const auto resumed = std::find(last, shown.codes.end(), stop_from);
        QVERIFY(resumed != shown.codes.end());
        QVERIFY(std::all_of(last, resumed, [&](int64_t c) { return c == stop_from - 1; }));
        Shown after;
        after.codes.assign(resumed, shown.codes.end());
        after.ticks_ms.assign(shown.ticks_ms.begin() + (resumed - shown.codes.begin()), shown.ticks_ms.end());
        const Slips s = slipsOf(after, feed.arrivals);
        QCOMPARE(s.repeats + s.skips + s.backwards, 0);
        QVERIFY2(s.hold_max_ms <= kPeriodMs + 0.01, qPrintable(QString::number(s.hold_max_ms)));
    }
};

QTEST_GUILESS_MAIN(TestFrameSync)
#include "test_frame_sync.moc"
