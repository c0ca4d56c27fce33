#pragma once
// Set-up shared by the benchmarks that drive the real console: an offscreen
// 1920x1080 screen, four channels on the generated test patterns at one format,
// and the program output at that format.

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>
#include <cstdio>

#include "app/funcoes.h"
#include "bench_common.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/live_input.h"
#include "engine/mixer_object.h"

namespace ravelin::bench {

// Before the QApplication: an offscreen 1920x1080 screen unless the caller gives a
// platform, and operator messages to standard error. `screen` must outlive the application.
inline void useOffscreenConsole(QTemporaryFile& screen) {
    screen.setFileTemplate(QDir::tempPath() + "/ravelin-screen-XXXXXX.json");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && screen.open()) {
        screen.write(
            R"({"screens":[{"name":"s","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        screen.flush();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.fileName()).toUtf8());
    }
    qputenv("RAVELIN_MESSAGES", "log");
}

// Channels 1 to 4 on "Test Pattern 1" .. "4" and the program output, all at
// `format`, recording under `folder`/store, as the set-up saves them.
inline void configureFourTestPatternChannels(const engine::NamedVideoFormat& format, const QString& folder) {
    {
        engine::Engine setup;
        for (int n = 1; n <= 4; ++n) {
            auto input = setup.createLiveInput();
            input->SelectDevice("video", QStringLiteral("Test Pattern %1").arg(n));
            input->SetVideoFormat(0, format.record);
            input->SaveObjectState(0, applicationFolder() + QStringLiteral("replay_card%1.xml").arg(n), "");
            acessaConfig("escrever", QStringLiteral("input_source%1").arg(n), "0");
            acessaConfig("escrever", QStringLiteral("input_name%1").arg(n),
                         QStringLiteral("camera#%1").arg(n));
            acessaConfig("escrever", QStringLiteral("canal_name%1").arg(n), QStringLiteral("CH%1").arg(n));
        }
    }
    acessaConfig("escrever", "storage", folder + "/store");
    for (int i = 0; i < static_cast<int>(engine::programVideoFormats().size()); ++i)
        if (engine::programVideoFormats()[static_cast<size_t>(i)].record.code == format.record.code)
            acessaConfig("escrever", "format_videoOutPGM", QString::number(i));
}

// Runs the event loop for `ms` milliseconds.
inline void runEventsFor(int ms) {
    const double until = nowMs() + ms;
    while (nowMs() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace ravelin::bench
