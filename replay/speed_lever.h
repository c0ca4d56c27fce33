#pragma once
// SpeedLever: a continuous control's travel (0.0 .. 1.0) as the replay's rate.
//
// 0.0 is the stopped end, with a small dead zone so a fader resting there reads as
// stopped; normal speed lies at a detent near the other end (and a little either
// side of it snaps to exactly 1.0); the travel beyond the detent goes up to the
// player's fastest rate. Below the detent the curve is linear, or "fine" (the
// rate grows with the square of the travel: more travel for the slow speeds).

#include <QString>

namespace ravelin {

class SpeedLever {
public:
    enum class Curve { Linear, Fine };
    static constexpr double kDeadZone = 0.02;    // travel that reads as stopped
    static constexpr double kDetent = 0.8;       // travel of normal speed
    static constexpr double kDetentWidth = 0.02; // either side of it snaps to 1.0

    explicit SpeedLever(Curve curve = Curve::Linear) : curve_(curve) {}
    Curve curve() const { return curve_; }
    void setCurve(Curve curve) { curve_ = curve; }

    // The rate at `position` (clamped to 0 .. 1); 0.0 inside the dead zone.
    double rateAt(double position) const;

    // Settings text "lever_curve": "linear" or "fina"; anything else is linear.
    static Curve curveFromText(const QString& text);
    static QString curveText(Curve curve);

private:
    Curve curve_;
};

} // namespace ravelin
