/*
 * Wraps Qt widgets so that they act like Windows controls, set up by style bits and reporting to
 * their parent by notification codes. Most Create methods build a widget, hand it to AttachWidget
 * with the parent and id, then let Place set its rectangle and visibility. From then on user input
 * runs from a Qt signal or event to NotifyParent, while the program's text runs from m_strText
 * through ApplyText to the widget. The progress bar instead mirrors values kept by its base class,
 * and the tooltips have no widget of their own but set the tips of other windows' widgets.
 */
#include "Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTimer>

namespace {

// The Create methods call this after the parent has been handed on, since a QWidget made visible
// without a parent opens as a window of its own.
void Place(QWidget* widget, const QRect& rect, DWORD style)
{
    widget->setGeometry(rect);
    widget->setVisible((style & WS_VISIBLE) != 0);
}

} // namespace

// --- CStatic -----------------------------------------------------------------------------------

class StaticLabel : public QLabel {
public:
    StaticLabel(CStatic* owner, bool notify) : m_owner(owner), m_notify(notify) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        // A click counts only when the left button is let go inside the label, so dragging off it
        // before the release cancels the click.
        if (m_notify && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_owner->NotifyParent(STN_CLICKED);
    }

private:
    CStatic* m_owner;
    bool m_notify;
};

bool CStatic::Create(const CString& text, DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* label = new StaticLabel(this, (style & SS_NOTIFY) != 0);
    // The low bits of the style are one number, not separate flags, so they are masked and
    // compared whole. A picture gets no word wrap.
    label->setWordWrap((style & 0xF) != SS_BITMAP);
    label->setAlignment((style & 0x3) == SS_CENTER ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    m_strText = text;
    AttachWidget(label, parent, id);
    Place(label, rect, style);
    return true;
}

void CStatic::ApplyText()
{
    // A QLabel shows either a text or a picture, and setText would throw the picture away. The new
    // text still stays in m_strText.
    if (auto* label = static_cast<QLabel*>(Widget()); label && m_picture.isNull())
        label->setText(m_strText.q());
}

void CStatic::SetBitmap(const QPixmap& picture)
{
    // Kept even when there is no widget, because ApplyText looks at it to decide whether text may
    // be shown.
    m_picture = picture;
    if (auto* label = static_cast<QLabel*>(Widget())) {
        label->setPixmap(picture);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
}

void CStatic::SetTextLook(const QColor& color, bool underline)
{
    QWidget* label = Widget();
    if (!label)
        return;
    QFont font = label->font();
    font.setUnderline(underline);
    label->setFont(font);
    // The sheet is replaced whole, so an invalid colour removes one set earlier. Pure red gives
    // "color: #ff0000;"; an alpha value is not carried over.
    label->setStyleSheet(color.isValid() ? QStringLiteral("color: %1;").arg(color.name()) : QString());
}

void CStatic::SetCursor(Qt::CursorShape shape)
{
    if (QWidget* label = Widget())
        label->setCursor(shape);
}

// --- CButton -----------------------------------------------------------------------------------

namespace {

// A button whose owner paints it.
class OwnerDrawButton : public QPushButton {
public:
    explicit OwnerDrawButton(CButton* owner) : m_owner(owner) { setFlat(true); }

protected:
    // The base class is not called, so nothing is painted but what DrawItem draws. The painter and
    // the item live on the stack: DrawItem must not keep pointers to them.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        DRAWITEMSTRUCT item;
        item.pDC = &painter;
        item.rcItem = rect();
        // The states are bits that add up: a button held down with the focus gives ODS_SELECTED |
        // ODS_FOCUS.
        item.itemState = (isDown() ? ODS_SELECTED : 0) | (isEnabled() ? 0 : ODS_DISABLED) | (hasFocus() ? ODS_FOCUS : 0);
        m_owner->DrawItem(&item);
    }

private:
    CButton* m_owner;
};

} // namespace

bool CButton::Create(const CString& text, DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    // Stored before the widget is attached, because ApplyText reads it to keep the text off an
    // owner-drawn button.
    m_dwStyle = style;
    if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
        // A frame round a group of controls, with its text as the title.
        auto* group = new QGroupBox;
        m_strText = text;
        AttachWidget(group, parent, id);
        // The controls inside the frame are its siblings, not its children. At the bottom of the
        // stack it neither covers those made before it nor takes their clicks.
        group->lower();
        Place(group, rect, style);
        return true;
    }
    QAbstractButton* button = nullptr;
    switch (style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
        button = new QCheckBox;
        break;
    case BS_OWNERDRAW:
        button = new OwnerDrawButton(this);
        break;
    case BS_AUTORADIOBUTTON:
        button = CreateRadio(parent, style);
        break;
    default: {
        auto* push = new QPushButton;
        push->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
        // would then take Enter from the real default button.
        push->setAutoDefault(false);
        button = push;
        break;
    }
    }
    m_strText = text;
    AttachWidget(button, parent, id);
    // With the button as context object the connection ends when the button is destroyed. The
    // check state is settled before NotifyParent, so a parent that calls GetCheck in its handler
    // reads the new state.
    QObject::connect(button, &QAbstractButton::clicked, button, [this, button] {
        if (qobject_cast<QRadioButton*>(button))
            SetCheck(BST_CHECKED); // a click never clears a radio button
        NotifyParent(BN_CLICKED);
    });
    Place(button, rect, style);
    return true;
}

