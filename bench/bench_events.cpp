// Event database under a season's load: 100,000 marks over 50 projects in a real
// SQLite file, the event grid (a QTableView on the events model, offscreen) showing
// the filtered view and following the current row. Measures, many times each:
//  - applying a project+tag+stage filter, up to the grid painted;
//  - adding one mark the view admits (posted to the file, shown, made current), up
//    to the grid painted.
// Usage: bench_events [repetitions]
// Last line: filter_ms_median=<x> add_mark_ms_median=<y> rows=<n>
// (rows: marks in the table when the filters ran).

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <cstdio>

#include "bench_common.h"
#include "events/UDataModule.h"
#include "support/test_support.h"

using namespace ravelin;
using ravelin::bench::nowMs;
using ravelin::bench::percentile;

namespace {

// The tag argument of markFor and filterFor is an index into this list. The loops in main take it
// modulo 5, so the list's length and those divisors must change together.
const QStringList kTags{"Falta", "Gol", "Impedimento", "Penalty", "Torcida"};

// Builds one row's column values. The serial only spreads the times: 100000 leaves 2800 after the
// modulo, so the cue is 2830 s, the mark runs from 2828 to 2835 and the clock reads 00:01:40. Cues
// repeat after 5400 serials and clocks after 2700, so neither identifies a mark.
QVariantMap markFor(int project, int tag, int stage, int serial) {
    // Projects count from 0 and are padded to two digits, so project 0 becomes JOGO 01. filterFor
    // has to spell the name the same way, or its filter matches nothing.
    const QString name = QStringLiteral("JOGO %1").arg(project + 1, 2, 10, QLatin1Char('0'));
    const QString folder =
        QStringLiteral("/home/op/Storage/JOGO%1/").arg(project + 1, 2, 10, QLatin1Char('0'));
    const double cue = 30.0 + serial % 5400;
    const QString clock = QStringLiteral("00:%1:%2")
                              .arg(serial / 60 % 45, 2, 10, QLatin1Char('0'))
                              .arg(serial % 60, 2, 10, QLatin1Char('0'));
    const QString stage_text = QString::number(stage + 1);
    return {{"EVENT_NAME", name},
            {"MEMO", kTags[tag] + " aos " + clock + " da etapa " + stage_text},
            {"CUE_IN", cue - 2.0},
            {"CUE_OUT", cue + 5.0},
            {"FILE_CH1", folder + "video1.mkv"},
            {"FILE_CH2", folder + "video2.mkv"},
            {"FILE_CH3", folder + "video3.mkv"},
            {"FILE_CH4", folder + "video4.mkv"},
            {"TAG", kTags[tag]},
            {"ETAPA", stage_text},
            {"DECORRIDO", clock}};
}

// Selects the marks that markFor builds from the same three numbers: filterFor(12, 1, 1) asks for
// JOGO 13, tag Gol and etapa 2.
QString filterFor(int project, int tag, int stage) {
    return QStringLiteral("event_name=") +
           quoteFilterValue(QStringLiteral("JOGO %1").arg(project + 1, 2, 10, QLatin1Char('0'))) +
           QStringLiteral(" and tag=") + quoteFilterValue(kTags[tag]) + QStringLiteral(" and etapa=") +
           quoteFilterValue(QString::number(stage + 1));
}

void printFigures(const char* name, const std::vector<double>& values) {
    std::printf("%s: median %.3f ms, p95 %.3f ms, max %.3f ms over %zu\n", name, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 1.0), values.size());
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so such an argument runs the minimum of 20.
    const int repetitions = argc > 1 ? std::max(20, atoi(argv[1])) : 300;
    constexpr int kMarks = 100000;
    constexpr int kProjects = 50;

