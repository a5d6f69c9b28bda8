#pragma once
// The tile control's data side: the roles through which the control reads a tile, one tile's look
// and texts, and the list model the control keeps its own tiles in. The control draws any list model
// that answers these roles.
#include <QAbstractListModel>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <vector>

#include "CString.h"

namespace tiles {

enum Role : int {
    // Qt::DisplayRole: the header; Qt::ToolTipRole: the tool tip; Qt::DecorationRole: the background
    // picture (QPixmap, drawn at its device-independent size); Qt::ForegroundRole: the text colour;
    // Qt::BackgroundRole: the tile's fill (an invalid value: the kit's default).
    TextRole = Qt::UserRole + 1, // the text lines under the header, separated by line breaks
    BorderRole,                  // QColor; an invalid value: the kit's default border
    NameRole,                    // the tile's own name (empty for none)
};

} // namespace tiles

// One tile: its name, look and texts. Tiles are regular (every tile has the control's tile size).
class CBCGPWinUITile {
public:
    explicit CBCGPWinUITile(const CString& name = CString(), const QColor& text = QColor(Qt::black),
                            const QColor& background = QColor(), const QColor& border = QColor())
        : m_strName(name), m_colorText(text), m_colorBackground(background), m_colorBorder(border)
    {
    }

    // The picture drawn behind the texts. The kit's animations are not offered: `animation` is
    // accepted for the callers that pass it and has no effect.
    void SetImage(const QPixmap& image, bool animation = false)
    {
        (void)animation;
        m_image = image;
    }
    void SetToolTipText(const CString& text) { m_strToolTip = text; }
    void SetHeader(const CString& header) { m_strHeader = header; }
    void SetText(const CString& text) { m_strText = text; }

    const CString& GetName() const { return m_strName; }
    const CString& GetHeader() const { return m_strHeader; }
    const CString& GetText() const { return m_strText; }
    const CString& GetToolTipText() const { return m_strToolTip; }
    const QPixmap& GetImage() const { return m_image; }
    const QColor& GetTextColor() const { return m_colorText; }
    const QColor& GetBackgroundColor() const { return m_colorBackground; }
    const QColor& GetBorderColor() const { return m_colorBorder; }

private:
    CString m_strName;
    CString m_strHeader;
    CString m_strText;
    CString m_strToolTip;
    QPixmap m_image; // shared, not copied, between tiles that show the same picture
    QColor m_colorText;
    QColor m_colorBackground;
    QColor m_colorBorder;
};

namespace tiles {

// The control's own tiles, in the order they were added.
class TileModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Append(CBCGPWinUITile tile);
    // Many tiles in one insertion.
    void Append(std::vector<CBCGPWinUITile> tiles);
    void Clear();
    int Count() const { return static_cast<int>(m_tiles.size()); }
    // The tile at `row`, or null.
    const CBCGPWinUITile* At(int row) const;

private:
    std::vector<CBCGPWinUITile> m_tiles;
};

} // namespace tiles
