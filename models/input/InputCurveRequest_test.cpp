// The input model's display curve as the host application asks for it: through
// the engine-backed model, with as many values as the request carries.

#include "core/testing/ModelWithEngineFixture.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"
#include "models/input/InputControlKernel.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quorvel;

namespace {

class InputCurveRequest : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        ModelWithEngineFixture::SetUp();
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_KestravinLabsInput::Create);
    }

    // The curve at a few display frequencies (fractions of 192 kHz).
    std::vector<float> Curve(FakeEffect& model, const std::vector<float>& values)
    {
        std::vector<float> curve = {20.0f / 192000, 60.0f / 192000, 1000.0f / 192000, 12000.0f / 192000};
        EXPECT_TRUE(model.GetCurveDataForValues(0, values, &curve));
        return curve;
    }
};

TEST_F(InputCurveRequest, TwoValuesDrawWhatFourDrawWithTheModelsOwnRest)
{
    FakeEffect& model = MakeModel();
    CQuorvelAmp* pCircuit = m_upEngine->GetCurrentHolderOrNull()->GetModel();
    ASSERT_NE(pCircuit, nullptr);
    const float fBypass = pCircuit->m_pParameters[kParamBypass].m_fValue;
    const float fEnable = pCircuit->m_pParameters[kParamEnable].m_fValue;

    // Exactly two floats: a read past them is a heap overflow under ASan.
    const std::vector<float> two = {0.5f, 0.25f};
    const std::vector<float> four = {0.5f, 0.25f, fBypass, fEnable};
    const std::vector<float> own = Curve(model, {});
    const std::vector<float> fromTwo = Curve(model, two);
    EXPECT_EQ(fromTwo, Curve(model, four));
    EXPECT_NE(fromTwo, own); // the given values did reach the curve
}

TEST_F(InputCurveRequest, OneValueTakesTheOtherFilterFromTheModel)
{
    FakeEffect& model = MakeModel();
    model.SetParameterBySource(kParamHighCut, kSourceHost, 0.25f);
    const float fHighCut = m_upEngine->GetParameterValue(kParamHighCut);
    EXPECT_EQ(Curve(model, {0.5f}), Curve(model, {0.5f, fHighCut}));
}

} // namespace
