/*
 * Maps lever travel to a replay rate zone by zone, and the curve choice to and from its settings
 * text.
 */
#include "replay/speed_lever.h"

#include <algorithm>
#include <cmath>

#include "engine/play/file_object.h"

namespace ravelin {

double SpeedLever::rateAt(double position) const {
    // Infinities read as stopped too, instead of clamping to an end of the travel.
    if (!std::isfinite(position)) return 0.0;
    const double p = std::clamp(position, 0.0, 1.0);
    if (p < kDeadZone) return 0.0;
    if (std::abs(p - kDetent) <= kDetentWidth) return 1.0;
    if (p < kDetent) {
        // Travel 0.4 gives 0.5 on the linear curve and 0.25 on the fine one.
        const double travel = p / kDetent;
        return curve_ == Curve::Fine ? travel * travel : travel;
    }
    // Beyond the detent: from 1.0 up to the fastest rate at the end of the travel.
    const double beyond = (p - kDetent - kDetentWidth) / (1.0 - kDetent - kDetentWidth);
    // Travel 0.91 gives beyond = 0.5, a rate halfway from 1.0 to kMaxRate.
    return 1.0 + beyond * (engine::FileObject::kMaxRate - 1.0);
}

SpeedLever::Curve SpeedLever::curveFromText(const QString& text) {
    return text.trimmed().compare(QLatin1String("fina"), Qt::CaseInsensitive) == 0 ? Curve::Fine
                                                                                   : Curve::Linear;
}

QString SpeedLever::curveText(Curve curve) {
    return curve == Curve::Fine ? QStringLiteral("fina") : QStringLiteral("linear");
}

} // namespace ravelin
