#pragma once
// The note preview: a modal, resizable dialog that shows one sticky note's body, formatted or plain,
// on the note's colour. It shares the previews' key and mouse filter; only its close box closes it.
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>

#include "PreviewDialogs.h"
#include "PreviewJobHost.h"

class CNotesPreviewDlg : public CPreviewFilterDlg {
public:
    static constexpr UINT IDD = 315;
    static constexpr UINT IDC_BODY = 1208;

    // `previews` give the temporary folder of the body file and the legacy code page; without them
    // the preview shows an empty text on the note's colour.
    explicit CNotesPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent = nullptr);
    ~CNotesPreviewDlg() override;

    BOOL OnInitDialog() override;

    // Set by the opener before the dialog runs.
    CString m_strBody;
    int32_t m_nColor = 0;

    CRichEditCtrl m_richBody;

protected:
    void CreateControls() override;

private:
    // Keeps the body's distance to the dialog's right and bottom edges as the dialog is resized.
    void AnchorBody();

    std::optional<PreviewRecords> m_previews;
    std::unique_ptr<QObject> m_pResize;
};
