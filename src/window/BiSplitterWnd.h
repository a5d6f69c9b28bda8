#pragma once
// CBiSplitterWnd: two panes side by side or one above the other, with a bar between them that the
// user drags. Each pane shows one of the splitter's child windows (views); the others wait hidden.
// The position follows the resize mode of the style when the splitter's size changes, and is
// clamped to the client area. Pane frames, captions and their close and collapse buttons are not
// drawn here: the program uses none of them.
#include <QRect>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "WidgetWnd.h"

class QSplitter;

// Splitter style bits.
constexpr DWORD BSS_SIDE_BY_SIDE = 0x01;    // pane 0 left, pane 1 right
constexpr DWORD BSS_STACKED = 0x02;         // pane 0 on top, pane 1 below
constexpr DWORD BSS_RESIZE_MASK = 0x1C;
constexpr DWORD BSS_RESIZE_KEEP_PANE1 = 0x08; // pane 1 keeps its size
constexpr DWORD BSS_RESIZE_PROPORTIONAL = 0x10;
constexpr DWORD BSS_3D = 0x20;

class CBiSplitterWnd : public CWidgetWnd {
public:
    CBiSplitterWnd();
    ~CBiSplitterWnd() override;

    virtual BOOL Create(CWnd* parent, DWORD style, UINT id);
    virtual BOOL SetPane(int pane, DWORD paneStyle, const CString& caption, CWnd* wnd);
    // Makes a child window of class T (it needs Create(CWnd* parent, UINT id)) owned by the splitter;
    // `args` go to its constructor.
    template <class T, class... Args>
    T* CreateView(UINT id, Args&&... args)
    {
        auto view = std::make_unique<T>(std::forward<Args>(args)...);
        if (!view->Create(this, id))
            return nullptr;
        T* result = view.get();
        AdoptView(std::move(view));
        return result;
    }
    DWORD GetSplitterStyle() const { return m_dwStyle; }
    void ModifySplitterStyle(DWORD remove, DWORD add);
    DWORD GetPaneStyle(int pane) const;
    void ModifyPaneStyle(int pane, DWORD remove, DWORD add);
    void ShowPaneWindow(UINT id, int pane);
    virtual void RecalcLayout();
    void HidePaneOfWindow(CWnd* wnd);
    void HidePane(int pane);
    void ShowPane(int pane);
    void ShowPaneOfWindow(CWnd* wnd);
    void SetActivePane(int pane);
    int GetActivePane() const { return m_nActivePane; }
    bool IsPaneVisible(int pane) const;
    bool IsSplitterVisible() const;
    CWnd* GetPaneChild(UINT id) const;
    CWnd* GetPaneWindow(int pane) const;

    void SetSplitterPos(int pos);
    int GetSplitterPos() const { return m_nPos; }
    void SetBarThickness(int thickness);
    int GetBarThickness() const { return m_nBarThickness; }
    // How many times the panes were laid out (each RecalcLayout that placed them).
    int GetLayoutCount() const { return m_nLayouts; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct CPane {
        DWORD style = 0;
        bool visible = true;
        CWnd* wnd = nullptr; // not owned
        CString caption;
    };
    void AdoptView(std::unique_ptr<CWnd> view);
    void PlaceInPane(int pane, CWnd* wnd);
    void Park(CWnd* wnd);
    void ShowSplitter();
    int PaneOf(const CWnd* wnd) const;
    int Extent() const;
    bool SideBySide() const { return (m_dwStyle & BSS_SIDE_BY_SIDE) != 0; }
    int FrameWidth(int pane) const { return static_cast<int>(m_panes[pane].style & 0x3); }

    DWORD m_dwStyle = 0;
    int m_nActivePane = -1;
    std::array<CPane, 2> m_panes;
    int m_nBarThickness = 3;
    int m_nPos = 0;
    int m_nSavedPos = 0;
    int m_nRecordedExtent = 0;
    int m_nLayouts = 0;
    std::vector<std::unique_ptr<CWnd>> m_views;
    QSplitter* m_pSplitter = nullptr;
    std::array<QWidget*, 2> m_hosts{};
};
