#include "MapiValues.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "CompressedRtf.h"
#include "ItemBuilder.h"
#include "TextConvert.h"
#include "ndb/Crc.h"

namespace mapilib {
namespace {

constexpr double kDateEpochDays = 109205.0; // 1601-01-01 to 1899-12-30
constexpr int64_t kDateUnixDays = 25569;    // 1899-12-30 to 1970-01-01
constexpr int64_t kFileTimeUnixSeconds = 11644473600LL;

std::vector<uint8_t> Le(uint64_t v, size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

uint64_t ReadLe(const std::vector<uint8_t>& b, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n && i < b.size(); ++i)
        v |= uint64_t{b[i]} << (8 * i);
    return v;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24) : 0;
}

std::vector<uint8_t> Utf16(const CString& s)
{
    return pstwriter::ToUtf16Le(s.ToUtf16());
}

// Text in a code page for a binary body: UTF-8 for 65001 (and when nothing else is known).
std::vector<uint8_t> InCodePage(const CString& s, uint32_t codePage)
{
    std::vector<uint8_t> out;
    if (codePage == 0 || codePage == 65001) {
        const std::string utf8 = s.ToUtf8();
        out.assign(utf8.begin(), utf8.end());
    } else {
        out = pstwriter::Utf16LeToCodePage(Utf16(s), codePage);
    }
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

// The calendar fields of a DATE: days from 1970-01-01 and seconds of the day.
void SplitDate(DATE date, int64_t& days, int64_t& seconds)
{
    // A negative DATE counts its days back from the epoch but its time of day forward.
    const double whole = std::trunc(date);
    seconds = std::llround(std::fabs(date - whole) * 86400.0);
    days = static_cast<int64_t>(whole) - kDateUnixDays;
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
}

// Proleptic Gregorian date of a day count from 1970-01-01.
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

bool IsNumber(const VARIANT& v) { return v.vt == VT_I2 || v.vt == VT_I4; }

} // namespace

uint64_t FileTimeFromDate(DATE date)
{
    const double ms = std::round((date + kDateEpochDays) * 86400000.0);
    return ms <= 0 ? 0 : static_cast<uint64_t>(ms) * 10000ULL;
}

DATE DateFromFileTime(uint64_t fileTime)
{
    return static_cast<double>(fileTime / 10000ULL) / 86400000.0 - kDateEpochDays;
}

uint64_t FileTimeFromLocalDate(DATE date)
{
    int64_t days = 0, seconds = 0;
    SplitDate(date, days, seconds);
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = static_cast<int>(m) - 1;
    local.tm_mday = static_cast<int>(d);
    local.tm_hour = static_cast<int>(seconds / 3600);
    local.tm_min = static_cast<int>(seconds / 60 % 60);
    local.tm_sec = static_cast<int>(seconds % 60);
    local.tm_isdst = -1; // the zone's rules for that date decide
    const std::time_t utc = std::mktime(&local);
    const int64_t total = static_cast<int64_t>(utc) + kFileTimeUnixSeconds;
    return total <= 0 ? 0 : static_cast<uint64_t>(total) * 10000000ULL;
}

std::optional<Property> PropertyFromVariant(uint32_t tag, const VARIANT& value, uint32_t codePage, QString& why)
{
    const uint16_t id = IdOf(tag);
    const uint16_t type = TypeOf(tag);
    why.clear();
    auto refuse = [&]() -> std::optional<Property> {
        why = QStringLiteral("a value of type %1 cannot be stored under tag 0x%2")
                  .arg(VariantTypeName(value).q())
                  .arg(tag, 8, 16, QLatin1Char('0'));
        return std::nullopt;
    };
    Property p;
    p.id = id;
    p.type = type;
    switch (type) {
    case PT_STRING8:
    case PT_UNICODE:
        if (value.vt != VT_BSTR)
            return refuse();
    {
        // Straight from the BSTR's own characters, without a UTF-16 copy between.
        const QStringView text(value.bstrVal.q());
        return Property::Unicode(id, std::u16string_view(text.utf16(), static_cast<size_t>(text.size())));
    }
    case PT_SHORT:
        if (!IsNumber(value))
            return refuse();
        return Property::Int16(id, static_cast<int16_t>(value.lVal));
    case PT_LONG:
        if (!IsNumber(value) && value.vt != VT_BOOL)
            return refuse();
        return Property::Int32(id, value.lVal);
    case PT_I8:
        if (!IsNumber(value))
            return refuse();
        return Property::Int64(id, value.lVal);
    case PT_BOOLEAN:
        if (!IsNumber(value) && value.vt != VT_BOOL)
            return refuse();
        return Property::Bool(id, value.lVal != 0);
    case PT_DOUBLE: {
        double d = 0;
        if (value.vt == VT_R8)
            d = value.dblVal;
        else if (IsNumber(value))
            d = value.lVal;
        else
            return refuse();
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        p.data = Le(bits, 8);
        return p;
    }
    case PT_SYSTIME:
        if (value.vt != VT_DATE)
            return refuse();
        return Property::Time(id, FileTimeFromDate(value.dblVal));
    case PT_BINARY:
        if (value.vt == (VT_ARRAY | VT_UI1)) {
            if (value.bytes.empty())
                return std::nullopt;
            return Property::Binary(id, value.bytes);
        }
        if (value.vt == VT_BSTR && tag == PR_HTML) {
            std::vector<uint8_t> bytes = InCodePage(value.bstrVal, codePage);
            if (bytes.empty())
                return std::nullopt;
            return Property::Binary(id, std::move(bytes));
        }
        return refuse();
    case PT_MV_LONG: {
        if (value.vt != (VT_ARRAY | VT_VARIANT))
            return refuse();
        for (const VARIANT& e : value.elements) {
            if (e.vt == VT_EMPTY)
                continue;
            if (!IsNumber(e))
                return refuse();
            const auto b = Le(static_cast<uint32_t>(e.lVal), 4);
            p.data.insert(p.data.end(), b.begin(), b.end());
        }
        if (p.data.empty())
            return std::nullopt;
        return p;
    }
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
        if (value.vt != (VT_ARRAY | VT_VARIANT))
            return refuse();
        std::vector<std::vector<uint8_t>> values;
        for (const VARIANT& e : value.elements) {
            if (type == PT_MV_BINARY) {
                if (e.vt == VT_EMPTY || (e.vt == (VT_ARRAY | VT_UI1) && e.bytes.empty()))
                    continue;
                if (e.vt != (VT_ARRAY | VT_UI1))
                    return refuse();
                values.push_back(e.bytes);
            } else {
                if (e.vt == VT_EMPTY || (e.vt == VT_BSTR && e.bstrVal.IsEmpty()))
                    continue;
                if (e.vt != VT_BSTR)
                    return refuse();
                values.push_back(Utf16(e.bstrVal));
            }
        }
        if (values.empty())
            return std::nullopt;
        p.type = type == PT_MV_BINARY ? PT_MV_BINARY : PT_MV_UNICODE;
        p.data = pstwriter::MultiValueBinary(values);
        return p;
    }
    default:
        return refuse();
    }
}

