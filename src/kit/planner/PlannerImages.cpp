/*
 * Draws the planner's small marks as shapes scaled to the caller's rectangle. DrawPlannerImage
 * picks a helper by image number, and DrawPlannerClock works out two hands from a time. The
 * helpers change pen and brush freely, which is possible because the public functions save the
 * painter first and restore it last. The helpers' strokes grow with the width but have a lower
 * limit, so they stay visible in a small rectangle.
 */
#include "PlannerImages.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

void DrawFlag(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(QColor(90, 90, 90), std::max(1.0, r.width() / 12)));
    p.drawLine(QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.1),
               QPointF(r.left() + r.width() * 0.25, r.bottom()));
    QPainterPath cloth;
    cloth.moveTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.1);
    cloth.lineTo(r.right() - r.width() * 0.05, r.top() + r.height() * 0.3);
    cloth.lineTo(r.left() + r.width() * 0.25, r.top() + r.height() * 0.55);
    cloth.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 48, 49));
    p.drawPath(cloth);
}

void DrawRecurring(QPainter& p, const QRectF& r)
{
    const QRectF ring = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15, -r.height() * 0.15);
    const double pen = std::max(1.2, r.width() / 9);
    // Flat caps end the stroke at the arc's own angle instead of lengthening it into the gap.
    p.setPen(QPen(QColor(40, 110, 190), pen, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Two arcs with a gap each, and an arrow head at the end of each.
    p.drawArc(ring, 20 * 16, 140 * 16);
    // Qt counts in sixteenths of a degree, counter-clockwise from three o'clock. The arcs run from
    // 20 to 160 and from 200 to 340 degrees, leaving gaps of 40 degrees at the left and right.
    p.drawArc(ring, 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 110, 190));
    const double a = r.width() * 0.22;
    const QPointF c = ring.center();
    const double rx = ring.width() / 2, ry = ring.height() / 2;
    for (double deg : {160.0, 340.0}) {
        const double rad = deg * M_PI / 180.0;
        const QPointF tip(c.x() + rx * std::cos(rad), c.y() - ry * std::sin(rad));
        // Counter-clockwise travel goes down on the left and up on the right, so the head at 160
        // degrees points down and the one at 340 points up.
        const double dir = deg == 160.0 ? 1.0 : -1.0;
        QPainterPath head;
        head.moveTo(tip + QPointF(-a * 0.6, 0));
        head.lineTo(tip + QPointF(a * 0.6, 0));
        head.lineTo(tip + QPointF(0, dir * a * 0.8));
        head.closeSubpath();
        p.drawPath(head);
    }
}

void DrawTick(QPainter& p, const QRectF& r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(46, 139, 87));
    p.drawEllipse(r.adjusted(r.width() * 0.05, r.height() * 0.05, -r.width() * 0.05, -r.height() * 0.05));
    QPainterPath tick;
    tick.moveTo(r.left() + r.width() * 0.27, r.top() + r.height() * 0.52);
    tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.69);
    tick.lineTo(r.left() + r.width() * 0.74, r.top() + r.height() * 0.33);
    p.setPen(QPen(Qt::white, std::max(1.2, r.width() / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

void DrawWarning(QPainter& p, const QRectF& r)
{
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top() + r.height() * 0.05);
    triangle.lineTo(r.right() - r.width() * 0.03, r.bottom() - r.height() * 0.05);
    triangle.lineTo(r.left() + r.width() * 0.03, r.bottom() - r.height() * 0.05);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 160, 20));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::white, std::max(1.2, r.width() / 8), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.35), QPointF(r.center().x(), r.top() + r.height() * 0.65));
    // With a round cap a single point comes out as a dot as wide as the pen, the foot of the
    // exclamation mark.
    p.drawPoint(QPointF(r.center().x(), r.top() + r.height() * 0.8));
}

} // namespace

void DrawPlannerImage(QPainter& painter, int image, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case PlannerImageFlag: DrawFlag(painter, rect); break;
    case PlannerImageRecurring: DrawRecurring(painter, rect); break;
    case PlannerImageMarked: DrawTick(painter, rect); break;
    case PlannerImageUnmarked: DrawWarning(painter, rect); break;
    default:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(150, 150, 150));
        // These are radii, so the dot is two fifths of the rectangle across.
        painter.drawEllipse(rect.center(), rect.width() / 5, rect.height() / 5);
        break;
    }
    painter.restore();
}

void DrawPlannerClock(QPainter& painter, int minutesOfDay, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = rect.adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(80, 80, 80), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(face);
    const QPointF c = face.center();
    // The hour hand moves with the minutes: 870, half past two in the afternoon, gives 2.5 hours,
    // or 75 degrees, and the minute hand stands at 180.
    const double hourAngle = ((minutesOfDay / 60) % 12 + (minutesOfDay % 60) / 60.0) * 30.0 * M_PI / 180.0;
    const double minuteAngle = (minutesOfDay % 60) * 6.0 * M_PI / 180.0;
    const double r = face.width() / 2;
    // Sine for x and minus cosine for y put angle 0 at twelve o'clock and turn clockwise.
    painter.drawLine(c, c + QPointF(std::sin(hourAngle) * r * 0.5, -std::cos(hourAngle) * r * 0.5));
    painter.drawLine(c, c + QPointF(std::sin(minuteAngle) * r * 0.8, -std::cos(minuteAngle) * r * 0.8));
    painter.restore();
}
