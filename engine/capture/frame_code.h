#pragma once
// Machine-readable frame number burnt into a picture.
//
// A row of square cells across the top-left of the luma plane: four marker cells
// (white, black, white, black), then 24 bits of the frame number, most significant
// first, then 4 parity cells (the number's bit count modulo 16). Cell size follows
// the picture width (width/64), so the code survives JPEG at the recording quality
// and scaling to any size down to about 256 pixels wide.

#include <cstdint>
#include <optional>

#include "engine/core/frame.h"

namespace ravelin::engine {

constexpr int kFrameCodeCells = 4 + 24 + 4;

int frameCodeCellSize(int pictureWidth);
void burnFrameCode(VideoFrame& frame, uint32_t number);
// Reads the code back; nullopt when no valid code is found.
std::optional<uint32_t> readFrameCode(const VideoFrame& frame);
// Same on a bare luma plane (for pictures decoded outside the engine).
std::optional<uint32_t> readFrameCode(const uint8_t* luma, int width, int height, int stride);

} // namespace ravelin::engine
