#include "RibbonStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include "Controls.h"

void CBCGPBaseRibbonElement::SetVisible(bool visible)
{
    m_bVisible = visible;
    if (m_pWidget)
        m_pWidget->setVisible(visible);
}

CBCGPRibbonStatusBarPane::CBCGPRibbonStatusBarPane(UINT id, const CString& text, bool isStatic, const QIcon& icon,
                                                   const CString& textForWidth)
    : CBCGPBaseRibbonElement(id), m_strText(text), m_strWidthText(textForWidth), m_bStatic(isStatic), m_icon(icon)
{
}

QWidget* CBCGPRibbonStatusBarPane::CreateWidget(CBCGPRibbonStatusBar& bar)
{
    if (m_bStatic && m_icon.isNull()) {
        // Static text: left-aligned in its width, never pressed.
        auto* label = new QLabel(m_strText.q());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (!m_strWidthText.IsEmpty())
            label->setFixedWidth(label->fontMetrics().horizontalAdvance(m_strWidthText.q()) + 16);
        return label;
    }
    auto* button = new QToolButton;
    button->setToolButtonStyle(m_icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    button->setIcon(m_icon);
    button->setIconSize(QSize(16, 16));
    button->setText(m_strText.q());
    button->setAutoRaise(true);
    if (!m_strWidthText.IsEmpty())
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(m_strWidthText.q()) + 16);
    if (m_bStatic) {
        // A static pane with an icon: never pressed.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        button->setCursor(Qt::PointingHandCursor);
        const UINT id = GetID();
        QObject::connect(button, &QToolButton::clicked, button, [&bar, id] { bar.OnPaneClicked(id); });
    }
    return button;
}

void CBCGPRibbonStatusBarPane::SetText(const CString& text)
{
    m_strText = text;
    if (auto* label = qobject_cast<QLabel*>(m_pWidget))
        label->setText(text.q());
    else if (auto* button = qobject_cast<QToolButton*>(m_pWidget))
        button->setText(text.q());
}

CBCGPRibbonProgressBar::CBCGPRibbonProgressBar(UINT id, int width, int height)
    : CBCGPBaseRibbonElement(id), m_nWidth(width), m_nHeight(height)
{
}

QWidget* CBCGPRibbonProgressBar::CreateWidget(CBCGPRibbonStatusBar&)
{
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setFixedWidth(m_nWidth);
    bar->setMaximumHeight(m_nHeight);
    m_pWidget = bar;
    Sync();
    return bar;
}

void CBCGPRibbonProgressBar::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = std::max(lower, upper);
    Sync();
}

void CBCGPRibbonProgressBar::SetPos(int pos)
{
    m_nPos = std::clamp(pos, m_nLower, m_nUpper);
    Sync();
}

void CBCGPRibbonProgressBar::Sync()
{
    if (auto* bar = static_cast<QProgressBar*>(m_pWidget))
        ShowProgressValue(*bar, m_nLower, m_nUpper, m_nPos);
}

bool CBCGPRibbonStatusBar::Create(CWnd* parent, UINT id)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("KitStatusBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(6);
    m_pLeft = new QHBoxLayout;
    m_pRight = new QHBoxLayout;
    row->addLayout(m_pLeft);
    row->addStretch(1);
    row->addLayout(m_pRight);
    bar->setFixedHeight(bar->fontMetrics().height() + 10);
    AttachWidget(bar, parent, id);
    return true;
}

void CBCGPRibbonStatusBar::Add(CBCGPBaseRibbonElement* element, const CString& label, bool visible, bool extended)
{
    m_elements.emplace_back(element);
    element->m_pWidget = element->CreateWidget(*this);
    element->m_pWidget->setAccessibleName(label.q());
    (extended ? m_pRight : m_pLeft)->addWidget(element->m_pWidget);
    element->SetVisible(visible);
}

void CBCGPRibbonStatusBar::AddElement(CBCGPBaseRibbonElement* element, const CString& label, bool visible)
{
    Add(element, label, visible, false);
}

void CBCGPRibbonStatusBar::AddExtendedElement(CBCGPBaseRibbonElement* element, const CString& label, bool visible)
{
    Add(element, label, visible, true);
}

CBCGPBaseRibbonElement* CBCGPRibbonStatusBar::FindByID(UINT id) const
{
    for (const auto& element : m_elements)
        if (element->GetID() == id)
            return element.get();
    return nullptr;
}

void CBCGPRibbonStatusBar::RecalcLayout()
{
    if (QWidget* bar = Widget())
        bar->updateGeometry();
}

void CBCGPRibbonStatusBar::OnPaneClicked(UINT id)
{
    if (IsWindow(m_pParent))
        m_pParent->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0));
}