namespace {
// Names of Qt dynamic properties that differ only in the final letter: the first sits on each
// radio and holds its group number, the second sits on the window and holds the latest number
// given out.
const char* const kRadioGroup = "quorvanRadioGroup";
const char* const kRadioGroupCount = "quorvanRadioGroups";
} // namespace

// Four radios made in a new window with WS_GROUP on the first and third get the groups 1, 1, 2, 2.
// SetCheck later compares these numbers, so the order of creation decides who belongs together.
QAbstractButton* CButton::CreateRadio(CWnd* parent, DWORD style)
{
    // The window keeps the number of its latest group; a radio without WS_GROUP joins it.
    QWidget* owner = GetWidget(parent);
    // An unset property reads as 0, which means no group yet: the first radio then opens group 1
    // even without WS_GROUP.
    int group = owner ? owner->property(kRadioGroupCount).toInt() : 0;
    if ((style & WS_GROUP) || group == 0) {
        ++group;
        if (owner)
            owner->setProperty(kRadioGroupCount, group);
    }
    auto* radio = new QRadioButton;
    radio->setAutoExclusive(false); // the groups are the program's, not one per window
    radio->setProperty(kRadioGroup, group);
    return radio;
}

void CButton::ApplyText()
{
    // Must come first: a QGroupBox is no QAbstractButton, so the static_cast below would be wrong
    // for it.
    if (auto* group = qobject_cast<QGroupBox*>(Widget())) {
        group->setTitle(m_strText.q());
        return;
    }
    // An owner-drawn button gets no Qt text; its DrawItem can take the text from m_strText.
    if (auto* button = static_cast<QAbstractButton*>(Widget()); button && (m_dwStyle & BS_TYPEMASK) != BS_OWNERDRAW)
        button->setText(m_strText.q());
}

int CButton::GetCheck() const
{
    // The cast gives null for a group box or before Create, and both then count as unchecked, as
    // does a plain push button.
    auto* box = qobject_cast<QAbstractButton*>(Widget());
    return box && box->isCheckable() && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check)
{
    auto* box = qobject_cast<QAbstractButton*>(Widget());
    if (!box || !box->isCheckable())
        return;
    // setChecked does not emit clicked, so a check set by the program sends no BN_CLICKED to the
    // parent.
    box->setChecked(check == BST_CHECKED);
    // Checking a radio clears the others of its group.
    if (auto* radio = qobject_cast<QRadioButton*>(box); radio && check == BST_CHECKED && radio->parentWidget()) {
        const QVariant group = radio->property(kRadioGroup);
        // Group numbers are counted per window and repeat in others, so only direct children of
        // the same parent are compared.
        for (QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
            if (other != radio && other->property(kRadioGroup) == group)
                other->setChecked(false);
        }
    }
}

