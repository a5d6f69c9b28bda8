#pragma once
// CLeftTreeCtrl: the folder tree of the navigation bar's Mail page. The frame inserts the recovered
// folders into it while a load runs; afterwards a selection fills the view of the folder's kind and
// the tri-state check boxes choose what a save writes. Every check state the tree changes is kept in
// the frame's folder records too, which is where the save reads it.
#include <QColor>
#include <QPixmap>
#include <array>
#include <optional>
#include <unordered_map>

#include "FolderTreeModel.h"
#include "FrameViews.h"
#include "NavigationHost.h"
#include "WidgetWnd.h"

class QMouseEvent;
class QTimer;
class QTreeView;

class CLeftTreeCtrl : public CWidgetWnd, public IFolderTreeView {
public:
    static constexpr int32_t kUnchecked = 1;
    static constexpr int32_t kChecked = 2;
    static constexpr int32_t kPartlyChecked = 3;
    static constexpr int kImageCount = 12;
    static constexpr int32_t kRootImage = 11;

    CLeftTreeCtrl();
    ~CLeftTreeCtrl() override;

    bool Create(CWnd* parent, UINT id);
    // The folder and state images by the DPI scale, the records the tree keeps and asks through, and
    // the first background colour.
    void SetupImages(std::optional<NavigationRecords> records, int dpiScale);

    // IFolderTreeView
    void DeleteAll() override;
    HTREEITEM InsertRoot(const CString& text) override;
    HTREEITEM InsertItem(HTREEITEM parent, const CString& text, int32_t image) override;
    void SetItemCaption(HTREEITEM item, const CString& caption) override;
    void SetItemCount(HTREEITEM item, const CString& name, int32_t count) override;
    void EnsureSelected(HTREEITEM item) override;
    void Enable(bool enable, uint32_t backgroundColor) override;

    // Every item but the root removed, the root inserted again with the source path.
    HTREEITEM ResetTree();
    // The click on an item's check box, without the hit test (nothing while the root has no children).
    void ToggleCheck(HTREEITEM item);

    // --- The check-state rules
    // Every child of the item's parent (the top-level items for the root) is unchecked.
    bool AllSiblingsUnchecked(HTREEITEM item) const;
    // No child of the item's parent is unchecked or partly checked.
    bool AllSiblingsChecked(HTREEITEM item) const;
    // Each ancestor, from the parent up: unchecked, checked or partly checked by its children.
    void UpdateParents(HTREEITEM item);
    // Every descendant takes the item's state.
    void SetChildrenState(HTREEITEM item);

    // --- Items
    HTREEITEM GetRootItem() const { return m_hRoot; }
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetChildItem(HTREEITEM item, int index) const;
    int GetChildCount(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    CString GetItemText(HTREEITEM item) const;
    int32_t GetItemImage(HTREEITEM item) const;
    bool IsItemBold(HTREEITEM item) const;
    bool IsItemExpanded(HTREEITEM item) const;
    int32_t GetCheckState(HTREEITEM item) const;
    // Where the item's check box is drawn, in the tree's viewport (empty for a hidden item).
    QRect GetStateImageRect(HTREEITEM item) const;
    QTreeView* TreeView() const { return m_pTree; }
    // The item's place in the tree's model (invalid for none).
    QModelIndex IndexOf(HTREEITEM item) const;
    int ImageSize() const { return m_nImageSize; }
    QColor BackgroundColor() const { return m_background; }
    bool StateIconClickPending() const { return m_bStateIconClick; }

    // --- Handlers
    // The selection moved to `item`: with a loaded mailbox and no worker, the folder's view fills.
    void OnSelChanged(HTREEITEM item);
    // A left click: true when the tree's own handling (selection, expanding) is to follow.
    bool OnLButtonDown(const QPoint& point);

private:
    class FolderTree;
    class StateDelegate;

    using Node = FolderTreeModel::Node;
    static Node* Item(HTREEITEM item);
    static HTREEITEM Handle(Node* item) { return reinterpret_cast<HTREEITEM>(item); }
    HTREEITEM ItemAt(const QModelIndex& index) const;
    // The item's siblings (the top-level items for the root) all meet `test`.
    template <class Test>
    bool AllSiblings(HTREEITEM item, Test test) const;
    void SetCheckState(HTREEITEM item, int32_t state);
    void ApplyBackground(const QColor& color);
    bool ItemsClickable() const;
    void FitColumnSoon();
    void ApplyCaptions();
    struct PendingCaption;
    PendingCaption& Pending(Node* node);
    static QString CaptionText(const PendingCaption& caption);

    QTreeView* m_pTree = nullptr;
    FolderTreeModel* m_pModel = nullptr;
    QTimer* m_pFitColumn = nullptr;
    // The newest caption of each changed item, drawn with the next refresh: its whole text, or
    // the name and the count of "name (count)".
    struct PendingCaption {
        QString text;
        int32_t count = -1; // -1: the text is the whole caption
    };
    std::unordered_map<Node*, PendingCaption> m_pendingCaptions;
    std::pair<Node*, PendingCaption*> m_lastPending{}; // a load counts into one folder at a time
    std::optional<NavigationRecords> m_records;
    std::array<QPixmap, kImageCount> m_images;
    std::array<QPixmap, 4> m_stateImages; // blank, unchecked, checked, partly checked
    int m_nImageSize = 16;
    QColor m_background{255, 255, 250};
    int32_t m_bStateIconClick = 0;
    HTREEITEM m_hRoot = nullptr;
    HTREEITEM m_hEnsured = nullptr; // shown and selected by the last EnsureSelected, until that changes
};
