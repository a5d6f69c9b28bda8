#pragma once
// The kit's tile control: fixed-size tiles in rows, each with a fill and border, a background
// picture, a header and text lines, and a tool tip. It draws only the tiles that can be seen,
// scrolls by itself (bars, wheel and keys) and answers which tile stands under a point. Tiles are
// for looking at: a click selects or opens nothing.
#include <QBrush>
#include <QPointer>
#include <memory>

#include "TileLayout.h"
#include "TileModel.h"
#include "WidgetWnd.h"

class QAbstractItemModel;
class QAbstractScrollArea;

namespace tiles {
class TilesView;
}

class CBCGPWinUITilesCtrl : public CWidgetWnd {
public:
    CBCGPWinUITilesCtrl();
    ~CBCGPWinUITilesCtrl() override;

    // Makes the control as a child of `parent` at `rect` (visible with WS_VISIBLE).
    BOOL Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);

    // --- Settings
    void EnableTileToolTips(BOOL enable = TRUE) { m_bToolTips = enable != FALSE; }
    bool AreTileToolTipsEnabled() const { return m_bToolTips; }
    // The size of every tile in pixels, as given (the caller scales it for the screen).
    void SetTileSize(const QSize& size);
    QSize GetTileSize() const { return m_sizeTile; }
    // The room around and between the tiles, in pixels at 96 dots per inch; the control scales it
    // for its screen like its own paddings.
    void SetHorzMargin(int margin);
    void SetVertMargin(int margin);
    int GetHorzMargin() const { return m_nHorzMargin; }
    int GetVertMargin() const { return m_nVertMargin; }
    // What fills the area around the tiles.
    void SetFillBrush(const QBrush& brush);
    const QBrush& GetFillBrush() const { return m_brFill; }

    // --- Tiles
    // Appends a tile to the control's own tiles.
    void Add(CBCGPWinUITile tile);
    void RemoveAll();
    int GetCount() const;
    // The control's own tile at `index`, or null.
    const CBCGPWinUITile* GetTile(int index) const { return m_model.At(index); }
    tiles::TileModel& GetTileModel() { return m_model; }
    // Draws the rows of another list model that answers the tile roles; null goes back to the
    // control's own tiles. The model stays the caller's and must outlive its use here.
    void SetModel(QAbstractItemModel* model);
    QAbstractItemModel* GetModel() const { return m_pModel; }

    // --- Geometry, in the coordinates of the control's visible area
    // The tile under `point`, or -1 (a margin, the empty area after the last tile).
    int HitTest(const QPoint& point) const;
    QRect GetTileRect(int index) const;
    // Scrolls until the tile stands wholly in view when it fits.
    void EnsureVisible(int index);
    // The tool tip the control shows at `point` (empty where it shows none).
    CString GetToolTipAt(const QPoint& point) const;
    // The tiles' current layout (columns, rows, content size).
    tiles::TileLayout GetLayout() const;
    QAbstractScrollArea* GetScrollArea() const;

    // Invalidates, erases and redraws the whole control now.
    void RedrawWindow();
    // How many tiles the last paint drew.
    int GetLastPaintedCount() const { return m_nLastPainted; }

private:
    struct PaintContext;
    void Relayout();
    void PaintTiles(QPainter& painter, const QRect& exposed);
    void PaintTile(QPainter& painter, const PaintContext& context, int row, const QRect& rect) const;
    int ScaledMargin(int margin) const;
    QPoint ScrollOffset() const;
    tiles::TilesView* View() const;

    tiles::TileModel m_model;
    QAbstractItemModel* m_pModel = nullptr;
    std::vector<QMetaObject::Connection> m_modelConnections;
    QSize m_sizeTile{150, 150};
    int m_nHorzMargin = 10;
    int m_nVertMargin = 10;
    QBrush m_brFill{Qt::white};
    bool m_bToolTips = false;
    int m_nLastPainted = 0;
    friend class tiles::TilesView;
};