void CButton::SetIcon(const QIcon& icon, const QSize& size)
{
    if (auto* button = static_cast<QAbstractButton*>(Widget())) {
        button->setIcon(icon);
        button->setIconSize(size);
    }
}

void CButton::SetDefault(bool isDefault)
{
    if (auto* push = qobject_cast<QPushButton*>(Widget()))
        push->setDefault(isDefault);
}

void CButton::DrawItem(DRAWITEMSTRUCT* pDrawItem)
{
    // Without a drawing of its own the button shows its text on the style's face.
    QStyleOptionButton option;
    // Takes the palette, font and state from the widget; the rectangle is then replaced by the one
    // in the item. The widget must exist here.
    option.initFrom(Widget());
    option.rect = pDrawItem->rcItem;
    option.text = m_strText.q();
    Widget()->style()->drawControl(QStyle::CE_PushButton, &option, pDrawItem->pDC, Widget());
}

void CBitmapButton::SizeToContent(const QSize& size)
{
    if (QWidget* button = Widget())
        button->resize(size);
}

// --- CEdit -------------------------------------------------------------------------------------

bool CEdit::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    QWidget* edit = nullptr;
    if (style & ES_MULTILINE) {
        auto* text = new QPlainTextEdit;
        text->setReadOnly(style & ES_READONLY);
        // textChanged also fires for text set by the program, so ApplyText raises m_bUpdating to
        // keep that from counting as user input. The one-line edit needs no such check, as
        // textEdited comes only from the user.
        QObject::connect(text, &QPlainTextEdit::textChanged, text, [this, text] {
            if (m_bUpdating)
                return;
            QString value = text->toPlainText();
            // QPlainTextEdit has no maximum length, so the limit is applied after the fact: with a
            // limit of 5, pasting "abcdefg" into an empty edit leaves "abcde".
            if (m_nLimit && value.size() > static_cast<qsizetype>(m_nLimit)) {
                value.truncate(m_nLimit);
                // Without the blocker setPlainText would emit textChanged again and run this
                // handler inside itself.
                const QSignalBlocker block(text);
                text->setPlainText(value);
                // setPlainText puts the cursor at the start; the user goes on typing at the end.
                text->moveCursor(QTextCursor::End);
            }
            m_strText = value;
            NotifyParent(EN_CHANGE);
        });
        edit = text;
    } else {
        auto* line = new QLineEdit;
        line->setReadOnly(style & ES_READONLY);
        if (style & ES_PASSWORD)
            line->setEchoMode(QLineEdit::Password);
        QObject::connect(line, &QLineEdit::textEdited, line, [this](const QString& value) {
            m_strText = value;
            NotifyParent(EN_CHANGE);
        });
        edit = line;
    }
    AttachWidget(edit, parent, id);
    Place(edit, rect, style);
    return true;
}

void CEdit::SetLimitText(UINT nMax)
{
    m_nLimit = nMax;
    // 32767 is QLineEdit's own default maximum, so 0 restores it. A multi-line edit is held to
    // m_nLimit by its textChanged handler instead.
    if (auto* line = qobject_cast<QLineEdit*>(Widget()))
        line->setMaxLength(nMax ? static_cast<int>(nMax) : 32767);
    // Text already stored may be longer than the new limit; setMaxLength shortens only what the
    // line shows, not m_strText.
    if (nMax && m_strText.GetLength() > static_cast<int>(nMax))
        SetWindowText(CString(m_strText.q().left(nMax)));
}

void CEdit::SetReadOnly(bool readOnly)
{
    if (auto* line = qobject_cast<QLineEdit*>(Widget()))
        line->setReadOnly(readOnly);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(Widget()))
        text->setReadOnly(readOnly);
}

