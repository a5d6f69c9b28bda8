#pragma once
// The small vocabulary of Windows types that the program's code is written in.
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LONG = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

class CWnd;
using HWND = CWnd*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A tree item handle of the folder tree; opaque to everything but the tree itself.
struct TreeItemTag;
using HTREEITEM = TreeItemTag*;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
