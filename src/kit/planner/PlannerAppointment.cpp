/*
 * Holds an appointment's interval as whole seconds, converts times to and from automation dates,
 * and stores or loads an appointment as a flat run of bytes. Serialize works in both directions,
 * chosen by the archive's loading flag; nothing in the bytes names a field, so its two halves must
 * keep the same order and widths. A short read sets a flag that stays set, and later reads give
 * zeros, so a loader may read on and check Failed() at the end.
 */
#include "PlannerAppointment.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// Real colours leave the top byte zero, so white, 0x00FFFFFF, cannot be taken for none.
constexpr uint32_t kNoColor = 0xFFFFFFFF;
// The Julian day of the automation date's day 0 (30 December 1899).
constexpr int64_t kJulianDayOfDateZero = 2415019;

double AutomationDateOf(PlannerTime t)
{
    return static_cast<double>(t - kJulianDayOfDateZero * kSecondsPerDay) / static_cast<double>(kSecondsPerDay);
}

} // namespace

QDateTime PlannerDateTimeFromAutomationDate(double date)
{
    // The automation date's own range: years 100 to 9999.
    if (!(date == date) || date < -657434.0 || date >= 2958466.0)
        return {};
    // The cast cuts toward zero, so half a second is added away from zero first; 09:20 is no exact
    // binary fraction, and a product just under 33600 would otherwise lose a second.
    const auto seconds = static_cast<PlannerTime>(date * kSecondsPerDay + (date >= 0 ? 0.5 : -0.5));
    return PlannerDateTimeOf(seconds + kJulianDayOfDateZero * kSecondsPerDay);
}

double PlannerAutomationDateOf(const QDateTime& time)
{
    // An invalid time gives the same 0.0 as midnight of 30 December 1899, so a caller that must
    // tell them apart checks the time first.
    return time.isValid() ? AutomationDateOf(PlannerTimeOf(time)) : 0.0;
}

// --- PlannerArchive

void PlannerArchive::WriteRaw(const void* data, qsizetype size)
{
    m_bytes.append(static_cast<const char*>(data), size);
}

bool PlannerArchive::ReadRaw(void* data, qsizetype size)
{
    // The position stays put on failure, so AtEnd() can remain false; a reading loop has to test
    // Failed() too.
    if (m_bFailed || size > m_bytes.size() - m_nPos) {
        m_bFailed = true;
        std::memset(data, 0, static_cast<size_t>(size));
        return false;
    }
    std::memcpy(data, m_bytes.constData() + m_nPos, static_cast<size_t>(size));
    m_nPos += size;
    return true;
}

void PlannerArchive::WriteUInt32(uint32_t value)
{
    const uint32_t le = qToLittleEndian(value);
    WriteRaw(&le, sizeof le);
}

void PlannerArchive::WriteDouble(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    bits = qToLittleEndian(bits);
    WriteRaw(&bits, sizeof bits);
}

void PlannerArchive::WriteString(const QString& text)
{
    const auto writeByte = [this](uint8_t b) { WriteRaw(&b, 1); };
    const auto writeWord = [this](uint16_t w) {
        const uint16_t le = qToLittleEndian(w);
        WriteRaw(&le, sizeof le);
    };
    writeByte(0xFF);
    writeWord(0xFFFE);
    const auto length = static_cast<uint32_t>(text.size());
    // A length of 254 takes one byte, 300 takes 0xFF and the word 0x012C, and 65534 takes 0xFF,
    // 0xFFFF and 32 bits. The escape values stay out of the shorter forms, which is how ReadString
    // knows to read on.
    if (length < 0xFF) {
        writeByte(static_cast<uint8_t>(length));
    } else {
        writeByte(0xFF);
        if (length < 0xFFFE) {
            writeWord(static_cast<uint16_t>(length));
        } else {
            writeWord(0xFFFF);
            WriteUInt32(length);
        }
    }
    for (QChar c : text)
        writeWord(c.unicode());
}

uint8_t PlannerArchive::ReadByte()
{
    uint8_t b = 0;
    ReadRaw(&b, 1);
    return b;
}

uint16_t PlannerArchive::ReadWord()
{
    uint16_t w = 0;
    ReadRaw(&w, sizeof w);
    return qFromLittleEndian(w);
}

uint32_t PlannerArchive::ReadUInt32()
{
    uint32_t v = 0;
    ReadRaw(&v, sizeof v);
    return qFromLittleEndian(v);
}

double PlannerArchive::ReadDouble()
{
    uint64_t bits = 0;
    ReadRaw(&bits, sizeof bits);
    bits = qFromLittleEndian(bits);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString PlannerArchive::ReadString()
{
    // Only the wide form is written here; anything else is a damaged archive.
    if (ReadByte() != 0xFF || ReadWord() != 0xFFFE) {
        m_bFailed = true;
        return {};
    }
    uint32_t length = ReadByte();
    if (length == 0xFF) {
        length = ReadWord();
        if (length == 0xFFFF)
            length = ReadUInt32();
    }
    // The length is checked against the bytes left, two per unit, before the string is allocated,
    // so a damaged length cannot ask for gigabytes and the loop below fills the whole
    // uninitialised string.
    if (m_bFailed || length > static_cast<uint64_t>(m_bytes.size() - m_nPos) / 2) {
        m_bFailed = true;
        return {};
    }
    QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (QChar& c : text)
        c = QChar(ReadWord());
    return text;
}

// --- PlannerAppointment

uint32_t PlannerColorValue(const QColor& color)
{
    if (!color.isValid())
        return kNoColor;
    // Alpha is dropped: red 214, green 48, blue 49 becomes 0x003130D6.
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16;
}

QColor PlannerColorFromValue(uint32_t value)
{
    if (value == kNoColor)
        return {};
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value >> 16 & 0xFF));
}

