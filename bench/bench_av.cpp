// Sound against picture: a test-pattern camera in sync mode (a white flash and a
// click at the same instant once a second) is recorded for a few seconds, then the
// recording is replayed at 1.0 through the program mixer. The offset between each
// flash and its click is measured in the recording (frame times against sample
// times of the file) and at the program output (the mixer's picture and sound of
// each house-clock tick). A positive offset is sound after picture.
// Last line: av_offset_ms_record=<a> av_offset_ms_replay=<b>  (medians; goal: within 33 ms)

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "bench_common.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "engine/play/recording_reader.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

bool isFlash(const VideoFrame& frame) {
    return testing::meanLuma(frame, frame.width / 4, frame.height / 4, frame.width / 2, frame.height / 2) >
           200;
}

// Times of the clicks in a run of sound: a loud sample after at least 100 ms of quiet.
std::vector<double> clickTimes(const std::vector<int16_t>& samples, int channels, int rate,
                               double start_seconds) {
    std::vector<double> clicks;
    int64_t quiet = rate; // counts as quiet before the start
    for (size_t i = 0; i + channels <= samples.size(); i += static_cast<size_t>(channels)) {
        const bool loud = std::abs(static_cast<int>(samples[i])) > 8000;
        if (loud && quiet >= rate / 10)
            clicks.push_back(start_seconds + static_cast<double>(i / static_cast<size_t>(channels)) / rate);
        quiet = loud ? 0 : quiet + 1;
    }
    return clicks;
}

// For every flash, the signed distance to its nearest click, in ms.
std::vector<double> offsets(const std::vector<double>& flashes, const std::vector<double>& clicks) {
    std::vector<double> result;
    for (double flash : flashes) {
        double best = 1e9;
        for (double click : clicks)
            if (std::abs(click - flash) < std::abs(best)) best = click - flash;
        if (std::abs(best) < 0.5) result.push_back(best * 1000.0);
    }
    return result;
}

double median(const std::vector<double>& values) {
    return values.empty() ? NAN : bench::percentile(values, 0.5);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = ravelin::bench::freshBenchFolder("av");
    const QString path = folder + "/video1.mkv";

    Engine engine;
    auto camera = engine.createLiveInput();
    camera->SetObjectName("input#1");
    camera->SetProperty("test_pattern", "sync");
    camera->SelectDevice("video", "Test Pattern 1");
    camera->SelectDevice("audio", "Test Tone");
    camera->StartObject(nullptr);
    QThread::msleep(300);
    auto writer = engine.createWriter();
    writer->SetWriterTarget(path, QString());
    writer->StartObject(camera.get());
    std::printf("recording the flash and click for 8 s...\n");
    QThread::msleep(8000);
    writer->CloseObject();
    camera->CloseObject();

    // In the recording: frame times of the flashes against sample times of the clicks.
    std::string error;
    auto reader = RecordingReader::open(path.toStdString(), error);
    if (!reader || !reader->audioParams().present()) {
        std::printf("the recording has no %s: %s\n", reader ? "sound" : "index", error.c_str());
        return 1;
    }
    std::vector<double> flashes, clicks;
    for (int64_t i = 0; i < reader->frameCount(); ++i)
        if (auto frame = reader->decodeFrame(i); frame && isFlash(*frame))
            flashes.push_back(reader->framePtsSeconds(i));
    const AudioBlock sound = reader->readAudio(0.0, reader->durationSeconds());
    clicks = clickTimes(sound.samples, sound.channels, sound.rate, 0.0);
    const auto recorded = offsets(flashes, clicks);
    std::printf("recording: %zu flashes, %zu clicks, offsets ms:", flashes.size(), clicks.size());
    for (double o : recorded)
        std::printf(" %.1f", o);
    std::printf("\n");

    // At the program output: the replay at 1.0 through the mixer, tick by tick.
    auto mixer = bench::makeProgramMixer(engine);
    auto replay = engine.createFileObject();
    replay->SetObjectName("REPLAY");
    replay->SetProperty("eof_stop", "true");
    replay->OpenFile(path, QString());
    replay->SeekFile(0.0);
    mixer->SetStreamSource("vid000", "mp://REPLAY");
    std::mutex mutex;
    std::vector<double> program_flashes;
    std::vector<int16_t> program_sound;
    double sound_start = -1.0;
    int sound_channels = 2, sound_rate = 48000;
    bool playing = false;
    auto token = mixer->output()->subscribe(
        [&](const VideoFramePtr& f) {
            const double tick_time = engine.tickCount() / engine.clockFps();
            std::lock_guard lock(mutex);
            if (playing && isFlash(*f)) program_flashes.push_back(tick_time);
        },
        [&](const AudioBlockPtr& block) {
            std::lock_guard lock(mutex);
            if (!playing) return;
            if (sound_start < 0) sound_start = block->pts_seconds;
            sound_channels = block->channels;
            sound_rate = block->rate;
            program_sound.insert(program_sound.end(), block->samples.begin(), block->samples.end());
        });
    QThread::msleep(500);
    {
        std::lock_guard lock(mutex);
        playing = true;
    }
    replay->PlayFile();
    QThread::msleep(static_cast<unsigned long>(reader->durationSeconds() * 1000) - 500);
    mixer->output()->unsubscribe(token);
    std::vector<double> replayed;
    {
        std::lock_guard lock(mutex);
        replayed =
            offsets(program_flashes, clickTimes(program_sound, sound_channels, sound_rate, sound_start));
        std::printf("program: %zu flashes, offsets ms:", program_flashes.size());
    }
    for (double o : replayed)
        std::printf(" %.1f", o);
    std::printf("\n");
    std::printf("av_offset_ms_record=%.1f av_offset_ms_replay=%.1f\n", median(recorded), median(replayed));
    return 0;
}
