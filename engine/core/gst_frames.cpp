/*
 * Copies the planes of a decoded sample into a pooled frame, dropping any row padding, so the
 * result no longer depends on the GStreamer buffer.
 */
#include "engine/core/gst_frames.h"

#include <gst/video/video.h>

#include <cstring>

namespace ravelin::engine {

std::shared_ptr<VideoFrame> frameFromSample(GstSample* sample) {
    GstVideoInfo info;
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return nullptr;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &info, buffer, GST_MAP_READ)) return nullptr;
    // Odd sizes lose their last column or row, 1921 becoming 1920, so chroma is exactly half of
    // luma. Unfilled memory will do because the loop writes every byte of all three planes.
    auto frame =
        VideoFrame::allocateUnfilled(GST_VIDEO_INFO_WIDTH(&info) & ~1, GST_VIDEO_INFO_HEIGHT(&info) & ~1);
    uint8_t* planes[3] = {frame->y(), frame->u(), frame->v()};
    const int widths[3] = {frame->width, frame->chromaWidth(), frame->chromaWidth()};
    const int heights[3] = {frame->height, frame->chromaHeight(), frame->chromaHeight()};
    for (int p = 0; p < 3; ++p) {
        const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vframe, p));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, p);
        // Equal stride and width mean no padding, so one copy takes the plane; a 1366-wide luma
        // plane with stride 1368 goes row by row.
        if (stride == widths[p]) {
            std::memcpy(planes[p], src, static_cast<size_t>(widths[p]) * heights[p]);
            continue;
        }
        for (int row = 0; row < heights[p]; ++row)
            std::memcpy(planes[p] + static_cast<size_t>(row) * widths[p],
                        src + static_cast<size_t>(row) * stride, static_cast<size_t>(widths[p]));
    }
    gst_video_frame_unmap(&vframe);
    frame->pts_seconds =
        GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
    return frame;
}

} // namespace ravelin::engine
