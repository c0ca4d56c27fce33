#pragma once
// The generated test devices "Test Pattern 1" to "Test Pattern 4".
//
// Each is a live camera without hardware: a textured, noisy picture (so encoders
// work as hard as on a real scene) that scrolls and carries a moving block, with
// its frame number burnt in as a machine-readable code, and a tone. The texture is
// computed once; every frame is one copy of it at a new offset, so four cameras
// cost little more than their encoders. Frames and sound are delivered on the
// generator's own thread at the format's frame rate.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/formats.h"
#include "engine/frame.h"

namespace ravelin::engine {

class TestPatternSource {
public:
    using VideoCallback = std::function<void(const VideoFramePtr&)>;
    using AudioCallback = std::function<void(const AudioBlockPtr&)>;

    TestPatternSource(int pattern, const VideoFormatRecord& video, const AudioFormatRecord& audio,
                      VideoCallback on_video, AudioCallback on_audio);
    ~TestPatternSource();
    void start();
    void stop();

private:
    void run();
    void render(VideoFrame& frame, uint32_t number) const;

    int pattern_;
    VideoFormatRecord video_;
    AudioFormatRecord audio_;
    VideoCallback on_video_;
    AudioCallback on_audio_;
    int texture_width_ = 0;
    std::vector<uint8_t> luma_;   // texture_width_ x height
    std::vector<uint8_t> chroma_; // U then V, (texture_width_/2) x (height/2) each
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace ravelin::engine