LRESULT CEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Text set by the program keeps to the limit as typed text does.
    if (message == WM_SETTEXT && lParam && m_nLimit) {
        // For WM_SETTEXT lParam carries the address of a CString, not of a character array.
        const CString& text = *reinterpret_cast<const CString*>(lParam);
        if (text.GetLength() > static_cast<int>(m_nLimit)) {
            // A local copy, so its address is good only until the base call returns; the sender's
            // text stays unchanged.
            const CString cut(text.q().left(m_nLimit));
            return CWidgetWnd::WindowProc(message, wParam, reinterpret_cast<LPARAM>(&cut));
        }
    }
    return CWidgetWnd::WindowProc(message, wParam, lParam);
}

void CEdit::ApplyText()
{
    // Qt runs the textChanged handler inside setPlainText, so the flag need only be up for the
    // length of the call. Without it the parent would get EN_CHANGE for the program's own text.
    m_bUpdating = true;
    if (auto* line = qobject_cast<QLineEdit*>(Widget()))
        line->setText(m_strText.q());
    else if (auto* text = qobject_cast<QPlainTextEdit*>(Widget()))
        text->setPlainText(m_strText.q());
    m_bUpdating = false;
}

// --- CComboBox ---------------------------------------------------------------------------------

namespace {
// Null before Create, so callers test it first. The cast is unchecked: pass only a window whose
// widget is a QComboBox.
QComboBox* Combo(const CWidgetWnd* wnd)
{
    return static_cast<QComboBox*>(wnd->Widget());
}
} // namespace

bool CComboBox::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* combo = new QComboBox;
    AttachWidget(combo, parent, id);
    // activated comes only from a choice by the user, even of the item already selected; SetCurSel
    // sends no CBN_SELCHANGE.
    QObject::connect(combo, &QComboBox::activated, combo, [this] { NotifyParent(CBN_SELCHANGE); });
    Place(combo, rect, style);
    return true;
}

int CComboBox::AddString(const CString& text)
{
    if (!Combo(this))
        return CB_ERR;
    Combo(this)->addItem(text.q());
    return Combo(this)->count() - 1;
}

int CComboBox::InsertString(int index, const CString& text)
{
    if (!Combo(this))
        return CB_ERR;
    // An index out of range appends: with 3 items both -1 and 7 give 3. The place actually used is
    // returned.
    const int at = index < 0 || index > Combo(this)->count() ? Combo(this)->count() : index;
    Combo(this)->insertItem(at, text.q());
    return at;
}

int CComboBox::DeleteString(int index)
{
    if (!Combo(this) || index < 0 || index >= Combo(this)->count())
        return CB_ERR;
    Combo(this)->removeItem(index);
    return Combo(this)->count();
}

void CComboBox::ResetContent()
{
    if (Combo(this))
        Combo(this)->clear();
}

int CComboBox::GetCount() const
{
    return Combo(this) ? Combo(this)->count() : 0;
}

int CComboBox::GetCurSel() const
{
    return Combo(this) ? Combo(this)->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index)
{
    // -1 is allowed and clears the selection. It is also the value of CB_ERR, so the result does
    // not tell clearing from failure.
    if (!Combo(this) || index < -1 || index >= Combo(this)->count())
        return CB_ERR;
    Combo(this)->setCurrentIndex(index);
    return index;
}

CString CComboBox::GetLBText(int index) const
{
    return Combo(this) ? CString(Combo(this)->itemText(index)) : CString();
}

int CComboBox::FindStringExact(int start, const CString& text) const
{
    // `start` is the item before the first one searched: -1 searches the whole list, 2 begins at
    // item 3. The search does not wrap round to the top. Without a widget GetCount is 0, so the
    // loop body never touches a null combo.
    for (int i = std::max(start + 1, 0); i < GetCount(); ++i)
        if (Combo(this)->itemText(i).compare(text.q(), Qt::CaseInsensitive) == 0)
            return i;
    return CB_ERR;
}

