#pragma once
// The program's pictures: our own SVG drawings, rendered at the size and pixel ratio asked for.
// Bitmap resources and image strips of the program keep their numbers and map to drawings here.
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "WinTypes.h"

// The drawing `name` (artwork/<name>.svg) at `size` logical pixels; null when there is none.
QPixmap ArtworkPixmap(const QString& name, const QSize& size, qreal devicePixelRatio = 1.0);
// The drawing as an icon that renders sharply at every size.
QIcon ArtworkIcon(const QString& name);
bool HasArtwork(const QString& name);

// The drawing at `index` of the image strip `stripId` (the ribbon's 16 and 32 pixel strips), or empty.
QString ImageStripName(UINT stripId, int index);
QIcon ImageStripIcon(UINT stripId, int index);

// Bitmap resource `id` at its own pixel size (pictures of the message box, the About box, the hover
// button's strips); null for an unknown id.
QPixmap LoadBitmapResource(UINT id, qreal devicePixelRatio = 1.0);
