/*
 * Keeps the fixed tables of video and audio formats and finds a video format by its code. Each
 * table is built on first use and handed out by reference, so findVideoFormat can return a pointer
 * into it that stays good and must not be freed.
 */
#include "engine/core/formats.h"

namespace ravelin::engine {

namespace {
// Rates are fractions so that 29.97 stays exact as 30000/1001; interlaced and the reserved fields
// keep their zeros.
NamedVideoFormat make(int32_t code, int w, int h, int num, int den, const char* name) {
    NamedVideoFormat f;
    f.record.code = code;
    f.record.width = w;
    f.record.height = h;
    f.record.fps_num = num;
    f.record.fps_den = den;
    f.name = QString::fromLatin1(name);
    return f;
}
} // namespace

const std::vector<NamedVideoFormat>& programVideoFormats() {
    static const std::vector<NamedVideoFormat> formats = {
        make(15, 1920, 1080, 30, 1, "HD1080p 30"),
        make(14, 1920, 1080, 25, 1, "HD1080p 25"),
        make(16, 1920, 1080, 30000, 1001, "HD1080p 29.97"),
        make(17, 1920, 1080, 50, 1, "HD1080p 50"),
        make(18, 1920, 1080, 60, 1, "HD1080p 60"),
        make(11, 1280, 720, 30, 1, "HD720p 30"),
        make(12, 1280, 720, 50, 1, "HD720p 50"),
        make(13, 1280, 720, 60, 1, "HD720p 60"),
        make(3, 720, 576, 25, 1, "PAL 576p 25"),
        make(2, 720, 480, 30000, 1001, "NTSC 480p 29.97"),
        make(40, 640, 360, 30, 1, "Preview 360p 30"),
        make(41, 320, 180, 30, 1, "Preview 180p 30"),
    };
    return formats;
}

const std::vector<NamedAudioFormat>& programAudioFormats() {
    static const std::vector<NamedAudioFormat> formats = {
        {{48000, 2, 16, 0}, QStringLiteral("48000 Hz 2 ch 16 bit")},
        {{48000, 1, 16, 0}, QStringLiteral("48000 Hz 1 ch 16 bit")},
        {{44100, 2, 16, 0}, QStringLiteral("44100 Hz 2 ch 16 bit")},
    };
    return formats;
}

// The codes follow no order, so the rows are scanned; a code that is not listed gives nullptr,
// which the caller must test for.
const NamedVideoFormat* findVideoFormat(int32_t code) {
    for (const auto& f : programVideoFormats())
        if (f.record.code == code) return &f;
    return nullptr;
}

} // namespace ravelin::engine
