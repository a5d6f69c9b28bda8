// screenshots: the reading pane with the bodies it shows (HTML with an inline picture and a refused
// remote one, RTF, Chinese, Japanese and Korean text, plain text with and without Cc and
// attachments), each item preview, and the question before an attachment that runs code opens.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <fstream>

#include "BodyFiles.h"
#include "PreviewDialogs.h"
#include "ReadingPaneFormView.h"
#include "RecoverySession.h"
#include "Shots.h"
#include "StartStopDlg.h"
#include "StringTable.h"
#include "TimeFormat.h"

namespace {

namespace fs = std::filesystem;

fs::path TempFolder(CMainFrame& frame)
{
    // The folder is created on first use and then shared, so callers may ask for it as often as
    // they like. Some call this only to make sure that it exists.
    if (frame.m_szTempFolder.empty())
        frame.CreateTempFolder();
    return CString(frame.m_szTempFolder).ToUtf8();
}

// Writes an attachment file of the shots into the temporary folder; its path.
CString AttachmentFile(CMainFrame& frame, const std::string& name, const QByteArray& bytes)
{
    // The given name starts with the attachment's index, so "0chart.png" becomes
    // "shot-0chart.png". The same name always gives the same path, and a later run overwrites the
    // file.
    const fs::path path = TempFolder(frame) / ("shot-" + name);
    // The stream is a temporary that is closed at the end of this statement, so the contents are
    // written out before the path is handed on.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
    return CString::FromUtf8(path.string());
}

QByteArray ChartPng()
{
    QImage image(160, 90, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QColor colours[] = {QColor(0x2B, 0x57, 0x9A), QColor(0x3F, 0x9C, 0x35), QColor(0xE8, 0x7E, 0x04)};
    // The bars share a bottom edge at y = 80, because the top is 80 minus the height. Their
    // heights are 30, 45 and 60, their tops 50, 35 and 20, and their left edges 20, 65 and 110.
    for (int i = 0; i < 3; ++i)
        painter.fillRect(20 + i * 45, 80 - (i + 2) * 15, 30, (i + 2) * 15, colours[i]);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage PaneShot(RecoverySession& session, const MailListEntry& entry)
{
    CMainFrame& frame = session.Frame();
    TempFolder(frame);
    // The main window's pane is remembered here, because the frame's handle has to refer to it
    // again after this shot's own pane has come and gone.
    const HWND mainPane = frame.m_hReadingPane;
    QImage picture;
    {
        // The inner block destroys this pane before the handle is put back, so nothing done to the
        // handle during the pane's lifetime or its destruction lasts beyond the shot.
        CReadingPaneFormView pane(frame.Previews());
        pane.Create(nullptr, 0);
        // Height goes through ScaledWidth as well, to keep the proportions: 900 x 560 at 96 dots
        // per inch becomes 1350 x 840 at 144.
        pane.Widget()->resize(ScaledWidth(900), ScaledWidth(560));
        pane.Widget()->show();
        // The message carries only the entry's address. Callers pass a temporary, which lives
        // until PaneShot returns and so outlasts the pane.
        pane.SendMessage(WM_SHOW_ITEM, 0, reinterpret_cast<LPARAM>(&entry));
        // HTML loads asynchronously, so a grab straight after the message could catch an empty
        // page. The wait is limited to five seconds for each HTML view, plus a short time for
        // painting.
        WaitForPages(pane.Widget());
        picture = GrabWidget(pane.Widget());
    }
    frame.m_hReadingPane = mainPane;
    return picture;
}

MailListEntry Mail(const char16_t* subject, const char16_t* from, const char16_t* to, const char16_t* cc = u"")
{
    // Only the header fields are set here. Each caller adds the one kind of body its shot is
    // about, and cc stays empty unless it is given.
    MailListEntry entry;
    entry.strSubject = CString(subject);
    entry.strFrom = CString(from);
    entry.strTo = CString(to);
    entry.strCc = CString(cc);
    return entry;
}

MailListEntry HtmlMail(CMainFrame& frame)
{
    MailListEntry mail = Mail(u"Quarterly figures", u"Maria Ortega", u"Finance team", u"Board");
    // The first picture refers to an attachment by content id, and that id must match the
    // reference set below. The remote one points at the loopback host, so the shot depends on no
    // outside server.
    mail.htmlBytes =
        "<html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;font-size:10pt}"
        "h2{color:#2B579A}</style></head><body><h2>Quarterly figures</h2>"
        "<p>Hello all,</p><p>the chart below shows the <b>three regions</b> side by side:</p>"
        "<p><img src=\"cid:chart001@example.com\" alt=\"chart\"></p>"
        "<p>The tracking picture below comes from a remote server and is not loaded:</p>"
        "<p><img src=\"http://127.0.0.1:9/track.png\" width=\"120\" height=\"40\" alt=\"remote picture\" "
        "style=\"border:1px dashed #999\"></p><p>Kind regards,<br>Maria</p></body></html>";
    // The text form is decoded from the same bytes, so the two always agree; change the HTML above
    // and this follows.
    mail.strHtml = CString::FromUtf8(mail.htmlBytes);
    // Names, paths and references are parallel arrays: index 0 in each describes the same
    // attachment.
    mail.arrAttachmentNames = {CString(u"chart.png")};
    mail.arrAttachmentPaths = {AttachmentFile(frame, "0chart.png", ChartPng())};
    // The content id stands in angle brackets here, as in a mail header, while the cid: link in
    // the HTML is written without them.
    mail.arrAttachmentRefs = {AttachmentContentRef{CString(u"<chart001@example.com>"), CString()}};
    return mail;
}

MailListEntry RtfMail()
{
    MailListEntry mail = Mail(u"Meeting notes", u"Jon Berg", u"Project group");
    // RTF font sizes are in half points, so fs24 is 12 point and fs20 is 10 point. Colours count
    // from 1 after the empty automatic entry, so cf1 is the blue and cf2 the red. The cellx values
    // are right cell edges in twips, 1440 to the inch, which makes two columns of equal width.
    mail.rtfBytes = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                    "{\\colortbl;\\red43\\green87\\blue154;\\red200\\green30\\blue30;}"
                    "\\f0\\fs24\\cf1\\b Meeting notes\\b0\\cf0\\par\\f1\\fs20 Decisions in \\cf2\\i red\\i0\\cf0 :\\par"
                    "\\trowd\\cellx2000\\cellx4000 Item\\cell Owner\\cell\\row"
                    "\\trowd\\cellx2000\\cellx4000 Budget\\cell Jon\\cell\\row}";
    mail.strRtf = CString::FromUtf8(mail.rtfBytes);
    return mail;
}

MailListEntry CjkMail()
{
    // One mail mixes the three languages in its header and body, so a single picture shows whether
    // glyphs are found for each of them.
    MailListEntry mail = Mail(u"会议通知 / 会議のお知らせ / 회의 안내", u"王芳", u"田中さん; 김민수");
    // With neither HTML nor RTF set, the plain text is the only body the pane has to show.
    mail.strBody = CString(u"各位好，\n下周一上午十点开会。\n\n皆さん、月曜日の午前十時に会議があります。\n\n여러분, 월요일 오전 10시에 회의가 있습니다.");
    return mail;
}

MailListEntry TextMail(CMainFrame& frame, bool ccAndAttachments)
{
    MailListEntry mail = ccAndAttachments ? Mail(u"Invoice 2041", u"Accounts", u"Customer", u"Sales desk")
                                          : Mail(u"Lunch?", u"Sam", u"Alex");
    mail.strBody = CString(ccAndAttachments ? u"Please find the invoice and the delivery note attached.\n\nRegards,\nAccounts"
                                            : u"Are you free for lunch on Friday?\n\nSam");
    if (ccAndAttachments) {
        mail.arrAttachmentNames = {CString(u"invoice-2041.pdf"), CString(u"delivery.txt"), CString(u"install.sh")};
        // The files hold just a line of content each, since the pictures are of the attachment
        // list and not of opened attachments. The order must match the names above.
        mail.arrAttachmentPaths = {AttachmentFile(frame, "0invoice-2041.pdf", "%PDF-1.4\n"),
                                   AttachmentFile(frame, "1delivery.txt", "Delivered.\n"),
                                   AttachmentFile(frame, "2install.sh", "#!/bin/sh\n")};
        // These attachments are not inline, so their references stay default-constructed, but the
        // array still needs one entry for each name.
        mail.arrAttachmentRefs.resize(3);
    }
    return mail;
}

// Runs a preview modally, shows `record` in it with `wParam`, and takes its picture.
template <class Dialog, class Record>
QImage PreviewShot(RecoverySession& session, WPARAM wParam, const Record& record)
{
    // Called for its effect only: the folder exists before the dialog is built.
    TempFolder(session.Frame());
    Dialog dialog(session.Frame().Previews());
    QImage picture;
    // The record is sent from inside the hook because the dialog is up only while DoModal runs.
    // The hook works on the local dialog of the known class and ignores its argument.
    CDialog::SetModalHook([&](CDialog&) {
        // The record travels as a bare address, so the compiler cannot check that Record is the
        // type this dialog expects for this wParam. Dialog, wParam and Record must be chosen
        // together at the call.
        dialog.SendMessage(WM_SHOW_ITEM, wParam, reinterpret_cast<LPARAM>(&record));
        WaitForPages(dialog.Widget());
        picture = GrabWidget(dialog.Widget());
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    // The hook captures locals by reference and would otherwise be called for the next modal
    // dialog, after they are gone.
    CDialog::SetModalHook(nullptr);
    return picture;
}

} // namespace

void AddReadingShots(ShotTable& table)
{
    // The mail is built when the shot runs, not when the table is filled, because its attachment
    // file is written to the frame's temporary folder.
    table.push_back({"reading-pane-html", [](RecoverySession& s) { return PaneShot(s, HtmlMail(s.Frame())); }});
    table.push_back({"reading-pane-rtf", [](RecoverySession& s) { return PaneShot(s, RtfMail()); }});
    table.push_back({"reading-pane-cjk", [](RecoverySession& s) { return PaneShot(s, CjkMail()); }});
    table.push_back({"reading-pane-text-cc-attachments", [](RecoverySession& s) { return PaneShot(s, TextMail(s.Frame(), true)); }});
    table.push_back({"reading-pane-text", [](RecoverySession& s) { return PaneShot(s, TextMail(s.Frame(), false)); }});
    table.push_back({"preview-message", [](RecoverySession& s) {
                         return PreviewShot<CPreviewMessageDlg>(s, 0, TextMail(s.Frame(), true));
                     }});
    table.push_back({"preview-calendar", [](RecoverySession& s) {
                         AppointmentPreviewRecord record;
                         record.strSubject = CString(u"Design review");
                         record.strLocation = CString(u"Room 4.12");
                         // An OLE date counts days, with the time of day as the fraction; 14:05 is
                         // about 0.587 of a day.
                         record.start = {LocalToOleDate(QDateTime(QDate(2014, 3, 7), QTime(14, 5))), 0};
                         record.end = {LocalToOleDate(QDateTime(QDate(2014, 3, 7), QTime(15, 30))), 0};
                         record.strBodyHtml = CString(u"Agenda:\n1. Open points\n2. Next release");
                         return PreviewShot<CCalendarPreviewDlg>(s, 0, record);
                     }});
    table.push_back({"preview-task", [](RecoverySession& s) {
                         // The braces zero the plain fields, so those not set below have a defined
                         // value.
                         TaskPreviewRecord record{};
                         record.strSubject = CString(u"Send the signed contract");
                         record.strOwner = CString(u"Maria Ortega");
                         // The task's times are seconds since the Unix epoch. Noon is used so that
                         // a time zone shift of up to eleven hours leaves the calendar day
                         // unchanged.
                         record.ftDue = static_cast<uint64_t>(QDateTime(QDate(2014, 3, 14), QTime(12, 0)).toSecsSinceEpoch());
                         record.ftStart = static_cast<uint64_t>(QDateTime(QDate(2014, 3, 3), QTime(12, 0)).toSecsSinceEpoch());
                         record.nStatus = 1;
                         // A fraction of one, so this stands for 40 percent.
                         record.dPercentComplete = 0.4;
                         record.strBodyHtml = CString(u"Scan both copies and send them to the legal team.");
                         // Tasks and journal items share one dialog class, and wParam goes with
                         // the record type: 12 with the task record here, 10 with the journal
                         // record below.
                         return PreviewShot<CTasksJournalPreviewDlg>(s, 12, record);
                     }});
    table.push_back({"preview-journal", [](RecoverySession& s) {
                         JournalPreviewRecord record;
                         record.strSubject = CString(u"Call with the supplier");
                         record.strLine2 = CString(u"Phone call");
                         record.strLine3 = CString(u"Northwind Traders");
                         // Not on the same scale as the task's ftStart, which is in seconds and
                         // about eight powers of ten smaller, so values cannot be copied from one
                         // record to the other.
                         record.ftStart = 130389399000000000ULL;
                         record.nDuration = 95;
                         record.strBodyRtf = CString(u"Prices stay as agreed until June."); // the plain body
                         return PreviewShot<CTasksJournalPreviewDlg>(s, 10, record);
                     }});
    table.push_back({"attachment-question", [](RecoverySession&) {
                         // The loaded text has a %s where the file name belongs. QString does not
                         // fill that in by itself, so it is replaced by hand on the next line.
                         QString text = CString::Load(IDS_ATTACHMENT_RUNS_CODE).q();
                         CStartStopDlg dialog(CString(text.replace(QStringLiteral("%s"), QStringLiteral("install.sh"))),
                                              MB_KIND_QUESTION, 0, 1);
                         return GrabModal(dialog);
                     }});
}