VARIANT VariantFromProperty(const Property& p)
{
    switch (p.type) {
    case PT_UNICODE: return VARIANT::Bstr(CString(pstwriter::FromUtf16Le(p.data)));
    case PT_STRING8: return VARIANT::Bstr(CString::FromUtf8(std::string(p.data.begin(), p.data.end())));
    case PT_SHORT: return VARIANT::I2(static_cast<int16_t>(ReadLe(p.data, 2)));
    case PT_LONG: return VARIANT::I4(static_cast<int32_t>(ReadLe(p.data, 4)));
    case PT_BOOLEAN: return VARIANT::Bool(ReadLe(p.data, 1) != 0);
    case PT_SYSTIME: return VARIANT::Date(DateFromFileTime(ReadLe(p.data, 8)));
    case PT_DOUBLE: {
        const uint64_t bits = ReadLe(p.data, 8);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return VARIANT::R8(d);
    }
    case PT_MV_LONG: {
        std::vector<VARIANT> values;
        for (size_t at = 0; at + 4 <= p.data.size(); at += 4)
            values.push_back(VARIANT::I4(static_cast<int32_t>(U32At(p.data, at))));
        return VARIANT::Array(std::move(values));
    }
    case PT_MV_BINARY:
    case PT_MV_UNICODE:
    case PT_MV_STRING8: {
        // A count, one offset per value, the values.
        std::vector<VARIANT> values;
        const size_t count = p.data.size() >= 4 ? ReadLe(p.data, 4) : 0;
        if (count > (p.data.size() - 4) / 4)
            return VARIANT::Array({});
        for (size_t i = 0; i < count; ++i) {
            const auto offset = [&](size_t k) { return static_cast<size_t>(U32At(p.data, 4 + 4 * k)); };
            const size_t from = offset(i);
            const size_t to = i + 1 < count ? offset(i + 1) : p.data.size();
            if (from > to || to > p.data.size())
                break;
            std::vector<uint8_t> bytes(p.data.begin() + static_cast<std::ptrdiff_t>(from), p.data.begin() + static_cast<std::ptrdiff_t>(to));
            if (p.type == PT_MV_BINARY)
                values.push_back(VARIANT::Bytes(std::move(bytes)));
            else if (p.type == PT_MV_UNICODE)
                values.push_back(VARIANT::Bstr(CString(pstwriter::FromUtf16Le(bytes))));
            else
                values.push_back(VARIANT::Bstr(CString::FromUtf8(std::string(bytes.begin(), bytes.end()))));
        }
        return VARIANT::Array(std::move(values));
    }
    default: return VARIANT::Bytes(p.data);
    }
}

