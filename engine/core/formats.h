#pragma once
// Video and audio format records and the program output's format table.
//
// A VideoFormatRecord is 48 bytes and begins with a 32-bit format code; an
// AudioFormatRecord is 16 bytes. Callers zero-fill a record before asking for one
// by position. Format code 15 is 1080p at 30 frames/s, the program default.

#include <QString>
#include <cstdint>
#include <vector>

namespace ravelin::engine {

struct VideoFormatRecord {
    int32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps_num = 0;
    int32_t fps_den = 0;
    int32_t interlaced = 0;
    int32_t reserved[6] = {};
    double fps() const { return fps_den > 0 ? static_cast<double>(fps_num) / fps_den : 0.0; }
    bool valid() const { return width > 0 && height > 0 && fps_num > 0 && fps_den > 0; }
};
static_assert(sizeof(VideoFormatRecord) == 48);

struct AudioFormatRecord {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t reserved = 0;
};
static_assert(sizeof(AudioFormatRecord) == 16);

struct NamedVideoFormat {
    VideoFormatRecord record;
    QString name;
};
struct NamedAudioFormat {
    AudioFormatRecord record;
    QString name;
};

constexpr int32_t kDefaultVideoFormatCode = 15;

// The program output's formats; position 0 is the default (code 15, 1080p30).
const std::vector<NamedVideoFormat>& programVideoFormats();
const std::vector<NamedAudioFormat>& programAudioFormats();
const NamedVideoFormat* findVideoFormat(int32_t code);

} // namespace ravelin::engine
