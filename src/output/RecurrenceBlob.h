#pragma once
// The recurrence of a series as stored (PidLidAppointmentRecur), read only as far as its changed
// occurrences: a series whose changed occurrences do not all come with it is written with a
// recurrence that names only those that do.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace recovery {

// One changed occurrence the recurrence lists: its new start and the start of the occurrence it
// replaces, both in minutes since 1601 on the series' own clock.
struct RecurrenceException {
    uint32_t start = 0;
    uint32_t originalStart = 0;
};

// The changed occurrences of `blob`, in their order; none when the blob cannot be read whole.
std::optional<std::vector<RecurrenceException>> RecurrenceExceptions(std::span<const uint8_t> blob);

// `blob` without the changed occurrences that have no item among `keptReplaced` (the starts, as
// FILETIMEs in UTC, of the occurrences the items that go with the series replace; each pairs with
// the listed occurrence nearest to it within a day's clock difference). A dropped one is taken out
// of the changed and deleted dates too, so its series shows the occurrence it replaced. Nothing when
// no occurrence is dropped or the blob cannot be read whole (it is then kept as it is).
std::optional<std::vector<uint8_t>> WithoutMissingExceptions(std::span<const uint8_t> blob,
                                                             std::span<const uint64_t> keptReplaced);

} // namespace recovery
