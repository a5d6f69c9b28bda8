/*
 * Keeps an appointment's mark and flag in step with the images that show them, and carries both,
 * with the two texts, through the property map and the archive. Values coming in by either way go
 * through SetMark and SetFlag, so the images follow them.
 */
#include "Appointment.h"

#include "PlannerImages.h"

int CAppointment::MarkImage() const
{
    if (HasImage(PlannerImageMarked))
        return PlannerImageMarked;
    return HasImage(PlannerImageUnmarked) ? PlannerImageUnmarked : 0;
}

void CAppointment::SetMark(int32_t mark)
{
    // One mark image is shown at a time, so the second is tried only when the first was not there.
    if (!RemoveImage(PlannerImageMarked))
        RemoveImage(PlannerImageUnmarked);
    m_nMark = mark;
    if (mark == 1)
        AddImage(PlannerImageMarked, true);
    else if (mark == -1)
        AddImage(PlannerImageUnmarked, true);
}

void CAppointment::SetFlag(int32_t flag)
{
    RemoveImage(PlannerImageFlag);
    m_bFlag = flag;
    if (flag == 0)
        return;
    // Each image is added at the front, so the mark's is taken off and put back after the flag's:
    // mark 6 and flag 2 give 6, 2.
    const int markImage = MarkImage();
    if (markImage != 0)
        RemoveImage(markImage);
    AddImage(PlannerImageFlag, true);
    if (markImage != 0)
        AddImage(markImage, true);
}

PlannerProperties CAppointment::GetProperties() const
{
    PlannerProperties properties = PlannerAppointment::GetProperties();
    properties[PropLocation] = m_strLocation;
    properties[PropDetail] = m_strDetail;
    properties[PropMark] = m_nMark;
    properties[PropFlag] = m_bFlag != 0;
    return properties;
}

void CAppointment::SetProperties(const PlannerProperties& properties)
{
    PlannerAppointment::SetProperties(properties);
    // A property missing from the map leaves its field unchanged.
    if (const auto it = properties.find(PropLocation); it != properties.end())
        m_strLocation = it->second.toString();
    if (const auto it = properties.find(PropDetail); it != properties.end())
        m_strDetail = it->second.toString();
    if (const auto it = properties.find(PropMark); it != properties.end())
        SetMark(it->second.toInt());
    if (const auto it = properties.find(PropFlag); it != properties.end())
        SetFlag(it->second.toBool() ? 1 : 0);
}

void CAppointment::Serialize(PlannerArchive& archive)
{
    PlannerAppointment::Serialize(archive);
    if (!archive.IsLoading()) {
        archive.WriteString(m_strLocation);
        archive.WriteString(m_strDetail);
        archive.WriteInt32(m_nMark);
        archive.WriteInt32(m_bFlag);
        return;
    }
    m_strLocation = archive.ReadString();
    m_strDetail = archive.ReadString();
    // Reads must keep the order of the writes above.
    const int32_t mark = archive.ReadInt32();
    const int32_t flag = archive.ReadInt32();
    SetMark(mark);
    SetFlag(flag);
}
