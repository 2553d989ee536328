#include "state/StateWarnings.h"

#include <atomic>
#include <cstdio>

#include "core/ModuleHooks.h"

namespace {

void WriteToStandardError(const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

std::atomic<StateWarningSink> s_Sink{&WriteToStandardError};

}  // namespace

StateWarningSink SetStateWarningSink(StateWarningSink sink)
{
    return s_Sink.exchange(sink ? sink : &WriteToStandardError);
}

void ShowStateWarning(const std::string& text)
{
    s_Sink.load()(Quorvel::ModuleProductName(), text);
}
