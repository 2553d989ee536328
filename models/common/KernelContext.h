#pragma once

#include <cstdint>

struct ModelEvent;

namespace circuit
{
// The value-table slots that hold ModelVector0 .. ModelVector7, the same in
// every circuit model.
inline constexpr int kModelVectorSlots[8] = {3, 4, 7, 8, 9, 10, 12, 13};
} // namespace circuit

// The record a circuit model fills on its stack for one kernel call. One layout
// serves the control kernel and the audio kernel; each caller fills only the
// fields its kernel reads ("block", "control" or both).
struct KernelContext
{
    float* const* Inputs = nullptr;         // block: channel pointers positioned at the piece
    float* const* Outputs = nullptr;        // block
    int32_t FrameCount = 0;                 // block: 1 .. control interval
    uint8_t MonoInput = 0;                  // block: input channel 0 feeds every model input
    uint8_t MonoOutput = 0;                 // block: channels summed into output channel 0
    float* const* SidechainInputs = nullptr; // block
    int32_t SidechainChannelCount = 0;      // both
    float* ModelVector0 = nullptr;          // both: element 0 of each table (current copy)
    float* ModelVector1 = nullptr;
    float* ModelVector4 = nullptr;
    float* ModelVector5 = nullptr;
    float* ModelVector6 = nullptr;
    float* ModelVector7 = nullptr;
    uint8_t ResetFlag = 0;                  // control: first update after a state switch
    int32_t UpdateOffset = 0;               // control: always 0
    int32_t UpdateCount = 1;                // control: always 1
    float* ModelVector2 = nullptr;          // control
    float* ModelVector3 = nullptr;          // control
    float* ParameterValues = nullptr;       // control: Value of every record; result in the last
    float Tempo = 120.0f;                   // both: BPM
    int32_t PlayState = 0;                  // block
    double BeatPosition = 0.0;              // block
    uint8_t SmoothingEnabled = 1;           // control
    int32_t HostEventKind = 0;              // both
    void* HostEvents = nullptr;             // both
    int32_t SubBlockOffset = 0;             // block: frames from the host block start
    uint8_t* InputEnables = nullptr;        // block: 100 enable bytes each
    uint8_t* OutputEnables = nullptr;
    int32_t EventCount = 0;                 // block
    const ModelEvent* Events = nullptr;     // block: drained events, oldest first
    uint8_t HostApplicationMode = 0;        // both
    // Block: the model's own scratch for the audio kernel. Kept in the model so that
    // a kernel call puts no large arrays on the host's audio-thread stack.
    void* Scratch = nullptr;
    float fGain = 1.0f;                     // block: the block call's output gain
};

// Points ModelVector0 .. ModelVector7 at element 0 of the eight tables.
inline void SetModelVectors(KernelContext& ctx, float* const* ppTables)
{
    float** vectors[8] = {&ctx.ModelVector0, &ctx.ModelVector1, &ctx.ModelVector2, &ctx.ModelVector3,
                          &ctx.ModelVector4, &ctx.ModelVector5, &ctx.ModelVector6, &ctx.ModelVector7};
    for (int k = 0; k < 8; ++k)
        *vectors[k] = ppTables[k];
}
