#pragma once
// SaveFormat: what a save or an export writes. CMainFrame::m_nSaveFormat holds the number of one
// (-1 when nothing is saved: the preview road), and so do the stored settings, the save dialogs and
// pstscan's --format.
#include <cstdint>

enum class SaveFormat : int32_t {
    None = -1, // preview: nothing is saved
    // Save As of the selected mails, one file each.
    SelectedMsg = 1,
    SelectedEml = 2,
    SelectedRtf = 3,
    SelectedHtml = 4,
    SelectedPdf = 5,
    Pst = 6, // a new PST, saved normally
    // Every checked folder's mails, one file each.
    Msg = 7,
    Eml = 8,
    Rtf = 9,
    Html = 10,
    Pdf = 11,
    Dbx = 12,        // Outlook Express folders
    Mbox = 13,       // one mbox file per folder
    CompactPst = 14, // a new PST with the compact options
    SplitPst = 15,   // new PSTs split by the split options
    Office365 = 16,  // the cloud mailbox
};

// The number that m_nSaveFormat, the settings and the command line hold for `format`.
constexpr int32_t FormatNumber(SaveFormat format)
{
    return static_cast<int32_t>(format);
}

// The format that m_nSaveFormat's `number` names.
constexpr SaveFormat SaveFormatOf(int32_t number)
{
    return static_cast<SaveFormat>(number);
}

// The formats that write a new PST store (the save command checks the source's size for them).
constexpr bool IsPstFormat(SaveFormat format)
{
    return format == SaveFormat::Pst || format == SaveFormat::CompactPst || format == SaveFormat::SplitPst;
}

// The formats that write the checked folders' mails as files, an mbox or an Outlook Express store.
constexpr bool IsFolderFileFormat(SaveFormat format)
{
    return format >= SaveFormat::Msg && format <= SaveFormat::Mbox;
}

// The formats of a Save As of selected mails.
constexpr bool IsSaveAsFormat(SaveFormat format)
{
    return format >= SaveFormat::SelectedMsg && format <= SaveFormat::SelectedPdf;
}
