#pragma once
// One appointment of the planner: start and end, text, location, images, colours and the caller's
// own data. Derived appointments add fields, their properties and their archive form.
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "PlannerTypes.h"

// The framework's archive form, in memory: little-endian numbers and wide strings with their
// length prefix and wide marker. Reading past the end sets the failure flag and gives zeros.
class PlannerArchive {
public:
    PlannerArchive() = default;                                        // storing
    explicit PlannerArchive(QByteArray bytes) : m_bytes(std::move(bytes)), m_bLoading(true) {} // loading

    bool IsLoading() const { return m_bLoading; }
    bool Failed() const { return m_bFailed; }
    const QByteArray& Bytes() const { return m_bytes; }
    bool AtEnd() const { return m_nPos >= m_bytes.size(); }

    void WriteUInt32(uint32_t value);
    void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
    void WriteDouble(double value);
    // 0xFF, the wide marker 0xFFFE, the length (one byte below 0xFF, else 0xFF and a word below
    // 0xFFFE, else 0xFFFF and a double word), then the UTF-16 code units.
    void WriteString(const QString& text);

    uint32_t ReadUInt32();
    int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
    double ReadDouble();
    QString ReadString();

private:
    void WriteRaw(const void* data, qsizetype size);
    bool ReadRaw(void* data, qsizetype size);
    uint8_t ReadByte();
    uint16_t ReadWord();

    QByteArray m_bytes;
    qsizetype m_nPos = 0;
    bool m_bLoading = false;
    bool m_bFailed = false;
};

// Property list of an appointment, by property number.
using PlannerProperties = std::map<int, QVariant>;

class PlannerAppointment {
public:
    // The base appointment's property numbers; derived appointments number theirs from 8.
    enum Property { PropStart = 1, PropEnd, PropText, PropBackground, PropForeground, PropDuration, PropAllDay };

    PlannerAppointment() = default;
    PlannerAppointment(const QDateTime& start, const QDateTime& end, const QString& text);
    virtual ~PlannerAppointment() = default;

    // An invalid start leaves the appointment out of every layout; an end before the start (or an
    // invalid one) makes it a point at the start.
    void SetInterval(const QDateTime& start, const QDateTime& end);
    bool IsValid() const { return m_bValid; }
    PlannerTime Start() const { return m_start; }
    PlannerTime End() const { return m_end; }
    QDateTime GetStart() const { return m_bValid ? PlannerDateTimeOf(m_start) : QDateTime(); }
    QDateTime GetEnd() const { return m_bValid ? PlannerDateTimeOf(m_end) : QDateTime(); }
    // Drawn in the all-day band: marked all-day, or lasting a whole day or more.
    bool IsAllDayBand() const { return m_bAllDay || m_end - m_start >= kSecondsPerDay; }

    // --- Images, in drawing order
    const std::vector<int>& Images() const { return m_images; }
    void AddImage(int image, bool front = false);
    bool RemoveImage(int image);
    bool HasImage(int image) const;

    // --- Properties and archive form
    virtual PlannerProperties GetProperties() const;
    virtual void SetProperties(const PlannerProperties& properties);
    virtual void Serialize(PlannerArchive& archive);
    // A copy of the same class (the planner copies appointments through it).
    virtual std::unique_ptr<PlannerAppointment> Clone() const { return std::make_unique<PlannerAppointment>(*this); }

    QString m_strText;
    QString m_strLocation;
    QColor m_clrBackground; // invalid: the planner's default
    QColor m_clrForeground; // invalid: the planner's default
    QColor m_clrDuration;   // the bar beside the appointment; invalid: the planner's default
    bool m_bAllDay = false;
    QVariant m_userData;

protected:
    std::vector<int> m_images;

private:
    PlannerTime m_start = 0;
    PlannerTime m_end = 0;
    bool m_bValid = false;
};

// An automation date (days since 30 December 1899, the fraction the time of day) as a wall-clock
// time, and back; NaN and dates outside years 100 to 9999 give an invalid time.
QDateTime PlannerDateTimeFromAutomationDate(double date);
double PlannerAutomationDateOf(const QDateTime& time);

// A colour as the archive keeps it: 0x00BBGGRR, 0xFFFFFFFF for none.
uint32_t PlannerColorValue(const QColor& color);
QColor PlannerColorFromValue(uint32_t value);
