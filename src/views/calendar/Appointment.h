#pragma once
// A recovered appointment in the planner: the planner's appointment with a mark (image 6 or 7 at the
// front), a flag (image 2), a location, a second text and the node it was recovered from.
#include "EngineRecords.h"
#include "PlannerAppointment.h"

class CAppointment : public PlannerAppointment {
public:
    // Property numbers beyond the planner's own.
    enum Property { PropLocation = 8, PropDetail = 9, PropMark = 10, PropFlag = 11 };
    // The archive's schema of this class (versionable).
    static constexpr int kSchema = 1;

    // 1 shows image 6 at the front, -1 image 7, 0 none.
    void SetMark(int32_t mark);
    // Non-zero shows image 2, right after the mark's image.
    void SetFlag(int32_t flag);
    bool HasItemNode() const { return m_pItemNode.pNode != nullptr || m_pItemNode.pAdvanceNode != nullptr; }

    PlannerProperties GetProperties() const override;
    void SetProperties(const PlannerProperties& properties) override;
    // The planner's archive form, then the location and the second text, then the mark and the flag.
    void Serialize(PlannerArchive& archive) override;
    std::unique_ptr<PlannerAppointment> Clone() const override { return std::make_unique<CAppointment>(*this); }

    int32_t m_nMark = 0;
    int32_t m_bFlag = 0;
    QString m_strDetail; // empty in this program
    ItemNodeRef m_pItemNode;

private:
    // The mark's image in the list (6, else 7), or 0.
    int MarkImage() const;
};
