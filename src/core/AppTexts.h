#pragma once
// Texts of the string table that the frame shows, by number.
#include "CString.h"
#include "StringTable.h"

inline CString LoadAppText(UINT id)
{
    return CString::Load(id);
}

// String `id` with `arg` in place of its first "%s" (or "%d").
inline CString FormatLoaded(UINT id, const QString& arg)
{
    QString text = CString::Load(id).q();
    qsizetype at = text.indexOf(u"%s");
    if (at < 0)
        at = text.indexOf(u"%d");
    if (at >= 0)
        text.replace(at, 2, arg);
    return CString(text);
}
