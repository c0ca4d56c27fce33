#pragma once
// Set-up shared by the benchmarks that drive the real console: an offscreen
// 1920x1080 screen, four channels on the generated test patterns at one format,
// and the program output at that format.

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/funcoes.h"
#include "bench_common.h"
#include "engine/capture/live_input.h"
#include "engine/core/formats.h"
#include "engine/core/source_port.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "support/test_support.h"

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

// The options of the console benchmarks: --marks N, --format-code C (15 = 1080p30).
struct ConsoleBenchOptions {
    int marks = 20;
    int format_code = 15;
};
inline ConsoleBenchOptions parseConsoleBenchOptions(int argc, char** argv) {
    ConsoleBenchOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--marks")) options.marks = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--format-code")) options.format_code = std::atoi(argv[i + 1]);
    }
    return options;
}

// After the QApplication: settings of their own under `name`, then four channels at
// the format of `format_code`; nullptr (said on standard output) for an unknown code.
inline const engine::NamedVideoFormat* prepareFourChannelBench(const QString& name, int format_code) {
    const QString folder = testing::isolateSettings(name);
    const engine::NamedVideoFormat* format = engine::findVideoFormat(format_code);
    if (!format) {
        std::printf("unknown format code %d\n", format_code);
        return nullptr;
    }
    configureFourTestPatternChannels(*format, folder);
    return format;
}

// Watches the program output for its first picture that is the replay player's
// newest picture, from arm() on. The mixer's callback runs on the house clock's thread.
class ReplayOnAirWatch {
public:
    ReplayOnAirWatch(engine::MixerObject& program, engine::FileObject& replay)
        : replay_(replay.output()),
          subscription_(
              program.output(), [this](const engine::VideoFramePtr& f) { offered(f); }, nullptr) {}
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        seen_at_ = 0.0;
    }
    // When the replay's picture went on air (nowMs), 0 while it has not.
    double seenAt() const {
        std::lock_guard lock(mutex_);
        return seen_at_;
    }
    // Stops watching; the time from `t0` to the replay's picture on air, -1 when not seen.
    double disarm(double t0) {
        std::lock_guard lock(mutex_);
        armed_ = false;
        return seen_at_ > 0 ? seen_at_ - t0 : -1.0;
    }

private:
    void offered(const engine::VideoFramePtr& frame) {
        std::lock_guard lock(mutex_);
        if (!armed_ || seen_at_ > 0) return;
        const auto newest = replay_->latestVideo();
        if (newest && newest.get() == frame.get()) seen_at_ = nowMs();
    }
    mutable std::mutex mutex_;
    bool armed_ = false;
    double seen_at_ = 0.0;
    std::shared_ptr<engine::SourcePort> replay_;
    engine::SourceSubscription subscription_; // last: unsubscribed before the rest goes
};

// Runs the event loop for `ms` milliseconds.
inline void runEventsFor(int ms) {
    const double until = nowMs() + ms;
    while (nowMs() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace ravelin::bench