    const QString path = testing::freshTestFolder(QStringLiteral("bench_events")) + QLatin1Char('/') +
                         TDM::defaultDatabaseName();
    {
        // The inner block destroys this object before dm opens the same file, so the open timed
        // below is done by a fresh one.
        TDM filler;
        filler.open(path);
        for (int t = 0; t < kTags.size(); ++t)
            filler.appendTag(kTags[t], QStringLiteral("clred"));
        std::vector<QVariantMap> marks;
        marks.reserve(kMarks);
        // The divisors let tag and stage change at a different pace from the project: mark 100
        // gets project 0, tag 4 (100 / 7 = 14) and stage 1 (100 / 3 = 33). Over 50 x 5 x 4
        // combinations the marks average 100 rows each.
        for (int i = 0; i < kMarks; ++i)
            marks.push_back(markFor(i % kProjects, (i / 7) % 5, (i / 3) % 4, i));
        const double start = nowMs();
        filler.appendEvents(marks);
        std::printf("fill: %d marks in one transaction in %.0f ms\n", kMarks, nowMs() - start);
    }

    TDM dm;
    double start = nowMs();
    dm.open(path);
    std::printf("open: %d marks read in %.0f ms\n", dm.visibleCount(), nowMs() - start);
    // Read before a filter is set and before the add loop, so the reported size is that of the
    // filled table.
    const int rows = dm.visibleCount();

    // The grid as the console shows it, following the current row.
    QTableView grid;
    grid.setModel(dm.eventsModel());
    grid.resize(900, 420);
    grid.horizontalHeader()->setStretchLastSection(true);
    QObject::connect(&dm, &TDM::afterScroll, &grid, [&] {
        if (dm.hasCurrent()) grid.setCurrentIndex(dm.eventsModel()->index(dm.currentRow(), 0));
    });
    grid.show();
    dm.setFilter(filterFor(0, 0, 0));
    // The first show and layout of the grid happen here, outside the timed rounds.
    app.processEvents();

    std::vector<double> filter_total, filter_call, shown_rows;
    for (int i = 0; i < repetitions; ++i) {
        // 7 shares no factor with 50, so 50 rounds visit every project once, and the tag changes
        // each round, so two rounds running never apply the same filter. Round 8 asks for project
        // 6, tag 3, stage 1.
        const QString text = filterFor((i * 7) % kProjects, i % 5, (i / 5) % 4);
        const double t0 = nowMs();
        dm.setFilter(text);
        const double t1 = nowMs();
        app.processEvents(); // layout and paint of the grid
        const double t2 = nowMs();
        // Both figures start at t0, so the total includes the call.
        filter_call.push_back(t1 - t0);
        filter_total.push_back(t2 - t0);
        shown_rows.push_back(dm.visibleCount());
    }

    dm.setFilter(filterFor(12, 1, 1));
    app.processEvents();
    const int shown_before = dm.visibleCount();
    std::vector<double> add_total, add_call;
    for (int i = 0; i < repetitions; ++i) {
        // Uses the numbers of the filter set above, so the mark belongs in the view; the serials
        // carry on from the fill.
        const QVariantMap values = markFor(12, 1, 1, kMarks + i);
        const double t0 = nowMs();
        dm.appendEvent(values);
        const double t1 = nowMs();
        app.processEvents();
        const double t2 = nowMs();
        add_call.push_back(t1 - t0);
        add_total.push_back(t2 - t0);
    }
    // Each append must have added one visible row. If not, the add timings would not describe
    // marks reaching the grid, so the run ends without its result line.
    if (dm.visibleCount() != shown_before + repetitions) {
        std::printf("error: the view shows %d rows, expected %d\n", dm.visibleCount(),
                    shown_before + repetitions);
        return 1;
    }

    std::printf("filtered view: %.0f rows median\n", percentile(shown_rows, 0.5));
    printFigures("filter, setFilter call", filter_call);
    printFigures("filter, up to the grid painted", filter_total);
    printFigures("add mark, appendEvent call", add_call);
    printFigures("add mark, up to the grid painted", add_total);
    std::printf("filter_ms_median=%.3f add_mark_ms_median=%.3f rows=%d\n", percentile(filter_total, 0.5),
                percentile(add_total, 0.5), rows);
    return 0;
}
