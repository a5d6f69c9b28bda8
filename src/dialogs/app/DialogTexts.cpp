/*
 * Builds the texts that dialogs show for save results, sizes and times, and handles their Enter,
 * Esc and F1 keys. Wording comes from the string table, while numbers and dates are formatted here
 * and put into it. F1 leads to a help page for the topic or, failing that, to the general help
 * file.
 */
#include "DialogTexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <array>
#include <cstdio>

#include "SaveReport.h"
#include "Shell.h"
#include "StringTable.h"

namespace {

// "%f" of the value, cut two characters after its point.
QString CutTwoDecimals(double value)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%f", value);
    QString s = QString::fromLatin1(text.data());
    const qsizetype point = s.indexOf(u'.');
    // Cuts instead of rounding: 1.999 prints as "1.999000" and becomes "1.99". A text without a
    // point is returned whole.
    return point < 0 ? s : s.left(point + 3);
}

} // namespace


CString SaveOutcomeText(const SaveReport& report)
{
    QString text = CString::Load(IDS_SAVED_AND_NOT_SAVED).q();
    // Each replacement removes the first "%d" left, so the written count must go in before the
    // count not saved.
    text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(report.Totals().nWritten));
    text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(report.NotSaved()));
    if (report.bStopped)
        text += u'\n' + CString::Load(IDS_SAVE_STOPPED).q();
    else if (!report.strError.IsEmpty())
        text += u'\n' + report.strError.q();
    return CString(text);
}

// The largest unit that fits is used: 1536 bytes give "1.50" in KB, and 1048575 bytes stay in KB
// as "1023.99" because the decimals are cut. Below 1024 the plain number is shown.
CString SizeText(int64_t bytes, const SizeTextIds& ids)
{
    constexpr int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    const auto d = static_cast<double>(bytes);
    if (bytes >= kGiB)
        return FormatLoaded(ids.gb, CutTwoDecimals(d / kGiB));
    if (bytes >= kMiB)
        return FormatLoaded(ids.mb, CutTwoDecimals(d / kMiB));
    if (bytes >= kKiB)
        return FormatLoaded(ids.kb, CutTwoDecimals(d / kKiB));
    return FormatLoaded(ids.bytes, QString::number(bytes));
}

namespace {

// Day 5 reads "05" with zeroPadDay and " 5" without. A failed conversion or a year before 1900
// gives an empty text. The English names come from the tables, so the locale does not change them.
CString CtimeText(std::time_t t, bool zeroPadDay)
{
    struct tm local {};
    if (!::localtime_r(&t, &local) || local.tm_year < 0)
        return CString();
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return CString();
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), zeroPadDay ? "%s %s %02d %02d:%02d:%02d %d" : "%s %s %2d %02d:%02d:%02d %d",
                  kDays[local.tm_wday], kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_year + 1900);
    return CString(QString::fromLatin1(text.data()));
}

} // namespace

CString FileTimeText(std::time_t t)
{
    // Zero and negative times give an empty text, not a date around 1970.
    return t > 0 ? CtimeText(t, true) : CString();
}

CString CurrentCtimeText()
{
    return CtimeText(std::time(nullptr), false);
}

bool IsDialogEndKey(const MSG& msg)
{
    return msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE;
}

bool TakeDialogKey(MSG& msg, int topic)
{
    if (IsDialogEndKey(msg))
        return true;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1) {
        // The caller's message is changed too, so it no longer carries F1 afterwards.
        msg.wParam = 0;
        ShowHelpTopic(topic);
        return true;
    }
    return false;
}

void ShowHelpTopic(int topic)
{
    // A topic with a page of its own beside the program opens there; the others open the help file
    // at its start (the desktop's viewer has no topics).
    const QString folder = QCoreApplication::applicationDirPath();
    // Topic 12, for example, looks for help/topic-12.html in the program's directory.
    const QString page = folder + QStringLiteral("/help/topic-%1.html").arg(topic);
    if (QFileInfo::exists(page)) {
        ShellOpen(page);
        return;
    }
    ShellOpen(folder + QStringLiteral("/VAKTO.chm"));
}