namespace {

// The LZFu tokens of `stream` (the preset dictionary, then the text). A place in the stream is a
// `Place`: 32 bits for any text that fits them, which halves the tables cleared for each document.
template <typename Place>
std::vector<uint8_t> LzfuTokens(const std::string& stream)
{
    // LZFu: the text follows the preset dictionary, and each run of 3 to 17 bytes that the last 4,095
    // bytes hold goes as a reference to its place in the 4,096-byte dictionary; the others go as
    // literals. A control byte before every eight tokens says which are references; the end is the
    // reference to the dictionary's write position. Runs are found through chains of the places of
    // each three-byte sequence, a bounded number of places tried per position.
    constexpr size_t kWindow = compressedrtf::kDictionarySize - 1;
    constexpr size_t kMinRun = 3, kMaxRun = 17, kChainSteps = 48;
    constexpr size_t kHashSize = size_t{1} << 14;
    const size_t total = stream.size();
    std::vector<Place> head(kHashSize, -1);
    std::vector<Place> previous(compressedrtf::kDictionarySize, -1);
    const auto hashAt = [&](size_t p) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(stream[i])); };
        return ((b(p) << 10) ^ (b(p + 1) << 5) ^ b(p + 2) ^ (b(p) >> 3)) & (kHashSize - 1);
    };
    const auto insert = [&](size_t p) {
        if (p + 2 >= total)
            return;
        const size_t h = hashAt(p);
        previous[p % compressedrtf::kDictionarySize] = head[h];
        head[h] = static_cast<Place>(p);
    };
    for (size_t p = 0; p < compressedrtf::kPresetDictionary.size(); ++p)
        insert(p);

    std::vector<uint8_t> contents;
    contents.reserve(total / 2 + 16);
    size_t control = 0;
    int bit = 8;
    const auto token = [&](bool reference) {
        if (bit == 8) {
            control = contents.size();
            contents.push_back(0);
            bit = 0;
        }
        if (reference)
            contents[control] |= static_cast<uint8_t>(1u << bit);
        ++bit;
    };
    const auto putReference = [&](size_t place, size_t run) {
        token(true);
        const uint16_t value = static_cast<uint16_t>((place % compressedrtf::kDictionarySize) << 4 | (run - 2));
        contents.push_back(static_cast<uint8_t>(value >> 8));
        contents.push_back(static_cast<uint8_t>(value & 0xFF));
    };
    size_t current = compressedrtf::kPresetDictionary.size();
    while (current < total) {
        size_t bestRun = 0, bestPlace = 0;
        if (current + kMinRun <= total) {
            const size_t limit = std::min(kMaxRun, total - current);
            Place candidate = head[hashAt(current)];
            for (size_t steps = 0; candidate >= 0 && steps < kChainSteps; ++steps) {
                const size_t place = static_cast<size_t>(candidate);
                if (place >= current || current - place > kWindow)
                    break;
                size_t run = 0;
                while (run < limit && stream[place + run] == stream[current + run])
                    ++run;
                if (run > bestRun) {
                    bestRun = run;
                    bestPlace = place;
                    if (run == limit)
                        break;
                }
                const Place next = previous[place % compressedrtf::kDictionarySize];
                if (next >= candidate)
                    break;
                candidate = next;
            }
        }
        if (bestRun >= kMinRun) {
            putReference(bestPlace, bestRun);
            for (size_t i = 0; i < bestRun; ++i)
                insert(current + i);
            current += bestRun;
        } else {
            token(false);
            contents.push_back(static_cast<uint8_t>(stream[current]));
            insert(current);
            ++current;
        }
    }
    // The end: a reference to the write position (its length is not read).
    token(true);
    const uint16_t end = static_cast<uint16_t>((total % compressedrtf::kDictionarySize) << 4);
    contents.push_back(static_cast<uint8_t>(end >> 8));
    contents.push_back(static_cast<uint8_t>(end & 0xFF));

    return contents;
}

} // namespace

