#pragma once
// Frames that travel through the engine.
//
// A VideoFrame is an immutable 4:2:0 (I420) picture shared by reference: every
// consumer (mixer stream, writer, preview) holds the same VideoFramePtr and never
// copies a frame it only reads. AudioBlock is interleaved signed 16-bit PCM.
// Both are created on whatever thread produces them and may be read on any.
//
// Pictures made by allocate() or allocateUnfilled() hand their bytes back to a
// process-wide pool when the last reference goes, and the next picture of that
// size takes them again: a 1080p picture is 3 MB, and fresh memory of that size
// costs the kernel a page fault for every 4 KB of every frame. The pool keeps at
// most kPooledPictureBytes of idle pictures, and hands back to the system what
// stayed idle through a whole trim period; any thread may allocate or release.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ravelin::engine {

constexpr size_t kPooledPictureBytes = size_t(256) << 20;

// Large blocks of picture bytes are mapped from the system on their own and
// unmapped when freed, so that what the pool gives back really leaves the process
// (the C library's heap would keep it). Smaller ones come from the heap.
constexpr size_t kMappedPictureBytes = size_t(256) << 10;
void* mapPictureBytes(size_t bytes);
void unmapPictureBytes(void* bytes, size_t size);

template <class T> struct PictureAllocator {
    using value_type = T;
    PictureAllocator() = default;
    template <class U> PictureAllocator(const PictureAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes >= kMappedPictureBytes ? mapPictureBytes(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kMappedPictureBytes)
            unmapPictureBytes(p, bytes);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const PictureAllocator<U>&) const noexcept { return true; }
};
using PictureBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

struct VideoFrame {
    int width = 0;
    int height = 0;
    // Y plane (width*height), then U and V planes ((width/2)*(height/2) each).
    PictureBytes data;
    double pts_seconds = 0.0; // presentation time in the producer's timeline
    int64_t sequence = -1;    // producer's frame counter (capture index, file frame index)

    // A black-filled (zeroed) picture.
    static std::shared_ptr<VideoFrame> allocate(int width, int height);
    // A picture whose bytes are left as they are: for a caller that writes every
    // byte (a copy, a decode, a scale). Cheaper than allocate().
    static std::shared_ptr<VideoFrame> allocateUnfilled(int width, int height);

    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + static_cast<size_t>(width) * height; }
    uint8_t* v() { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
    const uint8_t* y() const { return data.data(); }
    const uint8_t* u() const { return data.data() + static_cast<size_t>(width) * height; }
    const uint8_t* v() const { return u() + static_cast<size_t>(chromaWidth()) * chromaHeight(); }
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    static size_t byteSize(int width, int height) {
        return static_cast<size_t>(width) * height +
               2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    }
};
using VideoFramePtr = std::shared_ptr<const VideoFrame>;

struct AudioBlock {
    int rate = 48000;
    int channels = 2;
    std::vector<int16_t> samples; // interleaved
    double pts_seconds = 0.0;
    int frameCount() const { return channels > 0 ? static_cast<int>(samples.size()) / channels : 0; }
};
using AudioBlockPtr = std::shared_ptr<const AudioBlock>;

// Bytes of idle pictures the pool holds now, and the most it has held: for the
// memory figures of long runs.
struct PicturePoolFigures {
    size_t idle_bytes = 0;
    size_t peak_idle_bytes = 0;
};
PicturePoolFigures picturePoolFigures();

// Fills a frame with one colour given in 8-bit Y'CbCr.
void fillFrame(VideoFrame& frame, uint8_t y, uint8_t u, uint8_t v);

// Cross-dissolve of two pictures of the same size: `to` weighted weight256 / 256,
// `from` the rest, plane by plane.
std::shared_ptr<VideoFrame> dissolveFrames(const VideoFrame& from, const VideoFrame& to, int weight256);

// Scales a frame into a new one of the given size (bilinear on luma, nearest on chroma).
std::shared_ptr<VideoFrame> scaleFrame(const VideoFrame& source, int width, int height);

} // namespace ravelin::engine
