/*
 * Builds a tabbed command bar from Qt widgets and keeps its commands in step with the parent
 * window. Callers first describe categories, panels and buttons as plain objects; RecalcLayout
 * then makes the widgets from them, and needs Create to have run. Buttons and menu entries with
 * the same command id share one QAction. A triggered action sends WM_COMMAND to the parent, and a
 * timer asks the parent for each command's state, which travels back through the action to the
 * widgets.
 */
#include "RibbonBar.h"

#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Artwork.h"
#include "KitDpi.h"

namespace {

// Each tick sends the parent one message per command, so its update handlers have to be quick.
constexpr int kUpdateIntervalMs = 100;
constexpr int kSmallRows = 3;

// A large button's label on two lines, broken at the space nearest its middle.
QString TwoLineLabel(const QString& label)
{
    // For "Go to Date" the middle is 5 and the spaces are at 2 and 5, so it breaks into "Go to"
    // and "Date". On a tie the earlier space stays. A label without a space gets an empty second
    // line, which keeps all large buttons equally tall in text.
    int best = -1;
    for (int i = 0; i < label.size(); ++i)
        if (label[i] == u' ' && (best < 0 || std::abs(i - label.size() / 2) < std::abs(best - label.size() / 2)))
            best = i;
    if (best < 0)
        return label + u'\n';
    QString broken = label;
    broken[best] = u'\n';
    return broken;
}

// Keeps a tool button in step with the command's action: enabled, checked, clicked.
void BindToAction(QToolButton* button, QAction* action)
{
    auto sync = [button, action] {
        button->setEnabled(action->isEnabled());
        button->setCheckable(action->isCheckable());
        button->setChecked(action->isChecked());
    };
    // This makes no loop: `clicked` comes from a click, not from the setChecked call in sync.
    QObject::connect(action, &QAction::changed, button, sync);
    QObject::connect(button, &QToolButton::clicked, action, [action] { action->trigger(); });
    // The action may already exist with a state of its own, made for another button or menu, so
    // the new button copies it at once.
    sync();
}

} // namespace

CBCGPRibbonButton::CBCGPRibbonButton(UINT nID, const CString& label, int smallImage, int largeImage)
    : m_nID(nID), m_strText(label), m_nSmallImage(smallImage), m_nLargeImage(largeImage)
{
}

void CBCGPRibbonButton::SetMenu(std::vector<RibbonMenuItem> items, bool rightAlign)
{
    m_menu = std::move(items);
    m_bRightAlign = rightAlign;
}

CBCGPRibbonButton* CBCGPRibbonPanel::Add(CBCGPRibbonButton* button)
{
    m_elements.emplace_back(button);
    return button;
}

CBCGPRibbonPanel* CBCGPRibbonCategory::AddPanel(const CString& label, int panelImage)
{
    // Each panel has its own allocation, so the returned pointer stays valid when the vector
    // grows.
    m_panels.push_back(std::make_unique<CBCGPRibbonPanel>(label, panelImage));
    return m_panels.back().get();
}

CBCGPRibbonBar::CBCGPRibbonBar() = default;

CBCGPRibbonBar::~CBCGPRibbonBar()
{
    // The timer's callback uses this object, so the timer goes first, before the other members are
    // destroyed.
    m_updateTimer.reset();
}

bool CBCGPRibbonBar::Create(CWnd* parent, UINT id)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("KitRibbonBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabRow = new QWidget;
    tabRow->setObjectName(QStringLiteral("KitTabRow"));
    tabRow->setAttribute(Qt::WA_StyledBackground);
    m_pTabRow = new QHBoxLayout(tabRow);
    m_pTabRow->setContentsMargins(0, 0, 4, 0);
    m_pTabRow->setSpacing(1);
    m_pPages = new QStackedWidget;
    column->addWidget(tabRow);
    column->addWidget(m_pPages);
    AttachWidget(bar, parent, id);
    m_updateTimer = std::make_unique<QTimer>();
    m_updateTimer->setInterval(kUpdateIntervalMs);
    QObject::connect(m_updateTimer.get(), &QTimer::timeout, [this] { UpdateCommands(); });
    m_updateTimer->start();
    return true;
}

