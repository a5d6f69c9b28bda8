#pragma once
// The ribbon: an application button with its menu, categories (tabs) of panels of buttons, and
// buttons in the tab row. Every command id has one action, shared by all the buttons and menu items
// that carry it; a click sends WM_COMMAND with the id to the ribbon's owner. About every 100 ms the
// ribbon asks the owner for each command's state (WM_IDLEUPDATECMDUI with a CCmdUI) and shows it.
#include <QIcon>
#include <QPixmap>
#include <map>
#include <memory>
#include <vector>

#include "WidgetWnd.h"

class QAction;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;
class QHBoxLayout;

// One item of a button's drop-down menu.
struct RibbonMenuItem {
    UINT id;
    CString label;
};

class CBCGPRibbonButton {
public:
    // Images are indexes into the category's small (16) and large (32) strips; -1 for none.
    CBCGPRibbonButton(UINT nID, const CString& label, int smallImage = -1, int largeImage = -1);
    virtual ~CBCGPRibbonButton() = default;

    UINT GetID() const { return m_nID; }
    const CString& GetText() const { return m_strText; }
    int GetImage(bool large) const { return large ? m_nLargeImage : m_nSmallImage; }
    // The button opens this menu; with no command of its own (0) a click only opens it.
    void SetMenu(std::vector<RibbonMenuItem> items, bool rightAlign = false);
    const std::vector<RibbonMenuItem>& GetMenuItems() const { return m_menu; }
    bool IsMenuRightAligned() const { return m_bRightAlign; }
    void SetToolTipText(const CString& text) { m_strToolTip = text; }
    void SetDescription(const CString& text) { m_strDescription = text; }
    const CString& GetToolTipText() const { return m_strToolTip; }
    const CString& GetDescription() const { return m_strDescription; }
    // Shown small (16 pixel image beside the label) instead of large.
    void SetSmall(bool small = true) { m_bSmall = small; }
    bool IsSmall() const { return m_bSmall || m_nLargeImage < 0; }

private:
    UINT m_nID;
    CString m_strText;
    int m_nSmallImage, m_nLargeImage;
    std::vector<RibbonMenuItem> m_menu;
    bool m_bRightAlign = false;
    bool m_bSmall = false;
    CString m_strToolTip, m_strDescription;
};

class CBCGPRibbonPanel {
public:
    CBCGPRibbonPanel(const CString& label, int panelImage) : m_strName(label), m_nImage(panelImage) {}
    // Takes the button.
    CBCGPRibbonButton* Add(CBCGPRibbonButton* button);
    const CString& GetName() const { return m_strName; }
    int GetImage() const { return m_nImage; }
    const std::vector<std::unique_ptr<CBCGPRibbonButton>>& GetElements() const { return m_elements; }

private:
    CString m_strName;
    int m_nImage;
    std::vector<std::unique_ptr<CBCGPRibbonButton>> m_elements;
};

class CBCGPRibbonCategory {
public:
    CBCGPRibbonCategory(const CString& name, UINT smallImages, UINT largeImages)
        : m_strName(name), m_nSmallImages(smallImages), m_nLargeImages(largeImages)
    {
    }
    CBCGPRibbonPanel* AddPanel(const CString& label, int panelImage = -1);
    const CString& GetName() const { return m_strName; }
    UINT GetImageStrip(bool large) const { return large ? m_nLargeImages : m_nSmallImages; }
    const std::vector<std::unique_ptr<CBCGPRibbonPanel>>& GetPanels() const { return m_panels; }

private:
    CString m_strName;
    UINT m_nSmallImages, m_nLargeImages;
    std::vector<std::unique_ptr<CBCGPRibbonPanel>> m_panels;
};

// The application button's menu: the commands of the "File" button.
class CBCGPRibbonMainPanel : public CBCGPRibbonPanel {
public:
    using CBCGPRibbonPanel::CBCGPRibbonPanel;
};

class CBCGPRibbonBar : public CWidgetWnd {
public:
    CBCGPRibbonBar();
    ~CBCGPRibbonBar() override;

    // Creates the bar as a child of `parent`, which receives the commands.
    bool Create(CWnd* parent, UINT id = 59398);

    // The application button: its picture, label ("File") and description.
    void SetApplicationButton(const QPixmap& picture, const CString& label, const CString& description);
    void SetApplicationButtonLabel(const CString& label);
    CString GetApplicationButtonLabel() const { return m_strAppLabel; }
    bool HasApplicationButton() const { return m_bHasAppButton; }
    CBCGPRibbonMainPanel* AddMainCategory(const CString& label, UINT smallImages, UINT largeImages);
    CBCGPRibbonMainPanel* GetMainPanel() const { return m_pMainPanel.get(); }

    CBCGPRibbonCategory* AddCategory(const CString& name, UINT smallImages, UINT largeImages);
    int GetCategoryCount() const { return static_cast<int>(m_categories.size()); }
    CBCGPRibbonCategory* GetCategory(int index) const;
    CBCGPRibbonCategory* GetActiveCategory() const { return GetCategory(m_nActive); }
    bool SetActiveCategory(CBCGPRibbonCategory* category);

    // A button in the tab row, right of the tabs (takes it).
    void AddToTabs(CBCGPRibbonButton* button);
    void SetScenicLook(bool scenic) { m_bScenic = scenic; }
    bool IsScenicLook() const { return m_bScenic; }

    // Builds the widgets for what was added; the owner calls it once the bar is filled.
    void RecalcLayout();

    // Asks the owner for the state of every command and shows it: one update pass.
    void UpdateCommands();
    // The action of a command, or null when no button carries it.
    QAction* GetCommandAction(UINT id) const;
    std::vector<UINT> GetCommandIds() const;

private:
    QAction* ActionFor(UINT id, const CString& label, const QIcon& icon);
    QMenu* MenuFor(const std::vector<RibbonMenuItem>& items);
    QToolButton* MakeButton(const CBCGPRibbonButton& button, const CBCGPRibbonCategory& category);
    void BuildCategory(CBCGPRibbonCategory& category);
    void BuildTabRow();
    void ShowCategory(int index);

    std::unique_ptr<CBCGPRibbonMainPanel> m_pMainPanel;
    UINT m_nMainSmallImages = 0, m_nMainLargeImages = 0;
    std::vector<std::unique_ptr<CBCGPRibbonCategory>> m_categories;
    std::vector<std::unique_ptr<CBCGPRibbonButton>> m_tabButtons;
    std::map<UINT, QAction*> m_actions;
    std::vector<QToolButton*> m_tabs;
    QStackedWidget* m_pPages = nullptr;
    QHBoxLayout* m_pTabRow = nullptr;
    QToolButton* m_pAppButton = nullptr;
    std::unique_ptr<QTimer> m_updateTimer;
    QPixmap m_appPicture;
    CString m_strAppLabel, m_strAppDescription;
    bool m_bHasAppButton = false;
    bool m_bScenic = false;
    int m_nActive = -1;
};
