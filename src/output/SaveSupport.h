#pragma once
// What the parts of the save share: the texts of its messages and report rows, the refusal that
// keeps a save from running, and a guarded automation step.
#include <QString>

#include "Automation.h"
#include "CString.h"
#include "SaveReport.h"
#include "ScanSession.h"
#include "StringIds.h"
#include "WinTypes.h"

namespace savewalk {

// The text of string `id` with its "%s" placeholders replaced by `a` and `b`.
inline CString Formatted(UINT id, const CString& a, const CString& b)
{
    QString text = CString::Load(id).q();
    text.replace(text.indexOf(QStringLiteral("%s")), 2, a.q());
    const qsizetype second = text.indexOf(QStringLiteral("%s"));
    if (second >= 0)
        text.replace(second, 2, b.q());
    return CString(text);
}

// The save does not run: the message (unless one was shown already), the reason in the report,
// and no result dialogs.
inline bool RefuseSave(ScanSession& session, SaveReport& report, const CString& text, int32_t kind, bool show = true)
{
    session.m_bSaveRan = 0;
    report.strError = text;
    if (show)
        session.ShowMessage(text, kind, 1, 0, 0);
    return false;
}

// Runs an automation step; on a failure, its description in `reason`.
template <class Step>
bool TryStep(Step&& step, CString& reason)
{
    try {
        step();
        return true;
    } catch (CException* e) {
        reason = e->GetErrorMessage();
        e->Delete();
        return false;
    }
}

} // namespace savewalk
