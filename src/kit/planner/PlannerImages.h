#pragma once
// The planner's appointment images, drawn with QPainter so that they stay sharp at every density:
// 2 a flag, 3 the recurrence arrows, 6 a recovered-item mark (a tick), 7 a warning mark. Other
// numbers draw a small neutral dot.
#include <QRectF>

class QPainter;

enum PlannerImage { PlannerImageFlag = 2, PlannerImageRecurring = 3, PlannerImageMarked = 6, PlannerImageUnmarked = 7 };

void DrawPlannerImage(QPainter& painter, int image, const QRectF& rect);
// A small clock showing `minutesOfDay`, for the week and month layouts' clock icons.
void DrawPlannerClock(QPainter& painter, int minutesOfDay, const QRectF& rect);
