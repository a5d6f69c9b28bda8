#pragma once
// The fields of a FoundItem that a property fills with no rule beyond copying its value: one entry
// per property id (a property tag's id, or the LID of a numeric named property), naming the part and
// the member. The parser handles the properties with rules of their own before it looks here.
#include <cstdint>
#include <variant>

#include "FoundItem.h"

template <class Part, class T>
struct FieldOf {
    T Part::*member;
};

using FieldRef = std::variant<
    FieldOf<MessageCore, Text>, FieldOf<MessageCore, RawTime>, FieldOf<MessageCore, int32_t>,
    FieldOf<MessageCore, Bytes>, FieldOf<FolderPart, Bytes>, FieldOf<FolderPart, int32_t>,
    FieldOf<ContactPart, Text>, FieldOf<ContactPart, RawTime>, FieldOf<ContactPart, int32_t>,
    FieldOf<ContactPart, int16_t>, FieldOf<AppointmentPart, Text>, FieldOf<AppointmentPart, RawTime>,
    FieldOf<AppointmentPart, int32_t>, FieldOf<AppointmentPart, Bytes>, FieldOf<JournalPart, Text>, FieldOf<JournalPart, RawTime>,
    FieldOf<JournalPart, int32_t>, FieldOf<NotePart, int32_t>, FieldOf<TaskPart, Text>, FieldOf<TaskPart, RawTime>,
    FieldOf<TaskPart, int32_t>, FieldOf<TaskPart, double>, FieldOf<TaskPart, Bytes>, FieldOf<AttachmentEntry, Text>>;

// The plain field filled by `id`, or null.
const FieldRef* FindPlainField(uint32_t id);

// Whether `id` fills a field of the folder part (an item with such a property reads as a folder).
bool FillsFolderPart(uint32_t id);