PlannerAppointment::PlannerAppointment(const QDateTime& start, const QDateTime& end, const QString& text)
    : m_strText(text)
{
    SetInterval(start, end);
}

void PlannerAppointment::SetInterval(const QDateTime& start, const QDateTime& end)
{
    // With an invalid start m_start is 0 while m_end may still follow a valid end, so the numbers
    // mean something only when m_bValid is set.
    m_bValid = start.isValid();
    m_start = m_bValid ? PlannerTimeOf(start) : 0;
    const PlannerTime e = end.isValid() ? PlannerTimeOf(end) : m_start;
    // An end of 09:00 with a start of 10:00 becomes 10:00, so m_end is never before m_start and a
    // length is never negative.
    m_end = std::max(e, m_start);
}

void PlannerAppointment::AddImage(int image, bool front)
{
    if (front)
        m_images.insert(m_images.begin(), image);
    else
        m_images.push_back(image);
}

bool PlannerAppointment::RemoveImage(int image)
{
    const auto it = std::find(m_images.begin(), m_images.end(), image);
    if (it == m_images.end())
        return false;
    m_images.erase(it);
    return true;
}

bool PlannerAppointment::HasImage(int image) const
{
    return std::find(m_images.begin(), m_images.end(), image) != m_images.end();
}

PlannerProperties PlannerAppointment::GetProperties() const
{
    return {{PropStart, GetStart()},
            {PropEnd, GetEnd()},
            {PropText, m_strText},
            {PropBackground, m_clrBackground},
            {PropForeground, m_clrForeground},
            {PropDuration, m_clrDuration},
            {PropAllDay, m_bAllDay}};
}

void PlannerAppointment::SetProperties(const PlannerProperties& properties)
{
    const auto take = [&properties](int id) -> const QVariant* {
        const auto it = properties.find(id);
        return it == properties.end() ? nullptr : &it->second;
    };
    // Start and end go through SetInterval together, the missing one taken from the present
    // interval. Moving a 09:00 to 10:00 appointment by its start alone to 11:00 therefore leaves a
    // point at 11:00.
    if (take(PropStart) || take(PropEnd))
        SetInterval(take(PropStart) ? take(PropStart)->toDateTime() : GetStart(),
                    take(PropEnd) ? take(PropEnd)->toDateTime() : GetEnd());
    if (const QVariant* v = take(PropText))
        m_strText = v->toString();
    if (const QVariant* v = take(PropBackground))
        m_clrBackground = v->value<QColor>();
    if (const QVariant* v = take(PropForeground))
        m_clrForeground = v->value<QColor>();
    if (const QVariant* v = take(PropDuration))
        m_clrDuration = v->value<QColor>();
    if (const QVariant* v = take(PropAllDay))
        m_bAllDay = v->toBool();
}

void PlannerAppointment::Serialize(PlannerArchive& archive)
{
    if (!archive.IsLoading()) {
        // Each time as a date value: its status (0 valid, 2 invalid), then the automation date.
        for (PlannerTime t : {m_start, m_end}) {
            archive.WriteInt32(m_bValid ? 0 : 2);
            archive.WriteDouble(m_bValid ? AutomationDateOf(t) : 0.0);
        }
        archive.WriteString(m_strText);
        for (const QColor& color : {m_clrBackground, m_clrForeground, m_clrDuration})
            archive.WriteUInt32(PlannerColorValue(color));
        archive.WriteInt32(m_bAllDay ? 1 : 0);
        archive.WriteInt32(static_cast<int32_t>(m_images.size()));
        for (int image : m_images)
            archive.WriteInt32(image);
        return;
    }
    QDateTime times[2];
    for (QDateTime& time : times) {
        // The date is read even when the status says invalid, since it takes its eight bytes
        // either way.
        const int32_t status = archive.ReadInt32();
        const double value = archive.ReadDouble();
        time = status == 0 ? PlannerDateTimeFromAutomationDate(value) : QDateTime();
    }
    // After a short read status and date are both 0, which is a valid time in 1899, so IsValid()
    // cannot stand in for Failed().
    SetInterval(times[0], times[1]);
    m_strText = archive.ReadString();
    for (QColor* color : {&m_clrBackground, &m_clrForeground, &m_clrDuration})
        *color = PlannerColorFromValue(archive.ReadUInt32());
    m_bAllDay = archive.ReadInt32() != 0;
    const int32_t count = archive.ReadInt32();
    // Loading replaces the list; a negative count simply leaves it empty.
    m_images.clear();
    // Four bytes per image: a count beyond the bytes left is a damaged archive.
    for (int32_t i = 0; i < count && !archive.Failed() && !archive.AtEnd(); ++i)
        m_images.push_back(archive.ReadInt32());
}