void CComboBox::SetItemData(int index, uintptr_t data)
{
    // Stored as a 64-bit number, wide enough for a pointer. An item without data reads back as 0,
    // just like one whose data is 0.
    if (Combo(this))
        Combo(this)->setItemData(index, QVariant::fromValue<qulonglong>(data));
}

uintptr_t CComboBox::GetItemData(int index) const
{
    return Combo(this) ? static_cast<uintptr_t>(Combo(this)->itemData(index).toULongLong()) : 0;
}

// --- CProgressBarCtrl --------------------------------------------------------------------------

bool CProgressBarCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    // This class does not derive from CWidgetWnd, so it sets the parent, the widget and the
    // registration itself.
    auto* bar = new QProgressBar(GetWidget(parent));
    bar->setTextVisible(false);
    m_pParent = parent;
    SetWidgetObject(bar);
    if (auto* owner = dynamic_cast<CWidgetWnd*>(parent))
        owner->RegisterChild(id, this);
    Place(bar, rect, style);
    // Brings over a range and position set before the bar existed.
    Sync();
    return true;
}

void ShowProgressValue(QProgressBar& bar, int lower, int upper, int value)
{
    // std::clamp needs its bounds in order. A range of 10 to 5 becomes 10 to 10.
    upper = std::max(lower, upper);
    if (bar.minimum() != lower || bar.maximum() != upper)
        bar.setRange(lower, upper);
    value = std::clamp(value, lower, upper);
    // Leaves before updates are switched, as switching them on again would ask for a paint that
    // shows nothing new.
    if (bar.value() == value)
        return;
    const bool updates = bar.updatesEnabled();
    bar.setUpdatesEnabled(false);
    bar.setValue(value);
    // Puts back the former state rather than true, so a bar whose updates the caller had turned
    // off stays that way.
    bar.setUpdatesEnabled(updates); // enabled again, it asks for its paint
}

void CProgressBarCtrl::Sync()
{
    if (auto* bar = static_cast<QProgressBar*>(GetWidget(this)))
        ShowProgressValue(*bar, GetLower(), GetUpper(), GetPos());
}

LRESULT CProgressBarCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The base class goes first: it changes the range or position that Sync then reads.
    const LRESULT result = CProgressCtrl::WindowProc(message, wParam, lParam);
    switch (message) {
    case PBM_SETRANGE32:
    case PBM_SETPOS:
    case PBM_STEPIT:
        Sync();
        break;
    case WM_ENABLE:
        if (QWidget* bar = GetWidget(this))
            bar->setEnabled(wParam != 0);
        break;
    default:
        break;
    }
    return result;
}

// --- CAnimateCtrl ------------------------------------------------------------------------------

namespace {

// A ring of dots, one of them dark, that turns while the animation plays.
class TurningWheel : public QWidget {
public:
    TurningWheel()
    {
        // Ten steps of 80 ms make one turn in 0.8 seconds.
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % kDots;
            update();
        });
    }
    void SetPlaying(bool playing) { playing ? m_timer.start() : m_timer.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double side = std::min(width(), height());
        // The ring reaches 0.36 + 0.09 = 0.45 of the side from the centre, so it stays inside the
        // widget: 45 of the 50 pixels there are when the side is 100.
        const double radius = side * 0.36, dot = side * 0.09;
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor accent = palette().color(QPalette::Highlight);
        for (int i = 0; i < kDots; ++i) {
            QColor color = accent;
            // The dot at m_step is the faintest, at 0.15, and the one before it is solid. At step
            // 3 dot 3 gives 0 and dot 2 gives (2 - 3 + 10) % 10 = 9, so 0.15 + 0.85 = 1. Adding
            // kDots keeps the remainder from going negative.
            color.setAlphaF(0.15 + 0.85 * ((i - m_step + kDots) % kDots) / double(kDots - 1));
            painter.setBrush(color);
            painter.setPen(Qt::NoPen);
            // Each dot is drawn at the top of the ring; the turn of 36 degrees after it moves the
            // next one round.
            painter.drawEllipse(QPointF(0, -radius), dot, dot);
            painter.rotate(360.0 / kDots);
        }
    }

