#pragma once
// The status bar: panes of text (static or clickable, with a small icon) and a progress bar, on
// the left, and extended elements on the right. A click on a clickable pane sends WM_COMMAND with
// its id to the bar's owner.
#include <QIcon>
#include <memory>
#include <vector>

#include "WidgetWnd.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QToolButton;
class CBCGPRibbonStatusBar;

class CBCGPBaseRibbonElement {
public:
    explicit CBCGPBaseRibbonElement(UINT id) : m_nID(id) {}
    virtual ~CBCGPBaseRibbonElement() = default;
    UINT GetID() const { return m_nID; }
    void SetVisible(bool visible);
    bool IsVisible() const { return m_bVisible; }
    QWidget* GetElementWidget() const { return m_pWidget; }

protected:
    friend class CBCGPRibbonStatusBar;
    virtual QWidget* CreateWidget(CBCGPRibbonStatusBar& bar) = 0;
    QWidget* m_pWidget = nullptr; // owned by the bar's widget
    bool m_bVisible = true;

private:
    UINT m_nID;
};

class CBCGPRibbonStatusBarPane : public CBCGPBaseRibbonElement {
public:
    // `textForWidth` sets the pane's width; a static pane does not take clicks.
    CBCGPRibbonStatusBarPane(UINT id, const CString& text, bool isStatic, const QIcon& icon = QIcon(),
                             const CString& textForWidth = CString());
    void SetText(const CString& text);
    const CString& GetText() const { return m_strText; }
    bool IsStatic() const { return m_bStatic; }

protected:
    QWidget* CreateWidget(CBCGPRibbonStatusBar& bar) override;

private:
    CString m_strText, m_strWidthText;
    bool m_bStatic;
    QIcon m_icon;
};

class CBCGPRibbonProgressBar : public CBCGPBaseRibbonElement {
public:
    CBCGPRibbonProgressBar(UINT id, int width, int height);
    void SetRange(int lower, int upper);
    void SetPos(int pos);
    int GetPos() const { return m_nPos; }
    int GetRangeMin() const { return m_nLower; }
    int GetRangeMax() const { return m_nUpper; }

protected:
    QWidget* CreateWidget(CBCGPRibbonStatusBar& bar) override;

private:
    void Sync();
    int m_nWidth, m_nHeight;
    int m_nLower = 0, m_nUpper = 100, m_nPos = 0;
};

class CBCGPRibbonStatusBar : public CWidgetWnd {
public:
    bool Create(CWnd* parent, UINT id = 59393);
    // Takes the element.
    void AddElement(CBCGPBaseRibbonElement* element, const CString& label, bool visible = true);
    void AddExtendedElement(CBCGPBaseRibbonElement* element, const CString& label, bool visible = true);
    CBCGPBaseRibbonElement* FindByID(UINT id) const;
    int GetCount() const { return static_cast<int>(m_elements.size()); }
    void RecalcLayout();

private:
    friend class CBCGPRibbonStatusBarPane;
    void Add(CBCGPBaseRibbonElement* element, const CString& label, bool visible, bool extended);
    void OnPaneClicked(UINT id);
    std::vector<std::unique_ptr<CBCGPBaseRibbonElement>> m_elements;
    QHBoxLayout* m_pLeft = nullptr;
    QHBoxLayout* m_pRight = nullptr;
};
