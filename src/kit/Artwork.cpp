/*
 * Turns drawing names and numeric resource ids into pixmaps and icons by rendering SVG drawings
 * from the Qt resources. Two fixed tables translate the numbers: one from strip and index to a
 * name, the other from bitmap id to a name with its size. ArtworkPixmap renders at once, while
 * ArtworkIcon hands the name to an engine that renders when the icon is painted. A failed table
 * lookup or an unknown name gives an empty string, a null pixmap or a null icon, so the lookups
 * can be chained without checks between them.
 */
#include "Artwork.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <map>
#include <memory>
#include <tuple>

namespace {

QString PathOf(const QString& name)
{
    return QStringLiteral(":/kit/artwork/%1.svg").arg(name);
}

// Renders the drawing at whatever size an icon is painted; the drawing is read once, and each size
// and mode asked for as a pixmap is kept (a window repaints its buttons often, with few sizes).
class ArtworkIconEngine : public QIconEngine {
public:
    explicit ArtworkIconEngine(QString name) : m_name(std::move(name)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The drawing is parsed at the first paint, so an icon that is made but not shown costs no
        // file access here.
        if (!m_renderer)
            m_renderer = std::make_unique<QSvgRenderer>(PathOf(m_name));
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.35);
        m_renderer->render(painter, rect);
        painter->setOpacity(1.0);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        const QSize pixels = size * scale;
        // The state is left out because paint ignores it. The scale is needed besides the pixel
        // size: 32 x 32 at scale 1 and 16 x 16 at scale 2 have the same pixels but carry different
        // device pixel ratios.
        const auto key = std::make_tuple(pixels.width(), pixels.height(), static_cast<int>(mode), scale);
        if (const auto it = m_pixmaps.find(key); it != m_pixmaps.end())
            return it->second;
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), pixels), mode, state);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        // Nothing is evicted: once 16 pixmaps are kept, a new size or mode is rendered again on
        // each request.
        if (m_pixmaps.size() < kMaxPixmaps)
            m_pixmaps.emplace(key, pixmap);
        return pixmap;
    }
    // The copy shares only the name; it reads the drawing again and starts with no kept pixmaps.
    QIconEngine* clone() const override { return new ArtworkIconEngine(m_name); }

private:
    static constexpr size_t kMaxPixmaps = 16;
    QString m_name;
    std::unique_ptr<QSvgRenderer> m_renderer;
    std::map<std::tuple<int, int, int, qreal>, QPixmap> m_pixmaps;
};

// Image strips: the drawing at each index (empty where the strip has no picture we use).
const std::map<UINT, std::map<int, const char*>>& Strips()
{
    // Indexes without an entry, such as 8, 9 and 11, give an empty name and so a null icon. The 16
    // and 32 pixel strips both copy this map, so a change here shows in both.
    static const std::map<int, const char*> mainStrip = {
        {0, "select-mailbox"}, {1, "save-items"}, {2, "advance-scan"}, {3, "exit"}, {4, "reading-pane"}, {5, "log-report"},
        {6, "find-message"}, {7, "update"}, {10, "help"}, {12, "support"}, {13, "knowledgebase"},
        {14, "enquiry"}, {15, "about"}, {19, "save-scan"}, {20, "load-scan"},
    };
    static const std::map<UINT, std::map<int, const char*>> strips = {
        {192, mainStrip}, // 16 x 16
        {188, mainStrip}, // 32 x 32
        {204, {{6, "go-to-date"}, {7, "day"}, {8, "work-week"}, {9, "week"}, {10, "month"}}},
        {198, {{4, "go-to-date"}, {5, "day"}, {6, "work-week"}, {7, "week"}, {8, "month"}}},
        {220, {{7, "calendar"}}},
    };
    return strips;
}

// The width and height are those of one picture at ratio 1; where `strip` is set, the loaded
// pixmap is twice as wide.
struct BitmapResource {
    const char* name;
    int width, height;
    bool strip; // normal and hot pictures side by side
};

const std::map<UINT, BitmapResource>& Bitmaps()
{
    static const std::map<UINT, BitmapResource> bitmaps = {
        // message box pictures
        {262, {"box-information", 84, 84, false}},
        {255, {"box-question", 84, 84, false}},
        {270, {"box-warning", 84, 84, false}},
        {267, {"box-error", 84, 84, false}},
        // About box side pictures at 100, 125, 150 and 200 percent
        {297, {"about-side", 155, 326, false}},
        {369, {"about-side", 194, 408, false}},
        {396, {"about-side", 233, 489, false}},
        {316, {"about-side", 310, 652, false}},
        // information buttons (normal and hot) at 16, 20, 24 and 32 pixels
        {290, {"info-button", 16, 16, true}},
        {376, {"info-button", 20, 20, true}},
        {401, {"info-button", 24, 24, true}},
        {324, {"info-button", 32, 32, true}},
        // application button, status bar panes
        {208, {"app-button", 45, 45, false}},
        {356, {"stop", 16, 16, false}},
        {305, {"save-items", 16, 16, false}},
        // contact cards: a contact and a distribution list
        {288, {"card-contact", 255, 171, false}},
        {285, {"card-list", 255, 171, false}},
    };
    return bitmaps;
}

} // namespace

bool HasArtwork(const QString& name)
{
    return !name.isEmpty() && QFile::exists(PathOf(name));
}

QPixmap ArtworkPixmap(const QString& name, const QSize& size, qreal devicePixelRatio)
{
    if (!HasArtwork(name) || size.isEmpty())
        return QPixmap();
    // The size is logical: 84 x 84 at ratio 1.5 makes a pixmap of 126 x 126 pixels, which still
    // takes up 84 x 84 in a layout.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(PathOf(name));
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ArtworkIcon(const QString& name)
{
    // QIcon takes ownership of the engine.
    return HasArtwork(name) ? QIcon(new ArtworkIconEngine(name)) : QIcon();
}

QString ImageStripName(UINT stripId, int index)
{
    const auto strip = Strips().find(stripId);
    if (strip == Strips().end())
        return QString();
    const auto entry = strip->second.find(index);
    return entry == strip->second.end() ? QString() : QString::fromLatin1(entry->second);
}

QIcon ImageStripIcon(UINT stripId, int index)
{
    return ArtworkIcon(ImageStripName(stripId, index));
}

QPixmap LoadBitmapResource(UINT id, qreal devicePixelRatio)
{
    const auto it = Bitmaps().find(id);
    if (it == Bitmaps().end())
        return QPixmap();
    const BitmapResource& bitmap = it->second;
    const QSize size(bitmap.width, bitmap.height);
    if (!bitmap.strip)
        return ArtworkPixmap(QString::fromLatin1(bitmap.name), size, devicePixelRatio);
    // Id 290 at ratio 2 gives 64 x 32 pixels: the normal picture from x = 0 and the "-hot" one
    // from x = 32. CHoverButton halves the width to find them, so both must stay equally wide and
    // in this order.
    QPixmap strip(QSize(size.width() * 2, size.height()) * devicePixelRatio);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    const std::array<QString, 2> parts = {QString::fromLatin1(bitmap.name), QString::fromLatin1(bitmap.name) + "-hot"};
    for (int i = 0; i < 2; ++i)
        QSvgRenderer(PathOf(parts[i])).render(&painter, QRectF(i * size.width() * devicePixelRatio, 0,
                                                              size.width() * devicePixelRatio,
                                                              size.height() * devicePixelRatio));
    painter.end();
    // The ratio is set after painting because the rectangles above are already in device pixels;
    // set before, it would scale them a second time.
    strip.setDevicePixelRatio(devicePixelRatio);
    return strip;
}
