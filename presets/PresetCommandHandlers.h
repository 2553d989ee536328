#pragma once
// The host application's commands that the preset and state code answer,
// installed in the project router's handler table. They run on the hub's
// owner thread; none lets an exception reach the hub.

#include <cstdint>

#include "core/Project.h"

class CQuorvelModel;

// Applies the carried legacy preset as the current preset, its uuid and
// program number with it; a preset of another plug-in changes nothing.
void OnDefaultProgram(const Quorvel::Command::Plugin::DefaultProgram& command, CQuorvelModel* pModel);
// Answers the request with the decoded presets in place of the file, or
// unchanged when nothing decodes.
void OnDecodeQPTFile(const Quorvel::Command::Plugin::DecodeQPTFile& command, CQuorvelModel* pModel);
// Save, load, delete and list through the model's preset requests.
void OnPresetOp(const Quorvel::Command::Plugin::PresetOp& command, CQuorvelModel* pModel);
// Applies the state after the checks a host chunk's state passes; a refused
// state changes nothing and answers success false.
void OnSetProcessState(const Quorvel::Command::Plugin::SetProcessState& command, CQuorvelModel* pModel);
// Loads into a slot and answers the slot; a slot outside the model's lists
// answers loaded false with empty texts.
void OnLoadSubplugin(const Quorvel::Command::Plugin::LoadSubplugin& command, std::int32_t iFunctionId,
                     CQuorvelModel* pModel);
void OnLoadedSubpluginRequest(const Quorvel::Command::Plugin::LoadedSubpluginRequest& command,
                              std::int32_t iFunctionId, CQuorvelModel* pModel);
// The parameter listing of the state code; the router answers false for it.
void OnPrintParam(CQuorvelModel* pModel);