void CBCGPRibbonBar::SetApplicationButton(const QPixmap& picture, const CString& label, const CString& description)
{
    m_bHasAppButton = true;
    m_appPicture = picture;
    m_strAppDescription = description;
    SetApplicationButtonLabel(label);
}

void CBCGPRibbonBar::SetApplicationButtonLabel(const CString& label)
{
    // The label is stored even when there is no button yet; BuildTabRow calls this again to apply
    // it once the button exists.
    m_strAppLabel = label;
    if (m_pAppButton) {
        m_pAppButton->setText(label.q());
        // Without a label the button shows its picture instead.
        m_pAppButton->setToolButtonStyle(label.IsEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    }
}

CBCGPRibbonMainPanel* CBCGPRibbonBar::AddMainCategory(const CString& label, UINT smallImages, UINT largeImages)
{
    // A second call deletes the earlier panel, and pointers to it become invalid.
    m_pMainPanel = std::make_unique<CBCGPRibbonMainPanel>(label, -1);
    m_nMainSmallImages = smallImages;
    m_nMainLargeImages = largeImages;
    return m_pMainPanel.get();
}

CBCGPRibbonCategory* CBCGPRibbonBar::AddCategory(const CString& name, UINT smallImages, UINT largeImages)
{
    m_categories.push_back(std::make_unique<CBCGPRibbonCategory>(name, smallImages, largeImages));
    return m_categories.back().get();
}

CBCGPRibbonCategory* CBCGPRibbonBar::GetCategory(int index) const
{
    return index >= 0 && index < GetCategoryCount() ? m_categories[index].get() : nullptr;
}

bool CBCGPRibbonBar::SetActiveCategory(CBCGPRibbonCategory* category)
{
    for (int i = 0; i < GetCategoryCount(); ++i)
        if (m_categories[i].get() == category) {
            ShowCategory(i);
            return true;
        }
    return false;
}

void CBCGPRibbonBar::ShowCategory(int index)
{
    // Before the layout is built there are no pages or tabs, so only the index is remembered and
    // RecalcLayout shows that category later.
    m_nActive = index;
    if (m_pPages && index < m_pPages->count())
        m_pPages->setCurrentIndex(index);
    // The active tab is set too: clicking it has just toggled it off, and this checks it again.
    for (int i = 0; i < static_cast<int>(m_tabs.size()); ++i)
        m_tabs[i]->setChecked(i == index);
}

void CBCGPRibbonBar::AddToTabs(CBCGPRibbonButton* button)
{
    m_tabButtons.emplace_back(button);
}

QAction* CBCGPRibbonBar::ActionFor(UINT id, const CString& label, const QIcon& icon)
{
    // The first caller for an id settles the action's text and icon; later labels and icons for
    // that id are ignored. As the tab row is built before the pages, an entry of the main menu
    // wins over a ribbon button with the same id.
    QAction*& action = m_actions[id];
    if (!action) {
        action = new QAction(label.q(), Widget());
        if (!icon.isNull())
            action->setIcon(icon);
        QObject::connect(action, &QAction::triggered, action, [this, id] {
            if (IsWindow(m_pParent))
                m_pParent->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0));
        });
    }
    return action;
}

