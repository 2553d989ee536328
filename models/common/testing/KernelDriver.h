#pragma once

// Test and benchmark support: drives a circuit model's two kernels on copies of
// its eight tables the way the block driver does (a control update before the
// audio of every control interval; after a reset, the reset update and a
// one-frame call). Not part of any library.

#include <algorithm>
#include <vector>

#include "models/common/KernelContext.h"

namespace circuit
{

class KernelDriver
{
public:
    explicit KernelDriver(int iControlInterval) : m_iInterval(iControlInterval) {}

    // The next Process starts with a reset update and a one-frame call.
    void Reset() { m_bResetPending = true; }

    // A host block through the control grid: control(bReset) before each
    // interval, audio(frameOffset, frames) for every piece.
    template <class Control, class Audio>
    void Process(int iFrames, Control&& control, Audio&& audio)
    {
        int iDone = 0;
        while (iDone < iFrames)
        {
            int n = std::min(m_iInterval - m_iCounter, iFrames - iDone);
            if (m_bResetPending)
            {
                m_iCounter = m_iInterval;
                n = 1;
            }
            if (m_iCounter == m_iInterval)
            {
                control(m_bResetPending);
                m_bResetPending = false;
                m_iCounter = 0;
            }
            audio(iDone, n);
            m_iCounter += n;
            iDone += n;
        }
    }

    // A context pointing at element 0 of each of the eight tables.
    static KernelContext TableContext(std::vector<float> (&tables)[8])
    {
        float* data[8];
        for (int k = 0; k < 8; ++k)
            data[k] = tables[k].data();
        KernelContext ctx;
        SetModelVectors(ctx, data);
        return ctx;
    }

private:
    int m_iInterval;
    int m_iCounter = 0;
    bool m_bResetPending = true;
};

} // namespace circuit