std::vector<uint8_t> CompressRtf(const std::string& rtf)
{
    const std::string stream = std::string(compressedrtf::kPresetDictionary) + rtf;
    const std::vector<uint8_t> contents = stream.size() < size_t{std::numeric_limits<int32_t>::max()}
                                              ? LzfuTokens<int32_t>(stream)
                                              : LzfuTokens<int64_t>(stream);
    std::vector<uint8_t> out;
    const auto append = [&](uint32_t v) {
        const auto b = Le(v, 4);
        out.insert(out.end(), b.begin(), b.end());
    };
    append(static_cast<uint32_t>(contents.size() + 12));
    append(static_cast<uint32_t>(rtf.size()));
    append(compressedrtf::kLzfu);
    append(ComputeCrc32(contents));
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

QString HexText(const std::vector<uint8_t>& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
                                   .toHex())
        .toUpper();
}

std::optional<std::vector<uint8_t>> HexBytes(const QString& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(text.size() / 2));
    for (qsizetype i = 0; i < text.size(); i += 2) {
        bool ok = false;
        const uint v = text.mid(i, 2).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::optional<pstwriter::Guid> GuidFromText(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(u'{') && t.endsWith(u'}'))
        t = t.mid(1, t.size() - 2);
    const QStringList parts = t.split(u'-');
    if (parts.size() != 5 || parts[0].size() != 8 || parts[1].size() != 4 || parts[2].size() != 4 ||
        parts[3].size() != 4 || parts[4].size() != 12)
        return std::nullopt;
    const auto hex = HexBytes(parts.join(QString()));
    if (!hex)
        return std::nullopt;
    const std::vector<uint8_t>& b = *hex;
    // Data1 to Data3 are stored little-endian, the last eight bytes as written.
    pstwriter::Guid g{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
    return g;
}

} // namespace mapilib