QAction* CBCGPRibbonBar::GetCommandAction(UINT id) const
{
    // Actions are made while RecalcLayout builds the widgets, so before that an id finds nothing
    // here.
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

std::vector<UINT> CBCGPRibbonBar::GetCommandIds() const
{
    std::vector<UINT> ids;
    for (const auto& [id, action] : m_actions)
        ids.push_back(id);
    return ids;
}

QMenu* CBCGPRibbonBar::MenuFor(const std::vector<RibbonMenuItem>& items)
{
    auto* menu = new QMenu(Widget());
    menu->setObjectName(QStringLiteral("KitMenu"));
    // The entries are the shared actions, so a command disabled or checked on a button looks the
    // same in the menu.
    for (const RibbonMenuItem& item : items)
        menu->addAction(ActionFor(item.id, item.label, QIcon()));
    return menu;
}

QToolButton* CBCGPRibbonBar::MakeButton(const CBCGPRibbonButton& element, const CBCGPRibbonCategory& category)
{
    auto* button = new QToolButton;
    const bool large = !element.IsSmall();
    // 32 and 16 pixel pictures at 100 percent, grown with the DPI scale.
    const int scale = GetDpiScale(Widget());
    // At 125 percent these are 40 and 20 pixels, at 150 percent 48 and 24.
    const QSize largeIcon(32 * scale / 100, 32 * scale / 100), smallIcon(16 * scale / 100, 16 * scale / 100);
    const QIcon icon = ImageStripIcon(category.GetImageStrip(large), element.GetImage(large));
    QString label = element.GetText().q();
    // The arrow is added before the label is split, so a one-word label with a menu breaks at this
    // space and has its arrow on the second line.
    if (!element.GetMenuItems().empty())
        label += QStringLiteral(" \u25BE");
    button->setIcon(icon);
    button->setAutoRaise(true);
    if (large) {
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(largeIcon);
        button->setText(TwoLineLabel(label));
        button->setMinimumWidth(button->fontMetrics().height() * 3);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(smallIcon);
        button->setText(label);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QString tip = element.GetToolTipText().IsEmpty() ? element.GetText().q() : element.GetToolTipText().q();
    if (!element.GetDescription().IsEmpty())
        tip += QStringLiteral("\n") + element.GetDescription().q();
    // Ampersands mark the access key in button and menu text; a tooltip would show them as they
    // are.
    button->setToolTip(tip.remove(u'&'));
    if (!element.GetMenuItems().empty()) {
        button->setMenu(MenuFor(element.GetMenuItems()));
        button->setPopupMode(QToolButton::InstantPopup);
    }
    // An element with id 0 has no action, so the parent is not asked about it and the button keeps
    // its initial enabled state.
    if (element.GetID() != 0)
        BindToAction(button, ActionFor(element.GetID(), element.GetText(), icon));
    return button;
}

void CBCGPRibbonBar::BuildCategory(CBCGPRibbonCategory& category)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("KitCategory"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 3, 4, 2);
    row->setSpacing(2);
    // Also sets the page height below: with a 15 pixel line at 125 percent it is 40 + 45 + 22 =
    // 107 pixels.
    const int lineHeight = page->fontMetrics().height();
    for (const auto& panelPtr : category.GetPanels()) {
        const CBCGPRibbonPanel& panel = *panelPtr;
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("KitPanel"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(2, 0, 2, 0);
        column->setSpacing(1);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(2);
        QVBoxLayout* smallColumn = nullptr;
        int smallCount = 0;
        for (const auto& element : panel.GetElements()) {
            QToolButton* button = MakeButton(*element, category);
            if (!element->IsSmall()) {
                smallColumn = nullptr;
                buttons->addWidget(button);
                continue;
            }
            // Small buttons stack in columns of three, and a large button closes the current
            // column. Four small, one large and one small give columns of three and one, the large
            // button, then a new column of one.
            if (!smallColumn || smallCount == kSmallRows) {
                smallColumn = new QVBoxLayout;
                smallColumn->setSpacing(0);
                buttons->addLayout(smallColumn);
                smallCount = 0;
            }
            smallColumn->addWidget(button);
            ++smallCount;
        }
        column->addLayout(buttons, 1);
        auto* label = new QLabel(panel.GetName().q());
        label->setObjectName(QStringLiteral("KitPanelLabel"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        column->addWidget(label);
        row->addWidget(box);
        auto* separator = new QFrame;
        separator->setObjectName(QStringLiteral("KitPanelSeparator"));
        separator->setFixedWidth(1);
        separator->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(separator);
    }
    row->addStretch(1);
    // Large buttons: a 32 pixel picture and two lines of label; the panel's name below.
    page->setFixedHeight(32 * GetDpiScale(Widget()) / 100 + lineHeight * 3 + 22);
    // Pages are added in category order, because ShowCategory uses one index for the category, its
    // page and its tab.
    m_pPages->addWidget(page);
}

void CBCGPRibbonBar::BuildTabRow()
{
    if (m_bHasAppButton) {
        m_pAppButton = new QToolButton;
        m_pAppButton->setObjectName(QStringLiteral("KitAppButton"));
        m_pAppButton->setIcon(QIcon(m_appPicture));
        m_pAppButton->setToolTip(m_strAppDescription.q());
        SetApplicationButtonLabel(m_strAppLabel);
        if (m_pMainPanel) {
            auto* menu = new QMenu(Widget());
            menu->setObjectName(QStringLiteral("KitMenu"));
            for (const auto& element : m_pMainPanel->GetElements())
                menu->addAction(ActionFor(element->GetID(), element->GetText(),
                                          ImageStripIcon(m_nMainSmallImages, element->GetImage(false))));
            m_pAppButton->setMenu(menu);
            m_pAppButton->setPopupMode(QToolButton::InstantPopup);
        }
        m_pTabRow->addWidget(m_pAppButton);
    }
    for (int i = 0; i < GetCategoryCount(); ++i) {
        auto* tab = new QToolButton;
        tab->setText(m_categories[i]->GetName().q());
        tab->setCheckable(true);
        QObject::connect(tab, &QToolButton::clicked, tab, [this, i] { ShowCategory(i); });
        m_tabs.push_back(tab);
        m_pTabRow->addWidget(tab, 0, Qt::AlignBottom);
    }
    m_pTabRow->addStretch(1);
    for (const auto& element : m_tabButtons) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("KitTabRowButton"));
        button->setText(element->GetText().q() + QStringLiteral(" \u25BE"));
        QString tip = element->GetToolTipText().q();
        if (!element->GetDescription().IsEmpty())
            tip += QStringLiteral("\n") + element->GetDescription().q();
        button->setToolTip(tip);
        if (!element->GetMenuItems().empty()) {
            QMenu* menu = MenuFor(element->GetMenuItems());
            const bool right = element->IsMenuRightAligned();
            QObject::connect(button, &QToolButton::clicked, button, [button, menu, right] {
                // The menu opens under the button, with left edges in line or, if right-aligned,
                // right edges: a menu 120 wide under a button 40 wide starts 80 pixels further
                // left.
                const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
                menu->popup(right ? below + QPoint(button->width() - menu->sizeHint().width(), 0) : below);
            });
        }
        if (element->GetID() != 0) {
            // The button's own command only says whether it is enabled.
            QAction* action = ActionFor(element->GetID(), element->GetText(), QIcon());
            QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
        }
        m_pTabRow->addWidget(button, 0, Qt::AlignBottom);
    }
}

void CBCGPRibbonBar::RecalcLayout()
{
    // The widgets are built once. After that a call returns here, so categories, panels or buttons
    // added later do not appear.
    if (!m_pPages || !m_tabs.empty() || m_pPages->count() != 0)
        return;
    BuildTabRow();
    for (const auto& category : m_categories)
        BuildCategory(*category);
    ShowCategory(m_nActive >= 0 ? m_nActive : 0);
    // Asks for the states at once, so that the bar does not show default states until the next
    // timer tick.
    UpdateCommands();
}

void CBCGPRibbonBar::UpdateCommands()
{
    if (!IsWindow(m_pParent))
        return;
    for (const auto& [id, action] : m_actions) {
        // The parent fills this local object through the pointer; that works because SendMessage
        // returns only after the message is handled. What the parent leaves unset keeps its
        // earlier state in the action.
        CCmdUI state(id);
        m_pParent->SendMessage(WM_IDLEUPDATECMDUI, 0, reinterpret_cast<LPARAM>(&state));
        if (state.m_bEnableChanged)
            action->setEnabled(state.m_bEnabled);
        if (state.m_bCheckChanged) {
            // A command becomes checkable when the parent first reports a check state, and stays
            // so. This comes before setChecked, as an action that is not checkable shows no check.
            // Any value other than 0 counts as checked.
            action->setCheckable(true);
            action->setChecked(state.m_nCheck != 0);
        }
    }
}
