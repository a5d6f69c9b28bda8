#include "MainFrm.h"

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

void CMainFrame::ShowMessage(const CString&, int32_t, int32_t okOnly, int32_t, int32_t)
{
    m_nMsgBoxResult = okOnly ? -1 : 1;
}
