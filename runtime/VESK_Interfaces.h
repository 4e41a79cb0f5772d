#pragma once
// All runtime interfaces in one include.
#include "VESK_EngineInterface.h"
#include "VESK_EventHandler.h"
#include "VESK_EventTarget.h"
#include "VESK_ParameterEventInterface.h"
#include "VESK_ParameterInfo.h"
#include "VESK_ParameterInterface.h"
#include "VESK_PatcherInterface.h"
#include "VESK_Types.h"
#include "VESK_UniquePtr.h"
