#pragma once
// What the preset code needs of a model beyond the state code's view: the
// target values a loaded preset leads the parameters to, the extended-features
// switch, and the model's state slots.
//
// Indexes come from preset files and may be anything: outside the model's
// ranges nothing is stored.

#include <cstdint>

#include "Quorvel.Data.Snapshot.pb.h"
#include "state/IQuorvelStateModel.h"

// Virtual, so that an implementation can stand on an implementation of the
// state view.
class IQuorvelPresetModel : public virtual IQuorvelStateModel {
public:
    virtual void SetTargetParameterValue(int32_t index, float value) = 0;
    virtual void SetTargetExtendedFeatureValue(int32_t index, float value) = 0;
    virtual bool IsExtendedFeaturesOn() const = 0;

    virtual int32_t GetSlotCount() const = 0;
    // False unless the model runs its states apart (multi-state mode).
    virtual bool IsStateSlotUnvisited(int32_t slot) = 0;
    virtual void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot, int32_t slot) = 0;
};
