#include "engine/recording_media_reader.h"

namespace ravelin::engine {

// The index-driven reader joins here with the recording file layer.
std::unique_ptr<MediaReader> openRecordingReader(const QString&) {
    return nullptr;
}

} // namespace ravelin::engine
