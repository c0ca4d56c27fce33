// API to air through the real console's remote control: four test-pattern channels
// recording, a mark and "R1" sent at once over one HTTP connection (two pipelined
// POST /api/command requests); measured from writing the requests to the replay's
// first picture at the program mixer's output. The client runs in the console's
// process, on its event loop, over a real loopback TCP connection.
// Usage: bench_api [--marks N] [--format-code C]   (C: program and camera format, 15 = 1080p30)
// Last line: api_to_air_ms_median=<x> api_to_air_ms_p95=<y>

#include <QAbstractButton>
#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/UFrmRavelin.h"
#include "bench_common.h"
#include "bench_console.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/events_panel.h"
#include "replay/program_switch.h"
#include "support/test_support.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {
QByteArray command(const QByteArray& json) {
    return "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           QByteArray::number(json.size()) + "\r\n\r\n" + json;
}
} // namespace

int main(int argc, char** argv) {
    const auto [marks, format_code] = bench::parseConsoleBenchOptions(argc, argv);
    QTemporaryFile screen;
    bench::useOffscreenConsole(screen);
    QApplication app(argc, argv);
    const NamedVideoFormat* format = bench::prepareFourChannelBench("bench-api", format_code);
    if (!format) return 1;
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    acessaConfig("escrever", "remote_port", QString::number(port));

    Engine engine;
    TFrmRavelin console(engine);
    console.show();
    QApplication::processEvents();
    if (!console.channels().active(1) || !console.channels().active(4)) {
        std::printf("the four channels did not open\n");
        return 1;
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    // Sends requests and waits for `answers` answers; false on an answer other than 200.
    auto send = [&](const QByteArray& requests, int answers) {
        client.write(requests);
        const double until = bench::nowMs() + 5000;
        while (bench::nowMs() < until && received.count("\r\n\r\n") < answers) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            received += client.readAll();
        }
        const bool ok = received.count("HTTP/1.1 200 OK") == answers;
        received.clear();
        return ok;
    };
    bench::runEventsFor(200);
    if (client.state() != QAbstractSocket::ConnectedState || !send(command(R"({"command":"start"})"), 1)) {
        std::printf("the console's remote control did not start the project\n");
        return 1;
    }
    std::printf("recording four %s channels...\n", qPrintable(format->name));
    bench::runEventsFor(4000);

    // The first program picture that is the replay player's newest picture.
    bench::ReplayOnAirWatch on_air(*console.programMixer(), *console.replayPlayer());

    const QByteArray mark_and_replay =
        command(R"({"command":"mark"})") + command(R"({"command":"source","value":"R1"})");
    std::vector<double> air, answered, mark_answered;
    int refused = 0;
    const int marks_before = console.dataModule()->visibleCount();
    for (int n = 0; n < marks; ++n) {
        if (!send(command(R"({"command":"source","value":"1"})"), 1)) ++refused;
        bench::runEventsFor(300 + (n * 53) % 200);
        on_air.arm();
        const double t0 = bench::nowMs();
        client.write(mark_and_replay);
        double answers_at = 0.0, mark_at = 0.0;
        while (bench::nowMs() - t0 < 2000) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
            received += client.readAll();
            if (mark_at == 0.0 && received.count("\r\n\r\n") >= 1) mark_at = bench::nowMs();
            if (answers_at == 0.0 && received.count("\r\n\r\n") >= 2) answers_at = bench::nowMs();
            if (on_air.seenAt() > 0 && answers_at > 0) break;
        }
        if (received.count("HTTP/1.1 200 OK") != 2) ++refused;
        received.clear();
        if (const double t = on_air.disarm(t0); t >= 0) air.push_back(t);
        if (answers_at > 0) answered.push_back(answers_at - t0);
        if (mark_at > 0) mark_answered.push_back(mark_at - t0);
        bench::runEventsFor(150);
    }
    // The same two operations called directly on their panels, for the share the API adds.
    std::vector<double> mark_ms, replay_ms, queue_ms;
    for (int n = 0; n < 5; ++n) {
        // How long anything queued on the UI thread waits for its turn now.
        const double queued_at = bench::nowMs();
        double ran_at = 0.0;
        QTimer::singleShot(0, &console, [&] { ran_at = bench::nowMs(); });
        while (ran_at == 0.0)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        queue_ms.push_back(ran_at - queued_at);
        console.programSwitch().sourceButtonClick(1);
        bench::runEventsFor(300);
        double t = bench::nowMs();
        console.events().BtLanceClick();
        mark_ms.push_back(bench::nowMs() - t);
        t = bench::nowMs();
        console.programSwitch().sourceButtonClick(7);
        replay_ms.push_back(bench::nowMs() - t);
        bench::runEventsFor(300);
    }
    send(command(R"({"command":"finish"})"), 1);
    std::printf(
        "marks on air %zu of %d, marks logged %d, refused requests %d; dropped frames on channel 1: %s\n",
        air.size(), marks, console.dataModule()->visibleCount() - marks_before, refused,
        qPrintable(console.channels().writerFrame(1)->writer()->GetProperty("stat::dropped")));
    std::printf("answers after the requests: mark median %.2f ms (p95 %.2f), R1 median %.2f ms (p95 %.2f)\n",
                bench::percentile(mark_answered, 0.5), bench::percentile(mark_answered, 0.95),
                bench::percentile(answered, 0.5), bench::percentile(answered, 0.95));
    std::printf("called directly on the UI thread: Add Mark median %.2f ms, R1 median %.2f ms; "
                "a queued call waits median %.2f ms for the UI thread\n",
                bench::percentile(mark_ms, 0.5), bench::percentile(replay_ms, 0.5),
                bench::percentile(queue_ms, 0.5));
    std::printf("api_to_air_ms_median=%.2f api_to_air_ms_p95=%.2f\n", bench::percentile(air, 0.5),
                bench::percentile(air, 0.95));
    console.close();
    return 0;
}
