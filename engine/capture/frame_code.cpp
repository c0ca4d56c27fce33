/*
 * Writes a frame number into the luma plane as black and white cells and reads it back. Both
 * directions share frameCodeCellSize and the 32-cell layout, so a change to either must suit both.
 * The reader checks the marker first, then collects the number and compares its parity.
 */
#include "engine/capture/frame_code.h"

#include <algorithm>
#include <bit>

namespace ravelin::engine {

namespace {
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;

// Cell 4 holds bit 23 and cell 27 bit 0; bits above 23 are dropped. Number 5 has two bits set, so
// its parity cells read 0010.
bool cellBit(int index, uint32_t number) {
    if (index < 4) return index % 2 == 0; // marker 1010
    if (index < 28) return (number >> (23 - (index - 4))) & 1u;
    const uint32_t parity = static_cast<uint32_t>(std::popcount(number & 0xFFFFFFu)) % 16u;
    return (parity >> (3 - (index - 28))) & 1u;
}
} // namespace

// A width of 1920 gives cells of 30 pixels, a row of 960. With the minimum of 4, pictures narrower
// than 128 cannot hold the row and are left unmarked.
int frameCodeCellSize(int pictureWidth) {
    return std::max(4, pictureWidth / 64);
}

void burnFrameCode(VideoFrame& frame, uint32_t number) {
    const int cell = frameCodeCellSize(frame.width);
    if (cell * kFrameCodeCells > frame.width || cell > frame.height) return;
    for (int i = 0; i < kFrameCodeCells; ++i) {
        const uint8_t value = cellBit(i, number) ? kWhite : kBlack;
        for (int row = 0; row < cell; ++row) {
            std::fill_n(frame.y() + static_cast<size_t>(row) * frame.width + i * cell, cell, value);
        }
    }
    // Neutral chroma under the code so colour never bleeds into the luma decision.
    const int cw = frame.chromaWidth();
    // Halves are rounded up so that an odd cell size is still covered.
    for (int row = 0; row < (cell + 1) / 2; ++row) {
        std::fill_n(frame.u() + static_cast<size_t>(row) * cw, std::min(cw, (cell * kFrameCodeCells + 1) / 2),
                    128);
        std::fill_n(frame.v() + static_cast<size_t>(row) * cw, std::min(cw, (cell * kFrameCodeCells + 1) / 2),
                    128);
    }
}

std::optional<uint32_t> readFrameCode(const uint8_t* luma, int width, int height, int stride) {
    const int cell = frameCodeCellSize(width);
    if (cell * kFrameCodeCells > width || cell > height) return std::nullopt;
    auto bitAt = [&](int i) {
        // Average the middle half of the cell to be robust against compression edges.
        int sum = 0, count = 0;
        // For a 30-pixel cell this takes rows and columns 7 to 22, or 256 samples.
        for (int row = cell / 4; row < cell - cell / 4; ++row)
            for (int col = cell / 4; col < cell - cell / 4; ++col) {
                sum += luma[static_cast<size_t>(row) * stride + i * cell + col];
                ++count;
            }
        return count > 0 && sum / count > 128;
    };
    for (int i = 0; i < 4; ++i)
        if (bitAt(i) != (i % 2 == 0)) return std::nullopt;
    uint32_t number = 0;
    for (int i = 4; i < 28; ++i)
        number = (number << 1) | (bitAt(i) ? 1u : 0u);
    uint32_t parity = 0;
    for (int i = 28; i < 32; ++i)
        parity = (parity << 1) | (bitAt(i) ? 1u : 0u);
    if (parity != static_cast<uint32_t>(std::popcount(number)) % 16u) return std::nullopt;
    return number;
}

std::optional<uint32_t> readFrameCode(const VideoFrame& frame) {
    return readFrameCode(frame.y(), frame.width, frame.height, frame.width);
}

} // namespace ravelin::engine
