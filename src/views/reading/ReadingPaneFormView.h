#pragma once
// The reading pane: the lower or right-hand view of the mail page. It shows one mail that the frame
// sends with WM_SHOW_ITEM (Subject, From, To and Cc lines, the body, the attachments) and empties
// itself on WM_CLEAR_READING_PANE. It keeps only the attachment names and paths it lists.
#include <QColor>
#include <memory>
#include <optional>
#include <vector>

#include "Controls.h"
#include "PreviewJobHost.h"
#include "ReadingBody.h"
#include "ReadingControls.h"

class CReadingPaneFormView : public CWidgetWnd {
public:
    // `previews` give the temporary folder of the bodies, the message box of the attachments and the
    // record where the pane makes itself known; without them the pane shows the lines only.
    CReadingPaneFormView() = default;
    explicit CReadingPaneFormView(std::optional<PreviewRecords> previews) : m_previews(previews) {}
    ~CReadingPaneFormView() override;

    // Makes the view (template 120) as a child of `parent`, then its initial update.
    bool Create(CWnd* parent, UINT id);
    void OnInitialUpdate();

    LRESULT ShowItemInReadingPane(WPARAM wParam, LPARAM lParam);
    LRESULT ClearReadingPane(WPARAM wParam = 0, LPARAM lParam = 0);
    void OnAttachmentDblClk();
    // Places the body under the attachment list and widens the four lines to the view's edge. A
    // pane too short to show the body under the header as its template places it (a large scale on
    // a small screen) sets the header's shown rows one under the other at the height of a line, and
    // a shorter one two to a row, so that the body keeps a few lines.
    void Layout();
    // Ctrl+A and Ctrl+C (and the keypad's 1 and 3 with Ctrl) do nothing in the pane.
    BOOL PreTranslateMessage(MSG* pMsg);

    QColor m_crBackground{0xFF, 0xFF, 0xFF};
    std::vector<CString> m_arrAttachmentNames;
    std::vector<CString> m_arrAttachmentPaths;
    std::vector<AttachmentContentRef> m_arrAttachmentRefs;
    CExplorer2 m_wndBrowser;
    CListCtrlHiddenSB m_listAttachments;
    CRichEditCtrl m_richBody;
    CEdit m_editSubject, m_editFrom, m_editTo, m_editCc;
    CStatic m_labelSubject, m_labelFrom, m_labelTo, m_labelCc, m_labelAttachments;
    AttachmentIconTable m_icons;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    reading::BodyArea Body();
    void OnAttachmentMenu(const QPoint& at);

    // A row of the header: its label and its field where the template places them.
    struct HeaderRow {
        CStatic* label;
        CWnd* field;
        QRect labelRect, fieldRect;
    };
    std::vector<HeaderRow> m_headerRows; // Subject, From, To, Cc, Attachments

    // The steps of Layout. Whether the shown row `i` shares its row with the next (a paired compact
    // header; never the attachments).
    bool PairsWithNext(const std::vector<const HeaderRow*>& shown, size_t i, bool paired) const;
    // Places a row's label and field, the field reaching to `right`.
    void PlaceHeaderRow(const HeaderRow& row, QRect labelRect, QRect fieldRect, int right);
    void SetHeaderLinesCompact(bool compact);
    // Lays the shown rows out one line high (two to a row when paired) from the top; the bottom of
    // the last.
    int LayOutCompactHeader(const std::vector<const HeaderRow*>& shown, bool paired, int width, int margin,
                            int rowHeight);

    std::optional<PreviewRecords> m_previews;
    std::unique_ptr<QObject> m_pEvents; // resize and key filter
};
