/*
 * Paints solid colours and colour bars as video frames and keeps them in a cache shared by all
 * callers. backgroundPicture looks up the lower-cased name and size, and on a miss allocates a
 * frame, fills it and stores it. The cached frame itself is returned, so writing to it would
 * change the picture for its other users.
 */
#include "engine/capture/backgrounds.h"

#include <QHash>
#include <array>
#include <mutex>

namespace ravelin::engine {

namespace {
struct Ycc {
    uint8_t y, u, v;
};

// 75 % colour bars: grey, yellow, cyan, green, magenta, red, blue.
constexpr std::array<Ycc, 7> kBarsHd = {{{180, 128, 128},
                                         {168, 44, 136},
                                         {145, 147, 44},
                                         {133, 63, 52},
                                         {63, 193, 204},
                                         {51, 109, 212},
                                         {28, 212, 120}}};
constexpr std::array<Ycc, 7> kBarsSd = {{{180, 128, 128},
                                         {162, 44, 142},
                                         {131, 156, 44},
                                         {112, 72, 58},
                                         {84, 184, 198},
                                         {65, 100, 212},
                                         {35, 212, 114}}};

// Each column's bar is x * 7 / width, which spreads the remainder when 7 does not divide the
// width: at 1920, column 274 is still bar 0 and 275 starts bar 1. Rows are taken as packed, with
// no padding.
void paintBars(VideoFrame& f, const std::array<Ycc, 7>& bars) {
    for (int x = 0; x < f.width; ++x) {
        const Ycc c = bars[static_cast<size_t>(x) * 7 / f.width];
        for (int y = 0; y < f.height; ++y)
            f.y()[static_cast<size_t>(y) * f.width + x] = c.y;
    }
    for (int x = 0; x < f.chromaWidth(); ++x) {
        // The bar is worked out again from the chroma width, so colour edges fall where the luma
        // edges do.
        const Ycc c = bars[static_cast<size_t>(x) * 7 / f.chromaWidth()];
        for (int y = 0; y < f.chromaHeight(); ++y) {
            f.u()[static_cast<size_t>(y) * f.chromaWidth() + x] = c.u;
            f.v()[static_cast<size_t>(y) * f.chromaWidth() + x] = c.v;
        }
    }
}
} // namespace

bool isBackgroundName(const QString& name) {
    static const QStringList names = {QStringLiteral("Black"),          QStringLiteral("colorbars-hd"),
                                      QStringLiteral("colorbars-ntsc"), QStringLiteral("Blue"),
                                      QStringLiteral("Green"),          QStringLiteral("Red")};
    return names.contains(name, Qt::CaseInsensitive);
}

VideoFramePtr backgroundPicture(const QString& name, int width, int height) {
    static std::mutex mutex;
    static QHash<QString, VideoFramePtr> cache;
    const QString lower = name.toLower();
    const QString key = QStringLiteral("%1/%2x%3").arg(lower).arg(width).arg(height);
    // Held through the painting as well, so two threads asking for the same new picture do not
    // both make it.
    std::lock_guard lock(mutex);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    auto frame = VideoFrame::allocate(width, height);
    if (lower == QLatin1String("colorbars-hd"))
        paintBars(*frame, kBarsHd);
    else if (lower == QLatin1String("colorbars-ntsc"))
        paintBars(*frame, kBarsSd);
    else if (lower == QLatin1String("blue"))
        fillFrame(*frame, 32, 240, 118);
    else if (lower == QLatin1String("green"))
        fillFrame(*frame, 173, 42, 26);
    else if (lower == QLatin1String("red"))
        fillFrame(*frame, 63, 102, 240);
    else
        fillFrame(*frame, 16, 128, 128);
    // Bounds the memory when many sizes or names are asked for: once 33 pictures are held, the
    // next new one empties the cache first.
    if (cache.size() > 32) cache.clear();
    cache.insert(key, frame);
    return frame;
}

} // namespace ravelin::engine
