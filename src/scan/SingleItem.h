#pragma once
// Helpers of the single-item entries.
#include <ctime>

#include "CString.h"

namespace singleitem {

// The dated folder of a single-mail export: the folder of `destPstPath` (up to its last path
// separator; empty when there is none or only a leading one) followed by
// "recovered {d_m_yyyy_h_m_s}" and a separator, the numbers from `local` without leading zeros.
CString DatedExportFolder(const CString& destPstPath, const std::tm& local);

} // namespace singleitem