private:
    static constexpr int kDots = 10;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace

bool CAnimateCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* wheel = new TurningWheel;
    AttachWidget(wheel, parent, id);
    Place(wheel, rect, style);
    return true;
}

bool CAnimateCtrl::Open(UINT id)
{
    m_nOpenId = id;
    return id != 0;
}

bool CAnimateCtrl::Play(UINT, UINT, UINT)
{
    // Open must come first with an id other than 0. The frame range and repeat count are ignored:
    // the wheel turns until Stop.
    if (!IsOpen())
        return false;
    m_bPlaying = true;
    if (auto* wheel = static_cast<TurningWheel*>(Widget()))
        wheel->SetPlaying(true);
    return true;
}

bool CAnimateCtrl::Stop()
{
    m_bPlaying = false;
    if (auto* wheel = static_cast<TurningWheel*>(Widget()))
        wheel->SetPlaying(false);
    return true;
}

bool CAnimateCtrl::Close()
{
    // Stops the timer and the playing flag too, so a closed animation never reports that it plays.
    Stop();
    m_nOpenId = 0;
    return true;
}

// --- CToolTipCtrl ------------------------------------------------------------------------------

bool CToolTipCtrl::Create(CWnd*)
{
    m_bCreated = true;
    return true;
}

CToolTipCtrl::Tool* CToolTipCtrl::Find(CWnd* tool, UINT toolId)
{
    // A tool is known by window and id together. The pointer leads into m_tools and must not be
    // used after an entry is added or erased.
    for (Tool& entry : m_tools)
        if (entry.wnd == tool && entry.id == toolId)
            return &entry;
    return nullptr;
}

void CToolTipCtrl::Apply(const Tool& tool) const
{
    // IsWindow is asked before the widget is fetched, as an entry can outlast its window. A widget
    // holds one tip, so of two ids on the same window the one applied last shows.
    if (QWidget* widget = IsWindow(tool.wnd) ? GetWidget(tool.wnd) : nullptr)
        widget->setToolTip(m_bActive ? tool.text.q() : QString());
}

bool CToolTipCtrl::AddTool(CWnd* tool, const CString& text, UINT toolId)
{
    if (!m_bCreated || !tool)
        return false;
    // Adding a known tool replaces its text, which keeps each window and id pair single in the
    // list.
    if (Tool* existing = Find(tool, toolId)) {
        existing->text = text;
        Apply(*existing);
        return true;
    }
    m_tools.push_back({tool, toolId, text});
    Apply(m_tools.back());
    return true;
}

void CToolTipCtrl::UpdateTipText(const CString& text, CWnd* tool, UINT toolId)
{
    if (Tool* existing = Find(tool, toolId)) {
        existing->text = text;
        Apply(*existing);
    }
}

void CToolTipCtrl::DelTool(CWnd* tool, UINT toolId)
{
    if (Tool* existing = Find(tool, toolId)) {
        // Emptied and applied before the entry goes, or the widget would keep showing the old tip.
        existing->text.Empty();
        Apply(*existing);
        std::erase_if(m_tools, [&](const Tool& entry) { return entry.wnd == tool && entry.id == toolId; });
    }
}

void CToolTipCtrl::Activate(bool active)
{
    // Set before the loop because Apply reads it. The texts stay in m_tools while inactive, so
    // activating again brings them back.
    m_bActive = active;
    for (const Tool& tool : m_tools)
        Apply(tool);
}

CString CToolTipCtrl::GetText(CWnd* tool, UINT toolId) const
{
    // Returns the stored text even while the tips are inactive, and an empty one for an unknown
    // tool.
    for (const Tool& entry : m_tools)
        if (entry.wnd == tool && entry.id == toolId)
            return entry.text;
    return CString();
}
