#include "FoundItem.h"

#include <algorithm>

#include "PstReadHelper.h"
#include "PstTypes.h"

void PstReadHelper::FreeFoundItem(FoundItem*& item) const
{
    // The item owns everything reachable from it; destroying it releases the lot.
    delete item;
    item = nullptr;
}

void PstReadHelper::AdvanceFreeFoundItem(FoundItem*& item) const
{
    FreeFoundItem(item);
}

std::vector<uint8_t> MakeHtmlBody(std::span<const uint8_t> value)
{
    constexpr std::string_view kOpen = "<HTML><BODY>";
    constexpr std::string_view kClose = "</BODY></HTML>";
    std::vector<uint8_t> html(kOpen.size() + value.size() + kClose.size());
    auto out = std::copy(kOpen.begin(), kOpen.end(), html.begin());
    out = std::copy(value.begin(), value.end(), out);
    std::copy(kClose.begin(), kClose.end(), out);
    return html;
}

std::vector<std::string_view> SplitMultiValue(std::span<const uint8_t> value)
{
    std::vector<std::string_view> values;
    if (value.size() < 4)
        return values;
    const size_t fitting = (value.size() - 4) / 4;
    const size_t count = std::min<size_t>(le::U32(value.data()), fitting);
    const size_t tableEnd = 4 + 4 * count;
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = le::U32(value.data() + 4 + 4 * i);
        const size_t end = (i + 1 < count) ? le::U32(value.data() + 4 + 4 * (i + 1)) : value.size();
        if (begin < tableEnd || begin > end || end > value.size())
            continue;
        values.emplace_back(reinterpret_cast<const char*>(value.data() + begin), end - begin);
    }
    return values;
}
