#pragma once
// Texts of the string table that the frame shows, by number.
#include "CString.h"
#include "StringTable.h"

inline CString LoadAppText(UINT id)
{
    return CString::Load(id);
}
