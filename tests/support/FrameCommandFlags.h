#pragma once
// The ribbon commands whose enable state follows one flag of the main frame.
#include <atomic>
#include <vector>

#include "MainFrm.h"

struct FrameCommandFlag {
    UINT id;
    std::atomic<int32_t> CMainFrame::*flag;
};

inline std::vector<FrameCommandFlag> FrameCommandFlags()
{
    return {
        {32784, &CMainFrame::m_bCanOpen},       {273, &CMainFrame::m_bCanOpen},
        {32775, &CMainFrame::m_bCanOpen},       {32793, &CMainFrame::m_bCanSave},
        {270, &CMainFrame::m_bCanSave},         {32794, &CMainFrame::m_bAdvanceScanReady},
        {32778, &CMainFrame::m_bCanSwitchPane}, {32786, &CMainFrame::m_bCanViewLog},
        {110, &CMainFrame::m_bCanFind},
    };
}
